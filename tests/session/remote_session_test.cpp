#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "partners/secret.h"
#include "session/raw_peer.h"
#include "session/session_fixture.h"
#include "wire/wire_message.h"
#include "xfer/file_receiver.h"

namespace wl::test {
namespace {

using namespace std::chrono_literals;

bool code_is_four_digits(const std::string& code) {
  return code.size() == 4 && code.find_first_not_of("0123456789") == std::string::npos;
}

std::size_t entries_in(const char* folder) {
  std::size_t count = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (::readdir(dir)) ++count;
    ::closedir(dir);
  }
  return count;
}

// ---- password proof ----

TEST_F(RemoteSession, SessionPasswordConnectsAndBothSidesShowTheSameCode) {
  start_host("sitzung-pw");
  auto session = connect("sitzung-pw");
  ASSERT_TRUE(eventually([&] { return viewer->viewer_connected.load(); })) << viewer->viewer_status.get();
  EXPECT_EQ(viewer->viewer_status.get(), "Verbunden");
  EXPECT_TRUE(viewer->viewer_running.load());
  ASSERT_TRUE(eventually([&] { return session_line() == "Verbunden - Bildschirm wird geteilt"; })) << session_line();
  EXPECT_TRUE(code_is_four_digits(viewer->session_code.get()));
  EXPECT_EQ(host->session_code.get(), viewer->session_code.get());

  viewer_stop->stop();
  ASSERT_TRUE(finished(session));
  EXPECT_EQ(viewer->viewer_status.get(), "Sitzung beendet");
  EXPECT_FALSE(viewer->viewer_connected.load());
  EXPECT_FALSE(viewer->viewer_running.load());
  EXPECT_FALSE(viewer->latest_picture.get().has_value());
  EXPECT_EQ(viewer->session_outbox.get(), nullptr);
  EXPECT_TRUE(eventually([&] { return session_line() == "Keine aktive Sitzung"; })) << session_line();
}

// A caller that sees the viewer connected sends input at once (the window, the input tests): by then the
// session's outbox must take it, or the first keys and clicks are lost.
TEST_F(RemoteSession, ConnectedMeansTheSessionTakesInput) {
  start_host();
  std::atomic<bool> seen{false}, outbox_ready{false};
  std::thread watch([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!viewer->viewer_connected.load() && std::chrono::steady_clock::now() < give_up) {
    }
    seen = viewer->viewer_connected.load();
    outbox_ready = viewer->session_outbox.get() != nullptr;
  });
  auto session = connect("sitzung-pw");
  watch.join();
  ASSERT_TRUE(seen) << viewer->viewer_status.get();
  EXPECT_TRUE(outbox_ready);
  viewer_stop->stop();
  ASSERT_TRUE(finished(session));
}

TEST_F(RemoteSession, FixedPasswordFromTheSettingsConnects) {
  write_fixed_passwords(R"([{"pw":"erster-fester","label":"A"},{"pw":"zweiter-fester","label":"B"}])");
  start_host("sitzung-pw");
  auto session = connect("zweiter-fester");
  ASSERT_TRUE(eventually([&] { return viewer->viewer_connected.load(); })) << viewer->viewer_status.get();
  EXPECT_EQ(host->session_code.get(), viewer->session_code.get());
}

// A value sealed under another device identity does not open here: typing its hex text gets no one in.
TEST_F(RemoteSession, ForeignSealedFixedPasswordIsNoCandidate) {
  auto other_key = partners_key_for(std::string(64, 'e'));
  ASSERT_TRUE(other_key);
  std::string foreign = seal_secret_under(*other_key, "von-drueben").value();
  write_fixed_passwords(R"([{"label":"fremd","pw":")" + foreign + R"("}])");
  start_host("sitzung-pw");
  for (const std::string& attempt : {foreign, std::string("von-drueben")}) {
    auto session = connect(attempt);
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(viewer->viewer_status.get(), "Fehler: Passwort falsch");
  }
}

