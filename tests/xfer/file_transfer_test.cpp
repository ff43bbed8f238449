// A sender and a receiver wired back to back in one process, each end with its own shared state and
// download folder, every message passing through the wire encoding.
#include <openssl/evp.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "shared/host_state.h"
#include "support/tempenv/temp_env.h"
#include "wire/wire_message.h"
#include "xfer/file_receiver.h"

namespace wl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One direction of the session: messages are delivered in order on a thread of their own, to the
// receiver in the far end's slot, under that slot's lock.
class Link {
 public:
  // Keeps a reference to the slot, not to a receiver, so messages go to whichever receiver is in
  // it at the time of delivery.
  explicit Link(Guarded<std::shared_ptr<FileReceiver>>& target) : target_(target) {
    thread_ = std::jthread([this](std::stop_token stop) { deliver(stop); });
  }
  // Wakes the thread so that it sees the stop request; the jthread member joins when it is
  // destroyed, before the queue and mutex declared ahead of it.
  ~Link() {
    thread_.request_stop();
    ready_.notify_all();
  }
  // Called from send threads and from the other link's delivery thread. Encoding happens before
  // the lock is taken. A dropped message gives the caller no sign, just as if it had been lost on
  // the way.
  void push(const WireMessage& message) {
    Bytes encoded = encode_wire_message(message);
    std::lock_guard lock(mutex_);
    if (cut_ || (drop_acks_ && message.is<wire::FileAck>())) return;
    queue_.push_back(std::move(encoded));
    ready_.notify_all();
  }
  // Affects later pushes; acknowledgements already queued are still delivered.
  void drop_acks() { drop_acks_ = true; }
  // Discards what is queued and all later pushes until reopen. A message already taken from the
  // queue still reaches the receiver.
  void cut() {
    std::lock_guard lock(mutex_);
    cut_ = true;
    queue_.clear();
  }
  void reopen() {
    std::lock_guard lock(mutex_);
    cut_ = false;
  }
  // Delivered messages of one kind, in order. They are recorded before the receiver handles them,
  // so a message found here may still be in progress, and FileData is not recorded at all.
  std::vector<WireMessage> seen(WireKind kind) {
    std::lock_guard lock(mutex_);
    std::vector<WireMessage> out;
    for (const WireMessage& m : delivered_) {
      if (m.kind() == kind) out.push_back(m);
    }
    return out;
  }

 private:
  void deliver(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      // The timeout bounds the wait to 20 ms, because the destructor notifies without holding the
      // mutex and its signal can come just before the wait begins.
      ready_.wait_for(lock, 20ms, [&] { return !queue_.empty() || stop.stop_requested(); });
      while (!queue_.empty()) {
        Bytes bytes = std::move(queue_.front());
        queue_.pop_front();
        auto message = decode_wire_message(bytes);
        // Data chunks are left out so that large transfers are not held in memory a second time.
        if (message && message->kind() != WireKind::FileData) delivered_.push_back(*message);
        // The receiver may answer through the other link while it handles the message. Holding
        // this mutex meanwhile could let the two links wait for each other, and would block
        // senders as well.
        lock.unlock();
        target_.with([&](std::shared_ptr<FileReceiver>& receiver) {
          // The slot is empty once the session has ended; the message is then dropped.
          if (receiver && message) receiver->handle(*message);
        });
        lock.lock();
      }
    }
  }

  Guarded<std::shared_ptr<FileReceiver>>& target_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Bytes> queue_;
  std::vector<WireMessage> delivered_;
  // Atomic because drop_acks sets it without the mutex, while cut_ is guarded by mutex_.
  std::atomic<bool> drop_acks_{false};
  bool cut_ = false;
  std::jthread thread_;
};

// One side of the session. The viewer side uses file_sender and transfers of its state, the host
// side host_file_sender and host_transfers.
struct End {
  test::TempDir dir;
  SharedHost shared = std::make_shared<SharedHostState>();
  End() {
    shared->download_folder.set(dir / "Downloads");
    fs::create_directories(dir / "out");
  }
  std::shared_ptr<FileReceiver> receiver() { return shared->host_file_sender.get() ? shared->host_file_sender.get() : shared->file_sender.get(); }
};

