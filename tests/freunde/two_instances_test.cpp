// Two devices with their own data folders and identities befriend each other through the stateful
// fake web service. The steps run one after another on this thread, each with its device's folder.
#include <gtest/gtest.h>

#include "base/files.h"
#include "freunde/friends_state.h"
#include "support/tempenv/temp_env.h"
#include "support/webservice/fake_friends.h"
#include "support/webservice/fake_web_service.h"

namespace wl {
namespace {

// Plays friend requests, acceptance, removal, withdrawal and refusal between FriendsState objects
// that share one fake relay, and checks what each device's book and event queue show afterwards.
// The process has one TN_CONFIG, so use() must point it at a device's folder before that device's
// state, worker or file is touched; act() and sync() do this themselves. act() runs a worker to
// its end and hands back its event, while the decline worker is started through
// start_decline_worker and its event is polled for.
constexpr const char* kIdA = "111111111";
constexpr const char* kIdB = "2222222222";

// Members are destroyed in reverse order, so the state goes before the folder it works in.
struct Device {
  test::TempDir dir;
  std::unique_ptr<FriendsState> state;
};

// The devices are declared last and so destroyed first, while the relay and the environment they
// use still exist.
struct TwoInstancesTest : ::testing::Test {
  test::ScopedEnv env;
  test::FakeWebService web;
  test::FakeFriends friends{web};
  Device a, b;