TEST_F(RemoteSession, WrongPasswordIsRefusedOnBothSides) {
  start_host("sitzung-pw");
  auto session = connect("falsch");
  ASSERT_TRUE(finished(session));
  EXPECT_EQ(viewer->viewer_status.get(), "Fehler: Passwort falsch");
  EXPECT_EQ(session_line(), "Sitzung beendet: falsches Passwort");
  EXPECT_FALSE(viewer->viewer_connected.load());
}

TEST_F(RemoteSession, EmptySessionPasswordRefusesEveryProof) {
  start_host("");
  for (std::string attempt : {"", "sitzung-pw"}) {
    SCOPED_TRACE(attempt);
    auto session = connect(attempt);
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(viewer->viewer_status.get(), "Fehler: Passwort falsch");
    EXPECT_EQ(session_line(), "Sitzung beendet: falsches Passwort");
  }
}

TEST_F(RemoteSession, ProofOfThirtyFourBytesIsRefusedEvenWhenItsStartIsRight) {
  start_host("sitzung-pw");
  RawPeer peer(relay.url());
  RawViewerKeys keys;
  ASSERT_TRUE(exchange_hellos(peer, host_id, keys));
  Bytes proof = keys.proof_frame("sitzung-pw");
  proof.push_back(0);
  peer.send_binary(proof);
  auto answer = peer.next_binary();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, refused_frame());
  EXPECT_TRUE(eventually([&] { return session_line() == "Sitzung beendet: falsches Passwort"; })) << session_line();
}

// ---- access requests ----

TEST_F(RemoteSession, AllowedAccessRequestConnectsWithTheCodeOnBothSides) {
  start_host();
  auto session = connect(std::nullopt);
  ASSERT_TRUE(eventually([&] { return host->pending_request.get().has_value(); }));
  const AccessRequest request = *host->pending_request.get();
  EXPECT_EQ(request.device_name, "Buero-Laptop");
  EXPECT_EQ(session_line(), "Verbindungsanfrage - bitte bestaetigen");
  ASSERT_TRUE(eventually([&] { return viewer->viewer_status.get().starts_with("Warte"); }));
  EXPECT_EQ(viewer->viewer_status.get(), "Warte auf Bestaetigung ... (Code " + request.code + ")");
  EXPECT_EQ(viewer->session_code.get(), request.code);

  host->request_answer.store(1);
  ASSERT_TRUE(eventually([&] { return viewer->viewer_connected.load(); })) << viewer->viewer_status.get();
  EXPECT_EQ(host->session_code.get(), request.code);
  EXPECT_FALSE(host->pending_request.get().has_value());
  EXPECT_EQ(host->request_answer.load(), 0);
}

TEST_F(RemoteSession, RefusedAndUnansweredRequestsEndOnBothSides) {
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* host_line;
  };
  const Case cases[] = {
      {"refused", [&] { host->request_answer.store(2); }, "Sitzung beendet: Anfrage abgelehnt"},
      {"unanswered", [&] { clock.advance(61s); }, "Sitzung beendet: Anfrage wurde nicht beantwortet"},
  };
  start_host();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = connect(std::nullopt);
    ASSERT_TRUE(eventually([&] { return host->pending_request.get().has_value(); }));
    std::this_thread::sleep_for(300ms);  // a tick passes without a decision
    EXPECT_TRUE(host->pending_request.get().has_value());
    c.act();
    ASSERT_TRUE(finished(session));
    EXPECT_EQ(viewer->viewer_status.get(), "Fehler: Anfrage abgelehnt oder nicht beantwortet");
    EXPECT_EQ(session_line(), c.host_line);
    EXPECT_FALSE(host->pending_request.get().has_value());
  }
}

TEST_F(RemoteSession, AutoconfirmAllowsWithoutAnAnswer) {
  env_.set("TN_AUTOCONFIRM", "");
  start_host();
  auto session = connect(std::nullopt);
  ASSERT_TRUE(eventually([&] { return viewer->viewer_connected.load(); })) << viewer->viewer_status.get();
  EXPECT_EQ(host->request_answer.load(), 0);
}