// The links refer to slots inside the two ends, so the ends are declared first and outlive them.
struct BackToBack : ::testing::Test {
  End viewer, host;
  Link to_host{host.shared->host_file_sender};
  Link to_viewer{viewer.shared->file_sender};

  void SetUp() override { start({}); }
  // Fills both slots with new receivers, each sending into the link that leads to the other side.
  // Timings are fixed at construction, so a test that wants others has to end the session and
  // start again.
  void start(FileTransferTimings timings) {
    viewer.shared->file_sender.set(std::make_shared<FileReceiver>(
        viewer.shared, [this](WireMessage m) { to_host.push(m); }, TransferSide::viewer, timings));
    host.shared->host_file_sender.set(std::make_shared<FileReceiver>(
        host.shared, [this](WireMessage m) { to_viewer.push(m); }, TransferSide::host, timings));
  }
  void TearDown() override { end_session(); }
  // Cuts both links first, so that neither side learns of the end from the other and each has to
  // close its own transfers. Each receiver is taken out of its slot before abort_all, which
  // therefore runs without the slot's lock. A second call, as from TearDown, finds empty slots and
  // does nothing.
  void end_session() {
    to_host.cut();
    to_viewer.cut();
    for (auto* slot : {&viewer.shared->file_sender, &host.shared->host_file_sender}) {
      if (auto receiver = slot->exchange(nullptr)) receiver->abort_all();
    }
  }
  void send_from_viewer(const fs::path& path) {
    // Runs under the slot's lock, so it cannot overlap with the delivery of a message to the same
    // receiver. The slot must be filled.
    viewer.shared->file_sender.with([&](auto& receiver) { receiver->start_file_send(path); });
  }
  void send_from_host(const fs::path& path) {
    host.shared->host_file_sender.with([&](auto& receiver) { receiver->start_file_send(path); });
  }
  // Polls every 5 ms and gives up after the timeout. The long default only matters on failure,
  // since a met condition returns at once.
  static bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  // The first row of one direction, which is enough where a test has one transfer each way. It is
  // empty until the row exists, so finished can be polled from the start.
  static std::optional<TransferEntry> row(TransferList& list, bool incoming) {
    for (const TransferEntry& e : list.get()) {
      if (e.incoming == incoming) return e;
    }
    return std::nullopt;
  }
  static bool finished(TransferList& list, bool incoming) {
    auto entry = row(list, incoming);
    return entry && entry->finished;
  }
};

// The same seed gives the same bytes. The last word is cut to fit: for size 10 the second step
// copies min(8, 10 - 8) = 2 bytes.
std::string random_content(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t word = random();
    std::memcpy(data.data() + i, &word, std::min<std::size_t>(8, size - i));
  }
  return data;
}

std::string sha256_of_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  // The last read is usually short and sets the fail state, so the loop also looks at gcount to
  // hash that remainder; the read after it yields 0 and ends the loop.
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) EVP_DigestUpdate(context, buffer.data(), in.gcount());
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  return hex_lower({digest, length});
}

