#include "support/soak/host_memory_soak.h"

#include <sys/types.h>

#include <optional>
#include <regex>
#include <thread>

#include "support/process/child_process.h"
#include "support/process/process_memory.h"
#include "support/relay/raw_relay_peer.h"
#include "support/relay/test_relay.h"

namespace wl::test {

namespace {

using namespace std::chrono_literals;

// The headless host prints its status line every 2 s; its last field is the session line.
const std::regex kTamperedEnd(R"(\| Sitzung beendet: Entschluesselung fehlgeschlagen$)");
const std::regex kViewerLeft(R"(\| Keine aktive Sitzung$)");
constexpr auto kStepTimeout = 60s;

Status with_host_tail(const SoakHost& host, const std::string& what) {
  const auto lines = host.process->lines();
  std::string tail;
  for (std::size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i) tail += " / " + lines[i];
  return fail(what + "; Host zuletzt:" + tail);
}

Status wait_for_host_line(const SoakHost& host, const std::regex& line, const std::string& what) {
  if (host.process->wait_for_line(line, kStepTimeout)) return {};
  return with_host_tail(host, "keine Zeile \"" + what + "\"");
}

std::size_t disconnections(const std::vector<RelayRecord>& records) {
  std::size_t count = 0;
  for (const auto& record : records) count += record.kind == RelayRecord::Kind::Disconnected;
  return count;
}

// A viewer that passes the handshake, takes pictures and then sends a frame whose tag does not match.
Status tampered_session(const SoakHost& host, std::uint32_t pictures) {
  RawRelayPeer peer(host.relay->url());
  if (!peer.ok()) return fail("Relay: " + peer.error());
  RawViewerKeys keys;
  if (!exchange_hellos(peer, host.id, keys)) return with_host_tail(host, "kein host hello");
  if (!peer.send_binary(keys.proof_frame(host.password)) || peer.next_binary() != accepted_frame())
    return with_host_tail(host, "Passwort nicht angenommen");
  SessionCipher cipher(*keys.session_key, SessionRole::viewer);
  if (!peer.send_binary(cipher.seal(encode_wire_message(WireMessage{wire::H264Allowed{true}}))))
    return fail("H264Allowed nicht gesendet");
  for (std::uint32_t taken = 0; taken < pictures; ++taken)
    if (!peer.next_binary()) return with_host_tail(host, "nach " + std::to_string(taken) + " Bildern keine mehr");
  Bytes tampered = cipher.seal(encode_wire_message(WireMessage{wire::SetSessionMode{0}}));
  tampered.back() ^= 0x01;
  if (!peer.send_binary(std::move(tampered))) return fail("Manipulierter Frame nicht gesendet");
  if (Status ended = wait_for_host_line(host, kTamperedEnd, "Entschluesselung fehlgeschlagen"); !ended) return ended;
  // The relay must have let go of the pairing before the next viewer asks for the host.
  std::size_t before = 0;
  host.relay->wait_for([&](const auto& records) { return before = disconnections(records), true; }, 0ms);
  peer.close();
  if (!host.relay->wait_for([&](const auto& records) { return disconnections(records) > before; }, kStepTimeout))
    return fail("Relay hat das Ende des Viewers nicht gesehen");
  return {};
}

// The program's own console viewer: connects, takes its pictures and leaves.
Status honest_session(const SoakHost& host, std::uint32_t pictures) {
  ChildProcess viewer({host.wendloop_binary, "--connect", host.id, host.password, std::to_string(pictures)},
                      host.viewer_environment);
  const std::optional<int> code = viewer.wait_exit(2 * kStepTimeout);
  if (code != 0) {
    const auto lines = viewer.lines();
    return with_host_tail(host, "--connect endete mit " + (code ? std::to_string(*code) : "nichts") + ": " +
                                    (lines.empty() ? std::string("(keine Ausgabe)") : lines.back()));
  }
  return wait_for_host_line(host, kViewerLeft, "Keine aktive Sitzung");
}

// The host may print its line between setting the session line and letting go of the session's memory; the
// following line comes two seconds later, when the session is surely gone.
Result<std::uint64_t> resident_after_session(const SoakHost& host) {
  const std::size_t seen = host.process->lines().size();
  const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
  while (host.process->lines().size() <= seen) {
    if (std::chrono::steady_clock::now() > deadline) return with_host_tail(host, "keine Statuszeile mehr").error();
    std::this_thread::sleep_for(20ms);
  }
  if (auto kib = resident_kib(host.process->pid())) return *kib;
  return fail("VmRSS des Hosts nicht lesbar");
}

}  // namespace

Result<SoakFigures> run_host_memory_soak(const SoakHost& host, const SoakLength& length) {
  SoakFigures figures;
  for (std::uint32_t session = 1; session <= length.sessions; ++session) {
    const bool tampered = session % 2 == 1;
    Status done = tampered ? tampered_session(host, length.tampered_pictures)
                           : honest_session(host, length.honest_pictures);
    if (!done)
      return fail("Sitzung " + std::to_string(session) + (tampered ? " (manipuliert)" : " (ehrlich)") + ": " +
                  done.error_text());
    if (session != 1 && session != length.sessions) continue;
    Result<std::uint64_t> kib = resident_after_session(host);
    if (!kib) return kib.error();
    (session == 1 ? figures.rss_after_first_kib : figures.rss_after_last_kib) = *kib;
    figures.sessions = session;
  }
  return figures;
}

}  // namespace wl::test