TEST_F(RemoteSession, RequestNamesAreCleaned) {
  struct Case {
    std::string sent;
    std::string shown;
  };
  const Case cases[] = {
      {"", "Unbekanntes Geraet"},
      {"\x01\x02\x7f", "Unbekanntes Geraet"},
      {"  Buero\x01-PC  ", "Buero-PC"},
      {"Annas PC (Buero)!\xE2\x80\xAE", "Annas PC (Buero)!"},
      {std::string(49, 'n'), std::string(48, 'n')},
  };
  start_host();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    viewer->device_name.set(c.sent);
    auto session = connect(std::nullopt);
    ASSERT_TRUE(eventually([&] { return host->pending_request.get().has_value(); }));
    EXPECT_EQ(host->pending_request.get()->device_name, c.shown);
    host->request_answer.store(2);
    ASSERT_TRUE(finished(session));
  }
}

TEST_F(RemoteSession, ViewerLeavingDuringARequestClearsIt) {
  start_host();
  auto session = connect(std::nullopt);
  ASSERT_TRUE(eventually([&] { return host->pending_request.get().has_value(); }));
  viewer_stop->stop();
  ASSERT_TRUE(finished(session));
  EXPECT_TRUE(eventually([&] { return session_line() == "Keine aktive Sitzung"; })) << session_line();
  EXPECT_FALSE(host->pending_request.get().has_value());
  // A late "allow" must not let the next viewer in without its own request.
  host->request_answer.store(1);
  auto next = connect("falsch");
  ASSERT_TRUE(finished(next));
  EXPECT_EQ(viewer->viewer_status.get(), "Fehler: Passwort falsch");
}

// ---- relay answers ----

TEST_F(RemoteSession, OfflineAndBusyHostsEndTheViewer) {
  auto offline = connect("x", "123456789");
  ASSERT_TRUE(finished(offline));
  EXPECT_EQ(viewer->viewer_status.get(), "Fehler: ID ist nicht online");

  start_host();
  RawPeer first(relay.url());
  first.send_text(connect_text(host_id));
  ASSERT_TRUE(first.next_text("paired"));
  auto busy = connect("sitzung-pw");
  ASSERT_TRUE(finished(busy));
  EXPECT_EQ(viewer->viewer_status.get(), "Fehler: Host hat bereits eine Sitzung");
}

TEST_F(RemoteSession, ViewerLeavingEndsTheHostSession) {
  start_host();
  RawPeer peer(relay.url());
  RawViewerKeys keys;
  ASSERT_TRUE(exchange_hellos(peer, host_id, keys));
  peer.send_binary(keys.proof_frame("sitzung-pw"));
  ASSERT_EQ(peer.next_binary(), accepted_frame());
  ASSERT_TRUE(eventually([&] { return session_line() == "Verbunden - Bildschirm wird geteilt"; }));
  peer.close();
  EXPECT_TRUE(eventually([&] { return session_line() == "Keine aktive Sitzung"; })) << session_line();
  EXPECT_EQ(host_phase(), std::nullopt);
}

// ---- bad frames ----

TEST_F(RemoteSession, ShortHelloEndsTheAttemptWithoutAnAnswer) {
  start_host();
  RawPeer peer(relay.url());
  peer.send_text(connect_text(host_id));
  ASSERT_TRUE(peer.next_text("paired"));
  peer.send_binary(Bytes(32, 1));  // tag 1 and 31 key bytes
  EXPECT_TRUE(eventually([&] { return session_line() == "Sitzung beendet: hello zu kurz"; })) << session_line();
  peer.send_binary(viewer_hello_frame(generate_key_pair().public_key));  // ignored until the next "incoming"
  EXPECT_EQ(peer.next(1s), std::nullopt);
}

TEST_F(RemoteSession, TamperedViewerFrameEndsTheHostSession) {
  start_host();
  RawPeer peer(relay.url());
  RawViewerKeys keys;
  ASSERT_TRUE(exchange_hellos(peer, host_id, keys));
  peer.send_binary(keys.proof_frame("sitzung-pw"));
  ASSERT_EQ(peer.next_binary(), accepted_frame());
  SessionCipher cipher(*keys.session_key, SessionRole::viewer);
  Bytes frame = cipher.seal(encode_wire_message(WireMessage{wire::SetSessionMode{1}}));
  peer.send_binary(frame);  // a good one first: the session takes it
  ASSERT_TRUE(eventually([&] { return session_line() == "Verbunden - Spielmodus (relative Maus)"; })) << session_line();
  Bytes tampered = cipher.seal(encode_wire_message(WireMessage{wire::SetSessionMode{0}}));
  tampered.back() ^= 0x01;
  peer.send_binary(tampered);
  EXPECT_TRUE(eventually([&] { return session_line() == "Sitzung beendet: Entschluesselung fehlgeschlagen"; }))
      << session_line();
  EXPECT_EQ(host_phase(), std::nullopt);
}

