// Host and viewer direct paths in one process, finding each other through their loopback candidates.
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "p2p/path_fixture.h"

namespace wl {
namespace {

using test::eventually;

// The test plays the relay between two live direct paths: it collects the candidate message of
// each side and hands it to the other. The order is start_paths, start_candidate_tasks,
// exchange_candidates, since the tasks need the paths and the exchange needs their messages.
class LoopbackPaths : public test::PathPairFixture {
 protected:
  // Guards host_outbox, which the candidate task fills while the test body polls it.
  std::mutex outbox_mutex;
  std::vector<Bytes> host_outbox;  // what host_candidate_task queued for the send pump

  void start_candidate_tasks() {
    HostOutboxPush push = [this](Bytes encoded) {
      std::lock_guard lock(outbox_mutex);
      host_outbox.push_back(std::move(encoded));
      return true;
    };
    spawn(host_candidate_task(host.path, push, host.shared));
    spawn(viewer_candidate_task(viewer.path, viewer_hand_over()));
  }

  // The relay's part: each side's Candidates message reaches the other.
  void exchange_candidates() {
    // Both sides must have announced themselves before anything is handed over; the lock is taken
    // anew for each poll so that the task can get in between.
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(outbox_mutex);
      return !host_outbox.empty();
    }));
    ASSERT_TRUE(eventually([&] { return viewer_outbox->count(WireKind::Candidates) == 1; }));
    std::optional<WireMessage> from_host;
    {
      std::lock_guard lock(outbox_mutex);
      // Exactly one message is expected, as the candidates are to be announced once and not
      // repeatedly.
      ASSERT_EQ(host_outbox.size(), 1u);
      from_host = decode_wire_message(host_outbox[0]);
    }
    ASSERT_TRUE(from_host && from_host->is<wire::Candidates>());
    const auto host_list = from_host->get_if<wire::Candidates>()->addresses;
    const auto viewer_list = viewer_outbox->messages().at(0).get_if<wire::Candidates>()->addresses;
    // The single candidate must carry the port of the path's own socket; with another port the
    // peer's probes would go nowhere.
    EXPECT_EQ(host_list, std::vector<std::string>{"127.0.0.1:" + std::to_string(host.path->socket->local_endpoint().port())});
    EXPECT_EQ(viewer_list,
              std::vector<std::string>{"127.0.0.1:" + std::to_string(viewer.path->socket->local_endpoint().port())});
    // The lists are handed over crosswise, each side learning the addresses of the other.
    add_peer_candidates(*viewer.path, host_list);
    add_peer_candidates(*host.path, viewer_list);
  }

  std::string capture_log() {
    std::ifstream in(data / "capture.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(LoopbackPaths, PicturesTakeTheDirectPathByteForByte) {
  start_paths();
  start_candidate_tasks();
  exchange_candidates();
  ASSERT_TRUE(eventually([&] { return host_shows_direct() && viewer.shared->direct_active.load(); })) << host_status();
  EXPECT_TRUE(std::regex_match(host_status(), std::regex("Verbunden - direkter Weg \\([0-9]+ ms\\)"))) << host_status();
  EXPECT_TRUE(host.shared->direct_active.load());

  // Encoded sizes 14 (one byte of picture), 1200, 1201 and over a megabyte.
  const std::vector<std::size_t> unit_sizes{1, 1200 - 14, 1201 - 14, 1024 * 1024};
  std::vector<Bytes> messages;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < unit_sizes.size(); ++i) {
    // The fill value differs from picture to picture, so a fragment joined to the wrong picture
    // would show in the comparison.
    messages.push_back(test::encoded_picture(unit_sizes[i], static_cast<std::uint8_t>(i + 3), i == 0));
    total += messages.back().size();
  }
  // Encoding adds 14 bytes. With fragments of 1200 bytes the second picture just fits into one,
  // the third needs another for a single byte, and the last, 1048590 bytes encoded, takes 874.
  EXPECT_EQ(messages[1].size(), 1200u);
  EXPECT_EQ(messages[2].size(), 1201u);
  pump(messages);
  ASSERT_TRUE(eventually([&] { return pictures().size() == messages.size(); })) << pictures().size();
  auto got = pictures();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // Encoding the received picture again and comparing the bytes covers the header fields as well
    // as the picture data.
    EXPECT_EQ(encode_wire_message(WireMessage{got[i]}), messages[i]) << "picture " << i;
  }
  EXPECT_TRUE(relay().empty());
  EXPECT_EQ(viewer.shared->direct_units.load(), messages.size());
  // The byte count is that of the encoded pictures, without what fragmenting and sealing add on
  // the way.
  EXPECT_EQ(viewer.shared->bytes_received.load(), total);
  // Numbers are used up per picture and not per fragment, so four pictures advance the counter by
  // four.
  EXPECT_EQ(host.path->next_message.load(), messages.size());
  EXPECT_EQ(viewer_outbox->count(WireKind::KeyFrameRequest), 0u);

  const auto log = capture_log();
  EXPECT_NE(log.find("p2p eigene Kandidaten: [\"127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("p2p Kandidaten der Gegenstelle: [127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("p2p: direkter Weg steht ueber 127.0.0.1:"), std::string::npos) << log;
}

TEST_F(LoopbackPaths, OtherKindsAndOversizedPicturesStayOnTheRelay) {
  start_paths();
  start_candidate_tasks();
  exchange_candidates();
  ASSERT_TRUE(eventually([&] { return host_shows_direct(); }));

  const Bytes jpeg = encode_wire_message(WireMessage{wire::JpegPicture{10, 10, Bytes(100, 1)}});
  const Bytes tiles = encode_wire_message(WireMessage{wire::TilePicture{10, 10, {}}});
  // 4096 fragments of 1200 bytes is what a viewer joins; one byte more would be lost on the way.
  const Bytes oversized = test::encoded_picture(4096 * 1200 - 14 + 1);
  const Bytes fits = test::encoded_picture(5000);
  pump({jpeg, tiles, oversized, fits});
  // The relay gets exactly these three, in the order they were pumped. The picture that fits is
  // absent, so no message is sent on both ways.
  EXPECT_EQ(relay(), (std::vector<Bytes>{jpeg, tiles, oversized}));
  ASSERT_TRUE(eventually([&] { return pictures().size() == 1; }));
  EXPECT_EQ(pictures()[0].access_unit.size(), 5000u);
}

TEST_F(LoopbackPaths, WithoutAnyCandidateNothingIsFound) {
  start_paths();
  // Neither entry is usable: the first is no address and the second has port 0. Both must be
  // dropped without an error, leaving the candidate list empty.
  add_peer_candidates(*host.path, {"kein-text", "127.0.0.1:0"});
  spawn_loops();
  pump({test::encoded_picture(10)});
  EXPECT_EQ(relay().size(), 1u);
  EXPECT_TRUE(host.path->candidates.get().empty());
  EXPECT_FALSE(host.path->direct.load());
  // The status keeps its initial text: a path that was never found must not be reported as a fall
  // back to the relay.
  EXPECT_EQ(host_status(), "Keine aktive Sitzung");
}

TEST(DirectPathStart, NoP2pRefusesEvenWhenEmpty) {
  test::ScopedEnv env;
  env.set("TN_NOP2P", "");
  boost::asio::io_context io;
  auto path = start_direct_path(io.get_executor(), test::test_session_key(), SessionRole::host,
                                std::make_shared<std::atomic<bool>>(false));
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error_text(), "per TN_NOP2P abgeschaltet");
  // Without a path every message goes through the relay.
  bool direct = true;
  const Bytes picture = test::encoded_picture(10);
  boost::asio::co_spawn(io, send_picture_direct(nullptr, picture),
                        [&](std::exception_ptr, bool sent) { direct = sent; });
  // The coroutine was only queued until now. run() executes it and returns when no work is left,
  // so the result is set by the time it is checked.
  io.run();
  EXPECT_FALSE(direct);
}

// Text and flag must change together in both directions. The 12 ms passed with the second call do
// not appear, because the relay text carries no time.
TEST(DirectPathStatus, TextsOfTheTwoWays) {
  SharedHostState shared;
  set_direct_status(shared, true, 12);
  EXPECT_EQ(shared.session_status.get(), "Verbunden - direkter Weg (12 ms)");
  EXPECT_TRUE(shared.direct_active.load());
  set_direct_status(shared, false, 12);
  EXPECT_EQ(shared.session_status.get(), "Verbunden - ueber Relay");
  EXPECT_FALSE(shared.direct_active.load());
}

}  // namespace
}  // namespace wl
