/*
 * Runs the start of a direct path for either side: discover the own candidates, log them, send
 * them to the peer and spawn the two loops. Discovery comes first because it uses the same socket
 * as the receive loop, and two readers would take each other's datagrams. The loops hold their own
 * DirectPathPtr, so the path outlives the task that started them.
 */
#include "p2p/candidate_tasks.h"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "datafiles/folders.h"
#include "p2p/stun_probe.h"
#include "wire/wire_message.h"

namespace wl {
namespace {

// An exception escaping a task body ends the process, as for every other thread and task.
void end_process_on_failure(std::exception_ptr failure) {
  // Called as the completion of each spawned loop; a null pointer means that the loop ended
  // normally.
  if (failure) std::terminate();
}

void log_own_candidates(const std::vector<std::string>& candidates) {
  append_capture_log("p2p eigene Kandidaten: " + quoted_list_text(candidates));
}

}  // namespace

// `rtt_ms` is used only for the direct text; the relay text carries no time.
void set_direct_status(SharedHostState& shared, bool direct, std::uint32_t rtt_ms) {
  shared.direct_active = direct;
  shared.session_status.set(direct ? "Verbunden - direkter Weg (" + std::to_string(rtt_ms) + " ms)"
                                   : std::string("Verbunden - ueber Relay"));
}

// An empty list gives []. Quotes inside a text are not escaped, so the result is for log lines and
// not for a parser.
std::string quoted_list_text(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + texts[i] + "\"";
  }
  return out + "]";
}

boost::asio::awaitable<void> host_candidate_task(DirectPathPtr path, HostOutboxPush push_to_outbox, SharedHost shared) {
  auto candidates = co_await discover_candidates(*path->socket);
  log_own_candidates(candidates);
  // Moves the list out, so it has to be logged before this.
  push_to_outbox(encode_wire_message(WireMessage{wire::Candidates{0, std::move(candidates)}}));
  auto executor = co_await boost::asio::this_coro::executor;
  // The sink holds its own copy of `shared`, which keeps the host state alive as long as the probe
  // loop may report.
  DirectStatusSink status = [shared](bool direct, std::uint32_t rtt_ms) { set_direct_status(*shared, direct, rtt_ms); };
  boost::asio::co_spawn(executor, direct_probe_loop(path, shared, SessionRole::host, std::move(status)),
                        end_process_on_failure);
  // Without a hand-over the loop still answers probes and measures the round trip, which the host
  // needs to find the path.
  boost::asio::co_spawn(executor, direct_receive_loop(path, std::nullopt), end_process_on_failure);
}

boost::asio::awaitable<void> viewer_candidate_task(DirectPathPtr path, ViewerHandOver viewer) {
  auto candidates = co_await discover_candidates(*path->socket);
  log_own_candidates(candidates);
  viewer.shared->send_to_session(WireMessage{wire::Candidates{0, std::move(candidates)}});
  auto executor = co_await boost::asio::this_coro::executor;
  // viewer.shared is copied here, before the next spawn moves `viewer` away.
  boost::asio::co_spawn(executor, direct_probe_loop(path, viewer.shared, SessionRole::viewer), end_process_on_failure);
  boost::asio::co_spawn(executor, direct_receive_loop(path, std::move(viewer)), end_process_on_failure);
}

}  // namespace wl