TEST_F(RemoteSession, SessionModeAndPingReachTheHost) {
  start_host();
  viewer->stats.with([](SessionStats& s) { s.rtt_ms = 123456; });
  auto session = connect("sitzung-pw");
  ASSERT_TRUE(eventually([&] { return viewer->viewer_connected.load(); }));
  viewer->send_to_session(WireMessage{wire::SetSessionMode{1}});
  EXPECT_TRUE(eventually([&] { return session_line() == "Verbunden - Spielmodus (relative Maus)"; })) << session_line();
  viewer->send_to_session(WireMessage{wire::SetSessionMode{0}});
  EXPECT_TRUE(eventually([&] { return session_line() == "Verbunden - Fernwartung"; })) << session_line();
  // The first ping leaves 2 s after acceptance; its pong gives a loopback round-trip time.
  EXPECT_TRUE(eventually([&] { return viewer->stats.get().rtt_ms < 1000; }, 10s));
}

// ---- direct path (the host loses it at once without a screen: its video thread ends the session's threads) ----

TEST_F(RemoteSession, NoDirectPathWhenSwitchedOff) {
  env_.set("TN_NOP2P", "");
  start_host();
  auto session = connect("sitzung-pw");
  ASSERT_TRUE(eventually([&] { return viewer->viewer_connected.load(); }));
  EXPECT_TRUE(eventually([&] { return capture_log().find("p2p aus: per TN_NOP2P abgeschaltet") != std::string::npos; }))
      << capture_log();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(session_line(), "Verbunden - Bildschirm wird geteilt");
  EXPECT_FALSE(viewer->direct_active.load());
  // Only the host writes the line: the viewer checks the switch itself and logs nothing.
  const std::string log = capture_log();
  EXPECT_EQ(log.find("p2p aus"), log.rfind("p2p aus"));
  EXPECT_EQ(log.find("Kandidaten"), std::string::npos);
}

// ---- a host played by hand, for what a real host never sends ----

class HandPlayedHost : public RemoteSession {
 protected:
  // Registers, waits for the viewer's proof and accepts it; returns the host's cipher.
  std::unique_ptr<SessionCipher> accept_viewer(RawPeer& peer) {
    peer.send_text(host_register_text(kHostIdentity, "Handhost"));
    auto registered = peer.next_text("registered");
    if (!registered) return nullptr;
    host_id = read_relay_text(registered->text_view()).id;
    session_ = connect("egal");
    if (!peer.next_text("incoming")) return nullptr;
    auto hello = peer.next_binary();
    auto viewer_public = hello ? read_viewer_hello(*hello) : std::nullopt;
    if (!viewer_public) return nullptr;
    KeyPair pair = generate_key_pair();
    HandshakeSalt salt = generate_salt();
    peer.send_binary(host_hello_frame(pair.public_key, salt));
    if (!peer.next_binary()) return nullptr;  // the proof; any proof will do here
    peer.send_binary(accepted_frame());
    auto key = derive_session_key(pair.secret, *viewer_public, salt);
    if (!key) return nullptr;
    session_key_ = *key;
    return std::make_unique<SessionCipher>(*key, SessionRole::host);
  }
  std::shared_future<void> session_;
  std::optional<SessionKey> session_key_;
};

