// Hole punching through two real NAT routers: network namespaces of the test's own, linked only to each
// other, with nftables masquerade and a STUN responder on the "public" side. Needs root; skipped otherwise.
//
//   host (10.1.0.2) -- router A (10.1.0.1 | 203.0.113.1) --+
//                                                          +-- public bridge, STUN 203.0.113.100:3478
//   viewer (10.2.0.2) -- router B (10.2.0.1 | 203.0.113.2) --+
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <sstream>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "p2p/path_fixture.h"
#include "support/stun/stun_responder.h"

namespace wl {
namespace {

using test::eventually;

// Output is thrown away; success means exit status 0. The command goes through a shell, so quoting
// matters.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// An io_context whose one thread lives in a network namespace, so every socket made on it belongs there.
class NamespacedRuntime {
 public:
  // setns changes the namespace of the calling thread only, so the thread that later runs io must
  // make the call itself. The constructor waits for the result, so ok() is settled when it
  // returns.
  explicit NamespacedRuntime(const std::string& ns) {
    std::promise<bool> entered;
    auto done = entered.get_future();
    thread_ = std::jthread([this, ns, &entered] {
      // "ip netns add" puts a named handle into this directory, and setns takes a descriptor of
      // it.
      int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      bool ok = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
      // The descriptor is no longer needed once the thread has joined: its membership keeps the
      // namespace alive.
      if (fd >= 0) ::close(fd);
      entered.set_value(ok);
      if (ok) io.run();
    });
    ok_ = done.get();
  }
  // Only lets run() return. The join happens when thread_ is destroyed, which comes before guard_
  // and io because it is declared last.
  ~NamespacedRuntime() {
    guard_.reset();
    io.stop();
  }
  bool ok() const { return ok_; }

  // Runs f on the namespace thread and blocks until its result is there, which is why capturing by
  // reference works. Check ok() first, since without a running io the wait never ends, and do not
  // call it from that thread, which would wait for itself. An exception from f would leave
  // io.run() and end the process.
  template <class F>
  auto call(F f) -> decltype(f()) {
    std::promise<decltype(f())> result;
    boost::asio::post(io, [&] { result.set_value(f()); });
    return result.get_future().get();
  }

  boost::asio::io_context io;

 private:
  // Keeps io.run() from returning while no work is queued yet.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{io.get_executor()};
  bool ok_ = false;
  std::jthread thread_;
};

// Builds five namespaces: the public side, two routers and two clients. Names contain the process
// id, so with id 1234 they are wl1234pub, wl1234ra, wl1234ha and so on, and test processes running
// side by side do not collide. Errors are not thrown but reported by ok() and failure().
class Topology {
 public:
  explicit Topology(const std::string& masquerade_flags) {
    const std::string id = "wl" + std::to_string(::getpid());
    pub_ = id + "pub";
    for (const char* side : {"a", "b"}) {
      routers_.push_back(id + "r" + side);
      hosts_.push_back(id + "h" + side);
    }
    ok_ = build(masquerade_flags);
  }
  // Runs after a partial build too; deleting a namespace that was not created merely fails, and
  // run's result is ignored. The veth devices go with their namespaces, provided no thread or
  // socket still holds them.
  ~Topology() {
    for (const auto& ns : {pub_, routers_[0], routers_[1], hosts_[0], hosts_[1]}) run("ip netns del " + ns);
  }
  bool ok() const { return ok_; }
  const std::string& pub() const { return pub_; }
  const std::string& client(int i) const { return hosts_[i]; }
  std::string failure() const { return failed_; }