  TwoInstancesTest() {
    env.set("TN_ALLOW_INSECURE_RELAY", "1");
    env.set("TN_WEB_FRIST_SEK", "10");
    // The 64-character string registered here is the same one build() passes as device_credential;
    // that match ties a FriendsState to its id at the relay.
    friends.add_device(std::string(64, 'a'), kIdA, "PC-A", "anna");
    friends.add_device(std::string(64, 'b'), kIdB, "PC-B");
    build(a, std::string(64, 'a'), "PC-A");
    build(b, std::string(64, 'b'), "PC-B");
  }
  void build(Device& d, const std::string& secret, const std::string& name) {
    use(d);
    FriendsSetup s;
    s.relay_address = web.relay_url();
    s.device_credential = secret;
    s.device_name = name;
    d.state = std::make_unique<FriendsState>(s);
  }
  void use(Device& d) { env.set("TN_CONFIG", d.dir.path().string()); }
  Buch sync(Device& d) {
    use(d);
    d.state->sync();
    return d.state->book();
  }
  // Reads a snapshot and leaves the queue as it is, so wait_until can call it again and again. An
  // empty queue gives kind -1, which no test expects.
  FriendEvent last_event(Device& d) {
    auto events = d.state->results()->snapshot();
    return events.empty() ? FriendEvent{-1, "keins"} : events.back();
  }
  // Runs a worker to its end here and gives the one event it pushed.
  template <class Worker>
  FriendEvent act(Device& d, Worker worker, const std::string& target, const std::string& text) {
    use(d);
    // Drops events left by earlier steps, such as those of a sync, so the check below counts just
    // what this worker pushed.
    d.state->results()->drain();
    worker(worker_input(*d.state, target, text));
    auto events = d.state->results()->drain();
    return events.size() == 1 ? events[0] : FriendEvent{-1, "nicht genau ein Ereignis"};
  }
  static bool wait_until(const std::function<bool()>& done) {
    // Waits up to 3000 times 10 ms, about 30 seconds; the call after the loop decides the result.
    for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }
};

TEST_F(TwoInstancesTest, RequestReachesTheOtherBookWhichAcceptsAndBothListEachOther) {
  EXPECT_EQ(act(a, send_friend_request_thread, "2 222 222 222", "Hallo B"), (FriendEvent{1, "2 222 222 222"}));
  Buch at_b = sync(b);
  ASSERT_EQ(b.state->incoming_requests().size(), 1u);
  EXPECT_EQ(at_b.anfragen[0].tnid, kIdA);
  EXPECT_EQ(at_b.anfragen[0].nachricht, "Hallo B");
  EXPECT_EQ(at_b.tnid, kIdB);
  EXPECT_EQ(Buch::load().anfragen.size(), 1u);  // B's own file

  use(b);
  // Accepting takes two steps: the book takes in the friend and is saved to B's folder, then the
  // worker reports it to the relay. An id without a request would give an empty name.
  std::string name = b.state->with_book([](Buch& book) {
    auto f = book.accept_incoming(kIdA);
    book.save();
    return f ? f->name : std::string();
  });
  EXPECT_EQ(name, "PC-A");
  EXPECT_EQ(act(b, accept_request_thread, kIdA, name), (FriendEvent{3, "PC-A"}));
  EXPECT_TRUE(friends.are_friends(kIdA, kIdB));

  Buch at_a = sync(a);
  ASSERT_EQ(at_a.freunde.size(), 1u);
  EXPECT_EQ(at_a.freunde[0].tnid, kIdB);
  EXPECT_EQ(at_a.freunde[0].geraete.at(0).tnid, kIdB);
  EXPECT_TRUE(at_a.anfragen.empty());
  EXPECT_EQ(Buch::load().freunde.size(), 1u);  // A's own file
  EXPECT_EQ(sync(b).freunde.at(0).tnid, kIdA);
  // sync(b) pushed to B's own queue, so this is still the event of sync(a); its 1 and 0 agree with
  // one friend and no requests in A's book.
  EXPECT_EQ(last_event(a), (FriendEvent{0, "", 1, 0}));

  EXPECT_EQ(act(b, remove_friend_thread, kIdA, "PC-A"), (FriendEvent{5, "PC-A"}));
  EXPECT_TRUE(sync(a).freunde.empty());
  EXPECT_EQ(act(b, remove_friend_thread, kIdA, "PC-A"), (FriendEvent{6, "Nicht gefunden"}));
}

TEST_F(TwoInstancesTest, MutualRequestsMakeFriendsAtOnce) {
  EXPECT_EQ(act(a, send_friend_request_thread, kIdB, "").kind, 1);
  EXPECT_EQ(act(a, send_friend_request_thread, kIdB, "").kind, 6);  // asked twice: 409
  EXPECT_EQ(act(b, send_friend_request_thread, "@Anna", ""), (FriendEvent{6, "Anfrage nicht moeglich"}));
  // A's request to B is still open, so B's request completes the friendship and gives kind 2
  // instead of 1.
  EXPECT_EQ(act(b, send_friend_request_thread, kIdA, ""), (FriendEvent{2, "111 111 111"}));
  EXPECT_EQ(sync(a).freunde.size(), 1u);
  EXPECT_EQ(sync(b).freunde.size(), 1u);
  EXPECT_EQ(friends.open_requests(), 0u);
}

TEST_F(TwoInstancesTest, WithdrawAndDecline) {
  // A withdraws its own request.
  act(a, send_friend_request_thread, kIdB, "");
  ASSERT_EQ(sync(a).anfragen.size(), 1u);
  use(a);
  ASSERT_TRUE(start_decline_worker(*a.state, kIdB));
  // The entry leaves the local book before the relay's answer is waited for.
  EXPECT_TRUE(a.state->book().anfragen.empty());
  ASSERT_TRUE(wait_until([&] { return !a.state->results()->snapshot().empty() && last_event(a).kind == 4; }));
  EXPECT_EQ(last_event(a).text, "PC-B");  // the name the relay listed with the request
  EXPECT_TRUE(sync(b).anfragen.empty());

  // B declines A's new request.
  act(a, send_friend_request_thread, kIdB, "");
  ASSERT_EQ(sync(b).anfragen.size(), 1u);
  use(b);
  ASSERT_TRUE(start_decline_worker(*b.state, kIdA));
  ASSERT_TRUE(wait_until([&] { return last_event(b).kind == 4; }));
  EXPECT_EQ(last_event(b).text, "PC-A");
  EXPECT_TRUE(sync(a).anfragen.empty());
  EXPECT_EQ(friends.open_requests(), 0u);
}

TEST_F(TwoInstancesTest, UnknownDeviceIsToldSo) {
  Device c;
  // The secret of 'c' was not given to add_device, so the relay cannot match it to a device.
  build(c, std::string(64, 'c'), "PC-C");
  sync(c);
  EXPECT_EQ(last_event(c), (FriendEvent{6, "Dieses Geraet kennt der Relay noch nicht"}));
  EXPECT_FALSE(c.state->relay_reached());
}

}  // namespace
}  // namespace wl