TEST_F(HandPlayedHost, ViewerDropsBadHostFramesAndGoesOn) {
  RawPeer peer(relay.url());
  auto cipher = accept_viewer(peer);
  ASSERT_TRUE(cipher);
  ASSERT_TRUE(eventually([&] { return viewer->viewer_connected.load(); })) << viewer->viewer_status.get();
  auto screen = [](std::uint32_t side) { return encode_wire_message(WireMessage{wire::ScreenSize{side, side}}); };

  Bytes tampered = cipher->seal(screen(7));
  tampered[20] ^= 0x80;
  peer.send_binary(tampered);
  peer.send_binary(Bytes(tampered.begin(), tampered.begin() + 13));  // shorter than any frame
  SessionCipher wrong_direction(SessionKey{}, SessionRole::viewer);
  peer.send_binary(wrong_direction.seal(screen(8)));
  Bytes good = cipher->seal(screen(5));
  peer.send_binary(good);
  ASSERT_TRUE(eventually([&] { return viewer->remote_screen.get() == ScreenSize{5, 5}; }));
  peer.send_binary(good);  // replayed: counter not above the last
  peer.send_binary(cipher->seal(Bytes{0x27, 1, 2}));  // opens, but no such message
  peer.send_binary(cipher->seal(screen(6)));
  ASSERT_TRUE(eventually([&] { return viewer->remote_screen.get() == ScreenSize{6, 6}; }));
  EXPECT_TRUE(viewer->viewer_connected.load());
  EXPECT_EQ(viewer->viewer_status.get(), "Verbunden");
}

TEST_F(HandPlayedHost, SecondAcceptanceStartsNothingTwice) {
  RawPeer peer(relay.url());
  auto cipher = accept_viewer(peer);
  ASSERT_TRUE(cipher);
  ASSERT_TRUE(eventually([&] { return viewer->viewer_connected.load(); })) << viewer->viewer_status.get();
  std::this_thread::sleep_for(300ms);
  const std::size_t threads = entries_in("/proc/self/task");
  peer.send_binary(accepted_frame());
  std::this_thread::sleep_for(500ms);
  EXPECT_LE(entries_in("/proc/self/task"), threads);
  EXPECT_TRUE(viewer->viewer_connected.load());
  // The new outbox works: a message given to send_to_session reaches the host sealed.
  viewer->send_to_session(WireMessage{wire::SetSessionMode{1}});
  SessionCipher host_side_open = SessionCipher(*session_key_, SessionRole::host);
  bool seen = false;
  while (auto frame = peer.next_binary()) {
    auto plaintext = host_side_open.open(*frame);
    if (!plaintext) continue;
    auto message = decode_wire_message(*plaintext);
    if (message && message->is<wire::SetSessionMode>()) {
      seen = true;
      break;
    }
  }
  EXPECT_TRUE(seen);
}

TEST_F(HandPlayedHost, HostLeavingEndsTheViewer) {
  RawPeer peer(relay.url());
  ASSERT_TRUE(accept_viewer(peer));
  ASSERT_TRUE(eventually([&] { return viewer->viewer_connected.load(); })) << viewer->viewer_status.get();
  peer.close();
  ASSERT_TRUE(finished(session_));
  EXPECT_EQ(viewer->viewer_status.get(), "Fehler: Gegenstelle hat die Sitzung beendet");
  EXPECT_FALSE(viewer->viewer_connected.load());
}

// A newer session has put its own receiver into the slot: the ending older session leaves that one alone.
TEST_F(HandPlayedHost, EndingSessionTakesOnlyItsOwnFileReceiverOutOfTheSlot) {
  RawPeer peer(relay.url());
  ASSERT_TRUE(accept_viewer(peer));
  ASSERT_TRUE(eventually([&] { return viewer->file_sender.get() != nullptr; })) << viewer->viewer_status.get();
  auto newer = std::make_shared<FileReceiver>(viewer, [](WireMessage) {}, TransferSide::viewer);
  viewer->file_sender.set(newer);
  peer.close();
  ASSERT_TRUE(finished(session_));
  EXPECT_TRUE(viewer->file_sender.get() == newer);
  EXPECT_FALSE(newer->closed());
}