 private:
  // build stops at the first failing step, so failed_ names the command that broke it.
  bool step(const std::string& command) {
    if (run(command)) return true;
    failed_ = command;
    return false;
  }
  bool build(const std::string& flags) {
    // The public namespace and its bridge come first, because each router's cable is plugged into
    // them.
    if (!step("ip netns add " + pub_)) return false;
    if (!step("ip -n " + pub_ + " link add br0 type bridge") || !step("ip -n " + pub_ + " link set br0 up") ||
        !step("ip -n " + pub_ + " addr add 203.0.113.100/24 dev br0") || !step("ip -n " + pub_ + " link set lo up"))
      return false;
    for (int i = 0; i < 2; ++i) {
      const std::string r = routers_[i], h = hosts_[i], n = std::to_string(i + 1);
      const std::string port = i == 0 ? "pa" : "pb";
      // Forwarding lets packets from the wan side in only if they belong to a connection opened
      // from the lan, so a peer's probe passes only after this side has sent to that peer. The
      // incoming chain drops probes that arrive too early, before connection tracking keeps an
      // entry for them that could occupy the port the masquerade needs.
      const std::string nft =
          "table ip nat {\n"
          "  chain post {\n"
          "    type nat hook postrouting priority srcnat; policy accept;\n"
          "    oifname \"wan\" masquerade " + flags + "\n"
          "  }\n"
          "}\n"
          "table inet filter {\n"
          "  chain forwarding {\n"
          "    type filter hook forward priority filter; policy drop;\n"
          "    ct state established,related accept\n"
          "    iifname \"lan\" accept\n"
          "  }\n"
          "  chain incoming {\n"
          "    type filter hook input priority filter; policy accept;\n"
          "    iifname \"wan\" ct state new drop\n"
          "  }\n"
          "}\n";
      // The order is forced: namespaces before the links that join them, links before their
      // addresses, and the default route last, since the kernel refuses a gateway it cannot reach
      // yet.
      if (!step("ip netns add " + r) || !step("ip netns add " + h) ||
          !step("ip -n " + r + " link add wan type veth peer name " + port + " netns " + pub_) ||
          !step("ip -n " + pub_ + " link set " + port + " master br0 up") ||
          !step("ip -n " + r + " addr add 203.0.113." + n + "/24 dev wan") || !step("ip -n " + r + " link set wan up") ||
          !step("ip -n " + r + " link add lan type veth peer name eth0 netns " + h) ||
          !step("ip -n " + r + " addr add 10." + n + ".0.1/24 dev lan") || !step("ip -n " + r + " link set lan up") ||
          !step("ip -n " + r + " link set lo up") ||
          !step("ip netns exec " + r + " sysctl -w net.ipv4.ip_forward=1") ||
          !step("ip -n " + h + " addr add 10." + n + ".0.2/24 dev eth0") || !step("ip -n " + h + " link set eth0 up") ||
          !step("ip -n " + h + " link set lo up") || !step("ip -n " + h + " route add default via 10." + n + ".0.1"))
        return false;
      // The rules contain quotes and line breaks, so they go to nft in a file instead of through
      // the shell. The file is removed whether loading worked or not.
      const std::string file = "/tmp/" + r + ".nft";
      FILE* f = std::fopen(file.c_str(), "w");
      if (!f) return false;
      std::fputs(nft.c_str(), f);
      std::fclose(f);
      bool loaded = step("ip netns exec " + r + " nft -f " + file);
      std::remove(file.c_str());
      if (!loaded) return false;
    }
    return true;
  }

  std::string pub_;
  std::vector<std::string> routers_, hosts_;
  bool ok_ = false;
  std::string failed_;
};

// The parameter chooses the routers' behaviour: false keeps one outside port for all destinations,
// true gives a symmetric NAT.
class NatTraversal : public ::testing::TestWithParam<bool> {
 protected:
  test::TempDir data;
  test::ScopedEnv env;
  SessionKey key = test::test_session_key(3);

  struct Side {
    std::unique_ptr<NamespacedRuntime> runtime;
    test::PathSide state;
  };
  std::unique_ptr<Topology> topology;
  std::unique_ptr<NamespacedRuntime> pub_runtime;
  std::unique_ptr<test::StunResponder> stun;
  Side host, viewer;
  std::shared_ptr<test::CapturingOutbox> viewer_outbox = std::make_shared<test::CapturingOutbox>();
  // Guards host_outbox and pictures, which the namespace threads fill while the test thread reads
  // them.
  std::mutex mutex;
  std::vector<Bytes> host_outbox;
  std::vector<wire::H264Picture> pictures;

  // Each step needs the one before: namespaces, then the environment, then the STUN responder,
  // then the two sides that use it.
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "Netzwerk-Namensraeume brauchen root";
    }
    const bool symmetric = GetParam();
    // Plain masquerade keeps the source port where it is free, so all destinations see the same
    // one. With fully-random each new connection gets a random port, so the one STUN reports is of
    // no use to the peer.
    topology = std::make_unique<Topology>(symmetric ? "fully-random" : "");
    // A machine without the tools or rights for this skips the test and names the failing command
    // instead of reporting a failure.
    if (!topology->ok()) {
      GTEST_SKIP() << "Netzwerk-Namensraeume nicht einrichtbar: " << topology->failure();
    }
    env.set("TN_CONFIG", data.path().string());
    env.set("TN_STUN", "203.0.113.100:3478");
    env.set("TN_LOKAL_PROBE", "203.0.113.100:53");
    env.unset("TN_NOP2P");

    pub_runtime = std::make_unique<NamespacedRuntime>(topology->pub());
    ASSERT_TRUE(pub_runtime->ok());
    ASSERT_TRUE(pub_runtime->call([&] {
      stun = std::make_unique<test::StunResponder>(
          test::StunResponderOptions{.bind_address = "203.0.113.100", .port = 3478});
      return stun->ok();
    }));
    start_side(host, topology->client(0), SessionRole::host);
    start_side(viewer, topology->client(1), SessionRole::viewer);
  }

  void start_side(Side& side, const std::string& ns, SessionRole role) {
    side.runtime = std::make_unique<NamespacedRuntime>(ns);
    ASSERT_TRUE(side.runtime->ok());
    // The path must be started on the side's own thread so that its socket belongs to the client's
    // namespace. Both sides use the same key and differ in the role.
    auto path = side.runtime->call([&] {
      return start_direct_path(side.runtime->io.get_executor(), key, role, side.state.stop);
    });
    ASSERT_TRUE(path.ok()) << path.error_text();
    side.state.path = *path;
  }

