/*
 * Builds a German text report on how the local network maps one UDP socket. nat_report opens a
 * single IPv4 socket and queries the STUN servers twice through it, one after the other. The first
 * pass reports each server's answer and round-trip time; the second collects the distinct public
 * endpoints from which verdict draws its conclusion. Both passes must share the socket, because
 * the comparison is about one local port seen from several destinations. p2p_selftest drives the
 * coroutine to its end on a private io_context.
 */
#include "p2p/nat_report.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>

#include "p2p/stun_probe.h"

namespace wl {
namespace {

using boost::asio::ip::udp;

// Width to which server names are padded so that the arrows line up; longer names are kept whole
// and shift their line.
constexpr std::size_t kServerColumn = 28;

std::string padded(const std::string& text) {
  if (text.size() >= kServerColumn) return text;
  return text + std::string(kServerColumn - text.size(), ' ');
}

// One address seen by at least two servers means one mapping per socket; a single answer proves nothing.
std::string verdict(std::size_t answers, const std::vector<udp::endpoint>& distinct) {
  // Must come first: with no answers the list is empty and distinct.front() below would be
  // undefined.
  if (answers == 0) return "NAT-Verhalten: nicht ermittelbar - keine Antwort im zweiten Durchlauf";
  // Two different endpoints already prove differing mappings, however many servers stayed silent.
  if (distinct.size() > 1) {
    return "NAT-Verhalten: symmetrisch (" + endpoint_list_text(distinct) + ") - direkter Weg unwahrscheinlich, Relay bleibt";
  }
  if (answers == 1) {
    return "NAT-Verhalten: nicht ermittelbar - nur ein STUN-Server antwortete im zweiten Durchlauf (" +
           endpoint_text(distinct.front()) + ")";
  }
  return "NAT-Verhalten: gleiche Aussenadresse fuer alle Ziele - Hole Punching moeglich";
}

}  // namespace

boost::asio::awaitable<std::string> nat_report() {
  std::string report;
  auto line = [&report](const std::string& text) { report += text + "\n"; };

  auto local = local_ip_address();
  line("lokale Adresse: " + (local ? local->to_string() : std::string("unbekannt")));

  udp::socket socket(co_await boost::asio::this_coro::executor);
  boost::system::error_code error;
  socket.open(udp::v4(), error);
  // Port 0 lets the system choose a free port, which then stays the same for both passes.
  if (!error) socket.bind(udp::endpoint(udp::v4(), 0), error);
  if (error) {
    line("kein UDP-Socket: " + error.message());
    co_return report;
  }
  auto bound = socket.local_endpoint(error);
  line("UDP-Port: " + std::to_string(error ? 0 : bound.port()));

  const auto servers = stun_servers();
  bool any_answer = false;
  for (const auto& server : servers) {
    const auto started = std::chrono::steady_clock::now();
    auto mapped = co_await stun_probe(socket, server);
    if (mapped) {
      any_answer = true;
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      line(padded(server) + " -> oeffentlich " + endpoint_text(*mapped) + " (" + std::to_string(ms.count()) + " ms)");
    } else {
      line(padded(server) + " -> " + mapped.error_text());
    }
  }
  // Without a single answer the second pass is skipped and the report ends without a verdict.
  if (!any_answer) {
    line("kein STUN erreichbar - direkter Weg nicht ermittelbar");
    co_return report;
  }

  std::size_t answers = 0;
  std::vector<udp::endpoint> distinct;
  for (const auto& server : servers) {
    auto mapped = co_await stun_probe(socket, server);
    // A server that fails in this pass gets no line of its own; it just does not count as an
    // answer.
    if (!mapped) continue;
    ++answers;
    // Address and port are compared together. Three servers reporting the same endpoint give
    // answers 3 and one entry; the same address with two ports gives two entries and the symmetric
    // verdict.
    if (std::find(distinct.begin(), distinct.end(), *mapped) == distinct.end()) distinct.push_back(*mapped);
  }
  line(verdict(answers, distinct));
  co_return report;
}

std::string p2p_selftest() {
  // Optional so that a failing constructor can be caught here while the context itself outlives
  // the try block.
  std::optional<boost::asio::io_context> runtime;
  try {
    runtime.emplace(1);
  } catch (const std::exception& e) {
    return std::string("keine Laufzeitumgebung: ") + e.what() + "\n";
  }
  std::string report;
  boost::asio::co_spawn(*runtime, nat_report(), [&report](std::exception_ptr failure, std::string text) {
    // Rethrown inside the handler, an exception from nat_report leaves through run() and reaches
    // the caller of p2p_selftest.
    if (failure) std::rethrow_exception(failure);
    report = std::move(text);
  });
  // Returns once the coroutine and its handler are done, so the report captured by reference is
  // filled before it is returned.
  runtime->run();
  return report;
}

}  // namespace wl