TEST_F(HandPlayedHost, SecondHostHelloOfAPairingIsIgnored) {
  RawPeer peer(relay.url());
  peer.send_text(host_register_text(kHostIdentity, "Handhost"));
  auto registered = peer.next_text("registered");
  ASSERT_TRUE(registered);
  host_id = read_relay_text(registered->text_view()).id;
  auto session = connect("egal");
  ASSERT_TRUE(peer.next_text("incoming"));
  auto hello = peer.next_binary();
  ASSERT_TRUE(hello);
  peer.send_binary(host_hello_frame(generate_key_pair().public_key, generate_salt()));
  ASSERT_TRUE(peer.next_binary());  // the proof
  ASSERT_TRUE(eventually([&] { return code_is_four_digits(viewer->session_code.get()); }));
  const std::string first_code = viewer->session_code.get();
  // Someone in between tries to swap the key: the viewer keeps the first one and sends no second proof.
  for (int i = 0; i < 5; ++i) peer.send_binary(host_hello_frame(generate_key_pair().public_key, generate_salt()));
  EXPECT_EQ(peer.next(1s), std::nullopt);
  EXPECT_EQ(viewer->session_code.get(), first_code);
}

// ---- resources ----


TEST_F(RemoteSession, NewIncomingEndsTheRunningSessionAndItsThreads) {
  start_host();
  {
    // Warms up what lives for the process (the runtimes' name resolver threads).
    auto first = connect("sitzung-pw");
    ASSERT_TRUE(eventually([&] { return viewer->viewer_connected.load(); }));
    viewer_stop->stop();
    ASSERT_TRUE(finished(first));
    ASSERT_TRUE(eventually([&] { return session_line() == "Keine aktive Sitzung"; })) << session_line();
  }
  std::size_t idle_threads = 0;
  ASSERT_TRUE(eventually([&] {
    idle_threads = entries_in("/proc/self/task");
    std::this_thread::sleep_for(200ms);
    return entries_in("/proc/self/task") == idle_threads;
  }));
  auto session = connect("sitzung-pw");
  ASSERT_TRUE(eventually([&] { return session_line() == "Verbunden - Bildschirm wird geteilt"; })) << session_line();
  ASSERT_TRUE(eventually([&] { return entries_in("/proc/self/task") > idle_threads; }));
  auto host_link = relay.host_connection(kHostIdentity);
  ASSERT_TRUE(host_link);
  relay.send_text(*host_link, R"({"t":"incoming"})");
  EXPECT_TRUE(eventually([&] { return session_line() == "Eingehende Verbindung - Authentifizierung..."; }))
      << session_line();
  EXPECT_EQ(host_phase(), HostSessionPhase::waiting_for_hello);
  // The ended session's pieces are gone: the viewer's frames no longer open on the host, so it sees no pong.
  viewer_stop->stop();
  ASSERT_TRUE(finished(session));
  EXPECT_TRUE(eventually([&] { return entries_in("/proc/self/task") <= idle_threads; }, 10s))
      << entries_in("/proc/self/task") << " threads, idle " << idle_threads;
}


TEST_F(RemoteSession, TwentyCyclesLeaveNoThreadsOrDescriptorsBehind) {
  start_host();
  auto one_cycle = [&] {
    auto session = connect("sitzung-pw");
    ASSERT_TRUE(eventually([&] { return viewer->viewer_connected.load(); })) << viewer->viewer_status.get();
    ASSERT_TRUE(eventually([&] { return session_line() == "Verbunden - Bildschirm wird geteilt"; }));
    viewer_stop->stop();
    ASSERT_TRUE(finished(session));
    ASSERT_TRUE(eventually([&] { return session_line() == "Keine aktive Sitzung"; })) << session_line();
  };
  one_cycle();  // warms up what lives for the process (loops, resolver, caches)
  const std::size_t threads = entries_in("/proc/self/task");
  const std::size_t descriptors = entries_in("/proc/self/fd");
  for (int i = 0; i < 20 && !HasFatalFailure(); ++i) one_cycle();
  EXPECT_TRUE(eventually([&] { return entries_in("/proc/self/task") <= threads; }))
      << entries_in("/proc/self/task") << " threads, before " << threads;
  EXPECT_TRUE(eventually([&] { return entries_in("/proc/self/fd") <= descriptors; }))
      << entries_in("/proc/self/fd") << " descriptors, before " << descriptors;
}

}  // namespace
}  // namespace wl::test
