// One receiver fed message by message, as a peer would.
#include "xfer/file_receiver.h"

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "shared/host_state.h"
#include "support/tempenv/temp_env.h"
#include "wire/wire_message.h"

namespace wl {
namespace {

namespace fs = std::filesystem;

// Collects what a receiver sends. The mutex is needed because a file send calls back from its own
// thread while the test reads.
struct Replies {
  std::mutex mutex;
  std::vector<WireMessage> messages;
  std::vector<WireMessage> take() {
    std::lock_guard lock(mutex);
    // Hands over the messages and leaves the list empty, so each check sees just what was sent
    // since the previous take.
    return std::exchange(messages, {});
  }
};

// Members are destroyed in reverse order, so the receiver goes first, while the folder and the
// shared state it works with still exist.
struct ReceiverFixture : ::testing::Test {
  test::TempDir dir;
  SharedHost shared = std::make_shared<SharedHostState>();
  std::shared_ptr<Replies> replies = std::make_shared<Replies>();
  std::unique_ptr<FileReceiver> receiver;

  void SetUp() override { receiver = make(TransferSide::host); }
  std::unique_ptr<FileReceiver> make(TransferSide side) {
    shared->download_folder.set(dir / "Downloads");
    // The callback holds its own reference to the replies, so it stays valid however long the
    // receiver keeps it.
    auto out = replies;
    return std::make_unique<FileReceiver>(shared, [out](WireMessage m) {
      std::lock_guard lock(out->mutex);
      out->messages.push_back(std::move(m));
    }, side);
  }
  fs::path folder() { return dir / "Downloads"; }
  // True once a successful end for this id was sent. It looks without taking, so it can be polled
  // and the messages stay in place.
  bool has_end(std::uint32_t id) {
    std::lock_guard lock(replies->mutex);
    return std::any_of(replies->messages.begin(), replies->messages.end(), [&](const WireMessage& m) {
      auto* end = m.get_if<wire::FileEnd>();
      return end && end->id == id && end->ok;
    });
  }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets the tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Finds a row of the host's list by id and direction together, since an outgoing and an incoming
  // file may carry the same id. A missing row fails the test but still returns an empty entry, so
  // the caller's comparisons go on.
  TransferEntry row(std::uint32_t id, bool incoming) {
    for (const TransferEntry& e : shared->host_transfers.get()) {
      if (e.id == id && e.incoming == incoming) return e;
    }
    ADD_FAILURE() << "no row " << id;
    return {};
  }
  void data(std::uint32_t id, std::uint64_t offset, std::size_t size, std::uint8_t fill = 'x') {
    receiver->handle(wire::FileData{id, offset, Bytes(size, fill)});
  }
};

TEST_F(ReceiverFixture, CompleteFileIsKeptAndAcknowledged) {
  receiver->handle(wire::FileStart{7, 6, "..\\..\\boot.ini"});
  data(7, 0, 6);
  receiver->handle(wire::FileEnd{7, true, ""});
  EXPECT_EQ(files(), std::vector<std::string>{"boot.ini"});
  EXPECT_EQ(*read_file(folder() / "boot.ini"), "xxxxxx");
  // Six bytes are far below the 512 KiB step, so the single acknowledgement comes from the end
  // message.
  EXPECT_EQ(replies->take(), (std::vector<WireMessage>{wire::FileAck{7, 6}}));
  EXPECT_EQ(row(7, true), (TransferEntry{"boot.ini", "", 6, 6, 7, true, true}));
}

// Links planted in the download folder, dangling or not, are taken names: nothing is written through them.
TEST_F(ReceiverFixture, PlantedLinksAreNeverWrittenThrough) {
  fs::create_directories(folder());
  fs::create_directories(dir / "draussen");
  std::ofstream(dir / "draussen" / "alt.txt") << "alt";
  // The target of neu.txt does not exist, so a check that follows links would call the name free
  // and the write would create a file outside the folder. alt.txt covers the other case, where an
  // outside file would be overwritten.
  fs::create_symlink(dir / "draussen" / "neu.txt", folder() / "neu.txt");
  fs::create_symlink(dir / "draussen" / "alt.txt", folder() / "alt.txt");
  std::uint32_t id = 1;
  for (const char* name : {"neu.txt", "alt.txt"}) {
    SCOPED_TRACE(name);
    receiver->handle(wire::FileStart{id, 3, name});
    data(id, 0, 3);
    receiver->handle(wire::FileEnd{id, true, ""});
    EXPECT_EQ(row(id, true).name, fs::path(name).stem().string() + " (2).txt");
    ++id;
  }
  EXPECT_FALSE(fs::exists(dir / "draussen" / "neu.txt"));
  EXPECT_EQ(*read_file(dir / "draussen" / "alt.txt"), "alt");
  EXPECT_EQ(*read_file(folder() / "neu (2).txt"), "xxx");
  EXPECT_EQ(*read_file(folder() / "alt (2).txt"), "xxx");
}

TEST_F(ReceiverFixture, AcknowledgesEvery512KiBAndAtTheEnd) {
  receiver->handle(wire::FileStart{1, 524'288 + 10, "a.bin"});
  // Eight chunks of 65,536 bytes make 524,288, so the one acknowledgement falls due with the
  // eighth chunk.
  for (std::uint64_t offset = 0; offset < 524'288; offset += 65'536) data(1, offset, 65'536);
  EXPECT_EQ(replies->take(), (std::vector<WireMessage>{wire::FileAck{1, 524'288}}));
  // The last 10 bytes do not reach another step; they are acknowledged as 524,298 in total when
  // the end arrives.
  data(1, 524'288, 10);
  EXPECT_TRUE(replies->take().empty());
  receiver->handle(wire::FileEnd{1, true, ""});
  EXPECT_EQ(replies->take(), (std::vector<WireMessage>{wire::FileAck{1, 524'298}}));
}

TEST_F(ReceiverFixture, SenderErrorDeletesThePartialFile) {
  receiver->handle(wire::FileStart{2, 100, "teil.txt"});
  data(2, 0, 10);
  // An end that reports failure removes the file altogether, unlike the failures found on the
  // receiving side, which keep it under a partial name. With no message given, the row gets a
  // default text.
  receiver->handle(wire::FileEnd{2, false, ""});
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(row(2, true).error, "abgebrochen");
  EXPECT_TRUE(row(2, true).finished);
}

struct BadDataCase {
  const char* what;
  std::uint64_t announced;
  std::vector<std::pair<std::uint64_t, std::size_t>> chunks;  // offset, size
  // False where the data itself must already trigger the error, true where the shortfall shows
  // only at the end.
  bool send_end;
  std::string error;
};

TEST_F(ReceiverFixture, DataThatDoesNotMatchTheAnnouncedSizeEndsWithAnError) {
  // Against 10 announced bytes: 8 + 8 makes 16, offset 11 lies past the end even for one byte, and
  // 5 bytes are wrong only once the sender says it is done.
  const BadDataCase cases[] = {
      {"too much", 10, {{0, 8}, {8, 8}}, false, "mehr Daten als angekuendigt"},
      {"offset beyond", 10, {{11, 1}}, false, "mehr Daten als angekuendigt"},
      {"short", 10, {{0, 5}}, true, "nur 5 von 10 Bytes empfangen"},
  };
  std::uint32_t id = 10;
  for (const BadDataCase& c : cases) {
    // Each case starts without the folder and without old replies, so f.txt is free again and the
    // receiver has to create the folder itself.
    fs::remove_all(folder());
    replies->take();
    receiver->handle(wire::FileStart{id, c.announced, "f.txt"});
    for (auto [offset, size] : c.chunks) data(id, offset, size);
    if (c.send_end) receiver->handle(wire::FileEnd{id, true, ""});
    EXPECT_EQ(files(), std::vector<std::string>{"f.txt.unvollstaendig"}) << c.what;
    auto sent = replies->take();
    ASSERT_FALSE(sent.empty()) << c.what;
    EXPECT_EQ(sent.back(), (WireMessage{wire::FileEnd{id, false, c.error}})) << c.what;
    EXPECT_EQ(row(id, true).error, c.error);
    EXPECT_TRUE(row(id, true).finished);
    ++id;
  }
}

TEST_F(ReceiverFixture, RepeatedStartKeepsTheFirstFileAsPartial) {
  receiver->handle(wire::FileStart{3, 20, "doppelt.txt"});
  data(3, 0, 5);
  // The second start with id 3 ends the first transfer. Its file moves to the partial name before
  // a name is chosen for the new one, which is why the new file gets doppelt.txt and not a number.
  receiver->handle(wire::FileStart{3, 4, "doppelt.txt"});
  data(3, 0, 4, 'y');
  receiver->handle(wire::FileEnd{3, true, ""});
  EXPECT_EQ(files(), (std::vector<std::string>{"doppelt.txt", "doppelt.txt.unvollstaendig"}));
  EXPECT_EQ(*read_file(folder() / "doppelt.txt"), "yyyy");
}

TEST_F(ReceiverFixture, WriteErrorLeavesThePartialName) {
  ::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past the size limit fails with EFBIG instead of ending the
  // process.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered, so the old value can be restored. The limit holds for the
  // whole process and is lifted again before the checks.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  receiver->handle(wire::FileStart{4, 10'000, "gross.bin"});
  // 8,192 bytes exceed the limit of 4,096 but stay below the announced 10,000, so the failure can
  // only come from the write.
  data(4, 0, 8192);
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(files(), std::vector<std::string>{"gross.bin.unvollstaendig"});
  auto sent = replies->take();
  ASSERT_EQ(sent.size(), 1u);
  auto* end = sent[0].get_if<wire::FileEnd>();
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->ok);
  EXPECT_EQ(end->message, os_error_text(EFBIG));
}

TEST_F(ReceiverFixture, NoFreeNameIsReportedAndNothingIsOverwritten) {
  fs::create_directories(folder());
  std::ofstream(folder() / "x") << "alt";
  // Takes every name choose_free_name could return: the plain one, the numbers 2 to 9999 and the
  // one with the process id.
  for (int n = 2; n <= 9999; ++n) std::ofstream(folder() / ("x (" + std::to_string(n) + ")")) << "alt";
  std::ofstream(folder() / ("x." + std::to_string(::getpid()))) << "alt";
  receiver->handle(wire::FileStart{5, 3, "x"});
  // Data for the refused id must be dropped silently: the refusal stays the only reply.
  data(5, 0, 3);
  auto sent = replies->take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (WireMessage{wire::FileEnd{5, false, "kein freier Dateiname"}}));
  EXPECT_EQ(*read_file(folder() / ("x." + std::to_string(::getpid()))), "alt");
  EXPECT_EQ(*read_file(folder() / "x"), "alt");
}

TEST_F(ReceiverFixture, SessionEndRenamesPartialFilesAndMarksTheirRows) {
  receiver->handle(wire::FileStart{6, 100, "halb.txt"});
  data(6, 0, 50);
  fs::create_directories(folder());
  // The partial name is taken as well, so the number goes before its last extension, giving
  // halb.txt (2).unvollstaendig, and the earlier file keeps its content.
  std::ofstream(folder() / "halb.txt.unvollstaendig") << "frueher";
  receiver->abort_all();
  EXPECT_EQ(files(), (std::vector<std::string>{"halb.txt (2).unvollstaendig", "halb.txt.unvollstaendig"}));
  EXPECT_EQ(*read_file(folder() / "halb.txt.unvollstaendig"), "frueher");
  EXPECT_EQ(row(6, true).error, "Sitzung beendet");
  EXPECT_TRUE(receiver->closed());
}

TEST_F(ReceiverFixture, AnEndForOurOwnSendNeverTouchesAnIncomingFileOfTheSameId) {
  std::ofstream(dir / "ausgehend.txt") << "hallo";
  receiver->start_file_send(dir / "ausgehend.txt");  // the host numbers its sends from 1
  // Waits at most 1000 times 5 ms for the send thread, so the outgoing transfer with id 1 has sent
  // its end before the peer uses the same number.
  for (int i = 0; i < 1000 && !has_end(1); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(has_end(1)) << "the sender streamed its five bytes";
  // A peer that reuses the number for a file of its own:
  receiver->handle(wire::FileStart{1, 4, "eingehend.txt"});
  data(1, 0, 2);
  // This end matches both transfers by number. It has to go to the outgoing row, and the incoming
  // file must still accept its last 2 bytes, reaching 4.
  receiver->handle(wire::FileEnd{1, false, "Datentraeger voll"});  // the peer's verdict on our send
  data(1, 2, 2);
  EXPECT_EQ(row(1, false).error, "Datentraeger voll");
  EXPECT_TRUE(row(1, false).finished);
  EXPECT_FALSE(row(1, true).finished);
  EXPECT_EQ(row(1, true).done, 4u);
  receiver->abort_all();
}

TEST_F(ReceiverFixture, ViewerSendsUseTheUpperHalfOfTheIdSpace) {
  auto viewer = make(TransferSide::viewer);
  std::ofstream(dir / "a.txt") << "a";
  viewer->start_file_send(dir / "a.txt");
  viewer->start_file_send(dir / "a.txt");
  // Rows appear before start_file_send returns, so no wait is needed. The viewer counts from
  // 0x80000001 and the host from 1, which keeps the ids of the two sides apart.
  auto rows = shared->transfers.get();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, 0x8000'0001u);
  EXPECT_EQ(rows[1].id, 0x8000'0002u);
  EXPECT_TRUE(shared->host_transfers.get().empty());
  viewer->abort_all();
}

// Both refusals happen inside start_file_send: the rows are already finished when it returns, and
// no start message goes out. A refused file still uses up an id.
TEST_F(ReceiverFixture, FoldersAndMissingFilesAreRefusedWithoutSending) {
  fs::create_directories(dir / "ordner");
  receiver->start_file_send(dir / "ordner");
  receiver->start_file_send(dir / "fehlt.txt");
  auto rows = shared->host_transfers.get();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (TransferEntry{"ordner", "Ordner werden (noch) nicht uebertragen", 0, 0, 1, false, true}));
  EXPECT_EQ(rows[1].name, "fehlt.txt");
  EXPECT_FALSE(rows[1].error.empty());
  EXPECT_TRUE(rows[1].finished);
  EXPECT_TRUE(replies->take().empty());
}

// The refusal lands while the sender is between two chunks: its next progress step must leave the ended
// row alone.
TEST_F(ReceiverFixture, RefusalDuringTheSendKeepsThePeersReason) {
  std::ofstream(dir / "gross.bin", std::ios::binary) << std::string(1'000'000, 'g');
  // The callback needs the receiver that is created after it, so it captures a shared slot which
  // is filled later.
  auto sender = std::make_shared<std::unique_ptr<FileReceiver>>();
  auto refused = std::make_shared<std::atomic<bool>>(false);
  *sender = std::make_unique<FileReceiver>(shared, [sender, refused](WireMessage m) {
    auto* data = m.get_if<wire::FileData>();
    // One refusal is enough; what is sent after it is ignored.
    if (!data || refused->load()) return;
    (*sender)->handle(wire::FileEnd{data->id, false, "Platte voll"});
    // Set after handle has returned, so the waiting test knows the refusal has been applied.
    // handle is called here from inside the send callback, so it must not need a lock that is held
    // while sending.
    refused->store(true);
  }, TransferSide::host);
  (*sender)->start_file_send(dir / "gross.bin");
  for (int round = 0; round < 2000 && !refused->load(); ++round) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(refused->load());
  (*sender)->abort_all();
  // It also breaks the ownership cycle of slot, receiver and callback, and afterwards no thread
  // can change the row any more.
  sender->reset();  // joins the send thread
  auto rows = shared->host_transfers.get();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].finished);
  EXPECT_EQ(rows[0].error, "Platte voll");
}

TEST(TransferList, KeepsAtMost41EntriesAndReplacesInPlace) {
  TransferList list;
  for (std::uint32_t id = 1; id <= 41; ++id) publish_transfer(list, {"f", "", 0, 0, id, true, false});
  // Same id and direction as an existing entry, so it is updated where it stands: id 3 is at index
  // 2.
  publish_transfer(list, {"g", "", 0, 5, 3, true, false});
  auto rows = list.get();
  ASSERT_EQ(rows.size(), 41u);
  EXPECT_EQ(rows[2].done, 5u);
  publish_transfer(list, {"h", "", 0, 0, 3, false, false});  // same id, other direction: a new entry
  rows = list.get();
  // The new entry would be number 42, so the oldest, id 1, drops out at the front.
  ASSERT_EQ(rows.size(), 41u);
  EXPECT_EQ(rows.front().id, 2u);
  EXPECT_EQ(rows.back().name, "h");
}

TEST(SeparateSessions, EndingTheHostSessionLeavesTheViewerSessionsFilesAlone) {
  test::TempDir dir;
  auto shared = std::make_shared<SharedHostState>();
  shared->download_folder.set(dir.path());
  auto host = std::make_unique<FileReceiver>(shared, [](WireMessage) {}, TransferSide::host);
  auto viewer = std::make_unique<FileReceiver>(shared, [](WireMessage) {}, TransferSide::viewer);
  // Both sessions use id 1 and one folder, but each side has its own list of rows and its own open
  // files.
  host->handle(wire::FileStart{1, 10, "host.txt"});
  viewer->handle(wire::FileStart{1, 10, "viewer.txt"});
  host->abort_all();
  host.reset();
  EXPECT_TRUE(fs::exists(dir / "host.txt.unvollstaendig"));
  // The file carries its final name while it is still being received; the partial name is given
  // only when a transfer fails.
  EXPECT_TRUE(fs::exists(dir / "viewer.txt"));
  ASSERT_EQ(shared->transfers.get().size(), 1u);
  EXPECT_FALSE(shared->transfers.get()[0].finished);
  EXPECT_EQ(shared->host_transfers.get()[0].error, "Sitzung beendet");
  viewer->handle(wire::FileData{1, 0, Bytes(10, 'v')});
  viewer->handle(wire::FileEnd{1, true, ""});
  EXPECT_EQ(*read_file(dir / "viewer.txt"), "vvvvvvvvvv");
}

}  // namespace
}  // namespace wl