void write_content(const fs::path& path, const std::string& content) {
  // The temporary stream closes at the end of the statement, so the content is written out before
  // a send opens the file.
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

TEST_F(BackToBack, EmptyFile) {
  write_content(viewer.dir / "out/leer.txt", "");
  send_from_viewer(viewer.dir / "out/leer.txt");
  // The sender's row of an empty file finishes when its end is sent: the receiver's acknowledgement may still be
  // on its way back.
  ASSERT_TRUE(wait_for([&] {
    return finished(viewer.shared->transfers, false) && finished(host.shared->host_transfers, true) &&
           !to_viewer.seen(WireKind::FileAck).empty();
  }));
  EXPECT_EQ(*row(viewer.shared->transfers, false), (TransferEntry{"leer.txt", "", 0, 0, 0x80000001u, false, true}));
  EXPECT_EQ(*row(host.shared->host_transfers, true), (TransferEntry{"leer.txt", "", 0, 0, 0x80000001u, true, true}));
  EXPECT_EQ(fs::file_size(host.dir / "Downloads/leer.txt"), 0u);
  // Even without data, the end is acknowledged once, with 0 bytes.
  EXPECT_EQ(to_viewer.seen(WireKind::FileAck), (std::vector<WireMessage>{wire::FileAck{0x80000001u, 0}}));
}

TEST_F(BackToBack, HalfMegabyteIsAcknowledgedTwice) {
  std::string content = random_content(524'288, 1);
  write_content(host.dir / "out/halb.bin", content);
  send_from_host(host.dir / "out/halb.bin");
  ASSERT_TRUE(wait_for([&] { return finished(host.shared->host_transfers, false); }));
  EXPECT_EQ(*row(host.shared->host_transfers, false), (TransferEntry{"halb.bin", "", 524'288, 524'288, 1, false, true}));
  // The sender's row can finish before the viewer has handled the end, so the second
  // acknowledgement has to be waited for separately.
  ASSERT_TRUE(wait_for([&] { return finished(viewer.shared->transfers, true) && to_host.seen(WireKind::FileAck).size() >= 2; }));
  // The size is exactly one step of 512 KiB: the first acknowledgement comes with the last chunk,
  // the second with the end, both naming 524,288.
  EXPECT_EQ(to_host.seen(WireKind::FileAck),
            (std::vector<WireMessage>{wire::FileAck{1, 524'288}, wire::FileAck{1, 524'288}}));
  ASSERT_TRUE(wait_for([&] { return finished(viewer.shared->transfers, true); }));
  EXPECT_EQ(*read_file(viewer.dir / "Downloads/halb.bin"), content);
}

TEST_F(BackToBack, FiftyMegabytesArriveIntact) {
  // 52,428,800 bytes are 100 acknowledgement steps of 524,288 and far more than the sender may
  // have outstanding, so the transfer completes only if acknowledgements keep moving the window
  // on.
  const std::size_t size = 50u * 1024 * 1024;
  write_content(viewer.dir / "out/gross.bin", random_content(size, 7));
  send_from_viewer(viewer.dir / "out/gross.bin");
  ASSERT_TRUE(wait_for([&] { return finished(viewer.shared->transfers, false); }, 120s));
  EXPECT_EQ(row(viewer.shared->transfers, false)->error, "");
  EXPECT_EQ(row(viewer.shared->transfers, false)->done, size);
  ASSERT_TRUE(wait_for([&] { return finished(host.shared->host_transfers, true); }));
  EXPECT_EQ(sha256_of_file(host.dir / "Downloads/gross.bin"), sha256_of_file(viewer.dir / "out/gross.bin"));
}

TEST_F(BackToBack, SecondFileOfTheSameNameGetsANumber) {
  write_content(viewer.dir / "out/bericht.pdf", "eins");
  send_from_viewer(viewer.dir / "out/bericht.pdf");
  ASSERT_TRUE(wait_for([&] { return finished(host.shared->host_transfers, true); }));
  send_from_viewer(viewer.dir / "out/bericht.pdf");
  ASSERT_TRUE(wait_for([&] {
    auto rows = host.shared->host_transfers.get();
    // The second transfer adds a row of its own behind the first, so its end is read from index 1.
    return rows.size() == 2 && rows[1].finished;
  }));
  EXPECT_EQ(*read_file(host.dir / "Downloads/bericht (2).pdf"), "eins");
}

TEST_F(BackToBack, WithheldAcknowledgementsStallTheSenderAtTheWindow) {
  end_session();
  // end_session has cut both links; without reopening them the new receivers could not reach each
  // other.
  to_host.reopen();
  to_viewer.reopen();
  // Set before the send starts, so no acknowledgement gets through and progress must stop at
  // exactly max_unacknowledged.
  to_viewer.drop_acks();
  start({std::chrono::milliseconds(800)});
  write_content(viewer.dir / "out/stau.bin", random_content(8u * 1024 * 1024, 3));
  send_from_viewer(viewer.dir / "out/stau.bin");
  ASSERT_TRUE(wait_for([&] { return row(host.shared->host_transfers, true) && row(host.shared->host_transfers, true)->done >= max_unacknowledged; }));
  // Gives a sender that ignores the window time to overrun it, while staying well below the 800 ms
  // set above.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(row(host.shared->host_transfers, true)->done, max_unacknowledged);
  EXPECT_EQ(row(viewer.shared->transfers, false)->done, max_unacknowledged);
  ASSERT_TRUE(wait_for([&] { return finished(viewer.shared->transfers, false); }));
  EXPECT_EQ(row(viewer.shared->transfers, false)->error, "Gegenstelle antwortet nicht");
  ASSERT_TRUE(wait_for([&] { return finished(host.shared->host_transfers, true); }));
  // The host gets the same text because the link towards it still works and carries the sender's
  // failed end.
  EXPECT_EQ(row(host.shared->host_transfers, true)->error, "Gegenstelle antwortet nicht");
}

// The far end ends our send with an error: the sender stops there and reports nothing over the peer's reason.
TEST_F(BackToBack, SendThePeerEndedWithAnErrorStops) {
  to_viewer.drop_acks();  // the sender waits at its window until it stops or the session ends
  write_content(viewer.dir / "out/voll.bin", random_content(8u * 1024 * 1024, 6));
  send_from_viewer(viewer.dir / "out/voll.bin");
  // Data has arrived at the host, so the refusal meets a send that is under way.
  ASSERT_TRUE(wait_for([&] {
    auto in_host = row(host.shared->host_transfers, true);
    return in_host && in_host->done > 0;
  }));
  const std::uint32_t id = row(viewer.shared->transfers, false)->id;
  // The refusal is handed straight to the viewer's receiver, so its effect on the row can be
  // checked as soon as the call returns.
  viewer.shared->file_sender.with([&](auto& receiver) { receiver->handle(wire::FileEnd{id, false, "Platte voll"}); });
  EXPECT_EQ(row(viewer.shared->transfers, false)->error, "Platte voll");
  end_session();  // joins the sender; one that had not stopped would now report the session's end
  auto sent = row(viewer.shared->transfers, false);
  ASSERT_TRUE(sent);
  EXPECT_TRUE(sent->finished);
  EXPECT_EQ(sent->error, "Platte voll");
}

TEST_F(BackToBack, SessionEndMidTransferLeavesPartialFilesOnBothSides) {
  // Without acknowledgements neither 8 MiB send can get past its window, so both are certain to be
  // unfinished when the session ends.
  to_host.drop_acks();
  to_viewer.drop_acks();
  write_content(viewer.dir / "out/hin.bin", random_content(8u * 1024 * 1024, 4));
  write_content(host.dir / "out/her.bin", random_content(8u * 1024 * 1024, 5));
  send_from_viewer(viewer.dir / "out/hin.bin");
  send_from_host(host.dir / "out/her.bin");
  ASSERT_TRUE(wait_for([&] {
    auto in_host = row(host.shared->host_transfers, true);
    auto in_viewer = row(viewer.shared->transfers, true);
    return in_host && in_viewer && in_host->done > 0 && in_viewer->done > 0;
  }));
  end_session();
  // Each side keeps what it received under the partial name, and the final name must be gone, so
  // an incomplete file cannot be taken for a whole one.
  EXPECT_TRUE(fs::exists(host.dir / "Downloads/hin.bin.unvollstaendig"));
  EXPECT_TRUE(fs::exists(viewer.dir / "Downloads/her.bin.unvollstaendig"));
  EXPECT_FALSE(fs::exists(host.dir / "Downloads/hin.bin"));
  EXPECT_FALSE(fs::exists(viewer.dir / "Downloads/her.bin"));
  EXPECT_EQ(row(host.shared->host_transfers, true)->error, "Sitzung beendet");
  EXPECT_EQ(row(viewer.shared->transfers, true)->error, "Sitzung beendet");
  ASSERT_TRUE(wait_for([&] { return finished(viewer.shared->transfers, false) && finished(host.shared->host_transfers, false); }));
  EXPECT_EQ(row(viewer.shared->transfers, false)->error, "Sitzung beendet");
  EXPECT_EQ(row(host.shared->host_transfers, false)->error, "Sitzung beendet");
}

}  // namespace
}  // namespace wl