  // Also runs after a skip in SetUp, so path and the other pointers may be null. The order
  // matters: the loops stop and let go of the path, then the runtimes end, and the namespaces go
  // last, once no thread is left in them.
  void TearDown() override {
    for (Side* side : {&host, &viewer}) {
      side->state.stop->store(true);
      if (side->state.path) {
        // A count of 1 means that only this fixture still holds the path and no loop is using it.
        EXPECT_TRUE(eventually([&] { return side->state.path.use_count() == 1; }));
      }
      side->state.path.reset();
      side->runtime.reset();
    }
    stun.reset();
    pub_runtime.reset();
    topology.reset();
  }

  // Starts candidate discovery on both sides, then plays the relay's part by handing each side's
  // list to the other.
  void run_candidate_tasks() {
    viewer.state.shared->session_outbox.set(viewer_outbox);
    HostOutboxPush push = [this](Bytes encoded) {
      std::lock_guard lock(mutex);
      host_outbox.push_back(std::move(encoded));
      return true;
    };
    auto on_end = [](std::exception_ptr e) {
      // An exception in a task would otherwise be dropped, and the test would only see a time-out.
      if (e) std::terminate();
    };
    boost::asio::co_spawn(host.runtime->io, host_candidate_task(host.state.path, push, host.state.shared), on_end);
    ViewerHandOver hand_over{[this](std::uint32_t w, std::uint32_t h, bool k, Bytes unit) {
                               std::lock_guard lock(mutex);
                               pictures.push_back(wire::H264Picture{w, h, k, std::move(unit)});
                             },
                             std::make_shared<std::atomic<bool>>(false), viewer.state.shared};
    boost::asio::co_spawn(viewer.runtime->io, viewer_candidate_task(viewer.state.path, hand_over), on_end);

    // Both lists must have arrived, as the first message of each outbox is read as Candidates
    // below.
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return !host_outbox.empty() && viewer_outbox->count(WireKind::Candidates) == 1;
    }));
    std::vector<std::string> host_list, viewer_list;
    {
      std::lock_guard lock(mutex);
      host_list = decode_wire_message(host_outbox[0])->get_if<wire::Candidates>()->addresses;
    }
    viewer_list = viewer_outbox->messages()[0].get_if<wire::Candidates>()->addresses;
    // Local address first, then what the STUN responder saw behind the router.
    ASSERT_EQ(host_list.size(), 2u);
    ASSERT_EQ(viewer_list.size(), 2u);
    // rfind with position 0 tests for a prefix. The ports are left open because they differ from
    // run to run.
    EXPECT_EQ(host_list[0].rfind("10.1.0.2:", 0), 0u) << host_list[0];
    EXPECT_EQ(host_list[1].rfind("203.0.113.1:", 0), 0u) << host_list[1];
    EXPECT_EQ(viewer_list[1].rfind("203.0.113.2:", 0), 0u) << viewer_list[1];
    // The lists are crossed: the viewer learns the host's addresses and the host the viewer's.
    add_peer_candidates(*viewer.state.path, host_list);
    add_peer_candidates(*host.state.path, viewer_list);
  }

  // Blocks the test thread until the host's coroutine is done; false means the path did not take
  // the picture. If the coroutine throws, ok is a default-constructed bool, so the result is false
  // as well.
  bool send_picture(const Bytes& message) {
    std::promise<bool> sent;
    boost::asio::co_spawn(host.runtime->io, send_picture_direct(host.state.path, message),
                          [&](std::exception_ptr, bool ok) { sent.set_value(ok); });
    return sent.get_future().get();
  }
};

TEST_P(NatTraversal, DirectPathThroughTwoRouters) {
  const bool symmetric = GetParam();
  run_candidate_tasks();
  auto& shared = *host.state.shared;
  const Bytes picture = test::encoded_picture(5000, 4);
  if (!symmetric) {
    ASSERT_TRUE(eventually([&] { return shared.direct_active.load() && viewer.state.shared->direct_active.load(); }))
        << shared.session_status.get();
    EXPECT_EQ(shared.session_status.get().rfind("Verbunden - direkter Weg (", 0), 0u);
    auto peer = host.state.path->peer.get();
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->address().to_string(), "203.0.113.2");
    ASSERT_TRUE(send_picture(picture));
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return pictures.size() == 1;
    }));
    std::lock_guard lock(mutex);
    // Encoding the received picture again and comparing whole messages checks size, key frame flag
    // and data in one go.
    EXPECT_EQ(encode_wire_message(WireMessage{pictures[0]}), picture);
  } else {
    // Each destination gets its own port: the candidates lead nowhere, the session stays on the relay.
    EXPECT_FALSE(eventually([&] { return shared.direct_active.load() || host.state.path->direct.load(); },
                            std::chrono::seconds(4)));
    EXPECT_FALSE(viewer.state.path->direct.load());
    // The refusal is what tells a sender to use the relay instead.
    EXPECT_FALSE(send_picture(picture));
    EXPECT_EQ(shared.session_status.get(), "Keine aktive Sitzung");
  }
}

INSTANTIATE_TEST_SUITE_P(Routers, NatTraversal, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "symmetric" : "endpoint_independent"; });

}  // namespace
}  // namespace wl
