/*
 * Keeps the host registered at the relay: it connects, registers, serves the link until it ends,
 * publishes why it ended, waits and starts again. While a link is up, a reading task and a ticker
 * feed one channel, and the main loop takes events from it one by one, turning them into state
 * changes or calls on the session handler. A step that has to end the link returns a LinkEnd,
 * which travels up to run(), where the next move is chosen.
 */
#include "hostside/relay_loop.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <optional>

#include "base/env.h"
#include "datafiles/device_name.h"
#include "hostside/internet_probe.h"
#include "net/relay_text.h"
#include "platform/system/desktop.h"
#include "texts/texts.h"

namespace wl {
namespace {

namespace asio = boost::asio;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::seconds;
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

constexpr std::uint64_t default_retry_sek = 3;
constexpr std::uint64_t default_ping_sek = 15;
constexpr std::uint64_t default_still_sek = 40;

constexpr const char* relay_silent_error = "Relay antwortet nicht mehr";
constexpr const char* replaced_error = "an anderer Stelle neu registriert";
constexpr const char* service_hosts_status = "Der Dienst betreibt den Host - auch am Anmeldebildschirm";
constexpr const char* no_session_status = "Keine aktive Sitzung";

enum RelayStateValue : std::uint8_t { relay_connecting = 0, relay_registered = 1, relay_offline = 2 };

// Why a link ended; `error` is empty for a normal end (close message or end of the stream).
struct LinkEnd {
  bool normal = false;
  std::string error;
  // Judged by the text alone, so replaced_error must keep these words; otherwise run() would treat
  // a replacement as an ordinary loss and skip the watch for the service.
  bool replaced() const { return error.find("neu registriert") != std::string::npos; }
};

LinkEnd ended_normally() { return {true, {}}; }
LinkEnd ended_with(std::string error) { return {false, std::move(error)}; }

// The main loop waits on one channel fed by the reading task and the ticker, so a message is never
// lost to a wait that lost a race.
struct LinkEvent {
  // When this is true, `received` is only a default value and must not be read.
  bool tick = false;
  RelayReceived received;
};
using LinkEvents = asio::experimental::channel<void(boost::system::error_code, LinkEvent)>;

// Each event must be accepted by the channel before the next read starts, so a busy main loop
// slows the reading instead of piling up messages. The end or failure of the stream is itself
// passed on as the last event.
asio::awaitable<void> read_link(std::shared_ptr<RelayStream> stream, std::shared_ptr<LinkEvents> events) {
  for (;;) {
    LinkEvent event;
    event.received = co_await stream->read();
    bool last = event.received.kind != RelayReceived::Kind::Message;
    // A named value, not a temporary, crosses the co_await: g++ 12 may destroy such temporaries twice.
    boost::system::error_code ec;
    co_await events->async_send(boost::system::error_code{}, std::move(event),
                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec || last) co_return;
  }
}

// A tick that finds the loop busy is dropped; the loop then ticks by itself once one is overdue.
asio::awaitable<void> tick_link(std::shared_ptr<LinkEvents> events, std::chrono::milliseconds period) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = SteadyClock::now();
  while (events->is_open()) {
    // Counting from the previous due time instead of from now avoids drift: with a period of 200
    // ms the ticks stay due at 200, 400 and 600 ms even if one wakes late.
    next += period;
    timer.expires_at(next);
    co_await timer.async_wait(as_result);
    if (!events->is_open()) break;
    events->try_send(boost::system::error_code{}, LinkEvent{true, {}});
  }
}

// Holds what outlasts a single link (identity, shared state, session handler) together with the
// clocks of the current one, which serve() sets anew each time.
class HostRelayLoop {
 public:
  HostRelayLoop(std::string identity, SharedHost state, bool as_agent, std::unique_ptr<HostSessionEvents> session,
                HostLoopTiming timing)
      : identity_(std::move(identity)),
        state_(std::move(state)),
        as_agent_(as_agent),
        session_(std::move(session)),
        timing_(timing) {}

  // The only way out is a replacement outside the agent followed by a running service. If no
  // service shows up, the next attempt starts without the retry pause, since the watch has already
  // waited. A replaced agent retries like after any other end.
  asio::awaitable<void> run() {
    for (;;) {
      LinkEnd end = co_await attempt();
      co_await report_end(end);
      if (end.replaced() && !as_agent_) {
        if (co_await service_took_over()) {
          state_->set_host_status(service_hosts_status);
          co_return;
        }
        continue;
      }
      co_await sleep(seconds(env_positive_int("TN_RETRY_SEK", default_retry_sek)));
    }
  }

 private:
  // Steps A to D: connect, register, and serve the link until it ends.
  asio::awaitable<LinkEnd> attempt() {
    state_->relay_state = relay_connecting;
    state_->set_host_status(tr("net.connecting"));
    auto stream = co_await connect_relay(state_->relay_url);
    if (!stream) co_return ended_with(stream.error_text());
    auto executor = co_await asio::this_coro::executor;
    RelayLink link = RelayLink::open(*stream, executor);
    LinkEnd end = co_await serve(link, executor);
    // The session has to end before finish() releases the link, because it may still hold that
    // link's outbox. A failed connect never gets here, so the session hears nothing of it.
    session_->link_ended();
    link.finish(end.normal);
    co_return end;
  }

  asio::awaitable<LinkEnd> serve(RelayLink& link, const asio::any_io_executor& executor) {
    std::string name = sanitize_device_name(state_->device_name.get());
    // Queued before the reader and ticker start, so nothing the session sends can come ahead of
    // the registration.
    if (auto queued = link.outbox().send_text(host_register_text(identity_, name)); !queued) {
      co_return ended_with(queued.error_text());
    }
    // Both clocks start afresh, otherwise the times of an earlier link would make this one look
    // silent at once.
    last_heard_ = last_ping_ = SteadyClock::now();
    ping_every_ = seconds(env_positive_int("TN_PING_SEK", default_ping_sek));
    silent_after_ = seconds(env_positive_int("TN_STILL_SEK", default_still_sek));

    // Shared ownership matters because both tasks can still be running when serve() returns.
    // Closing the channel makes later sends fail and lets the ticker leave at its next wake.
    auto events = std::make_shared<LinkEvents>(executor, 1);
    asio::co_spawn(executor, read_link(link.reading_half(), events), end_process_on_task_failure);
    asio::co_spawn(executor, tick_link(events, timing_.tick), end_process_on_task_failure);
    LinkEnd end = co_await main_loop(link, *events);
    events->close();
    co_return end;
  }

  // Step C.
  asio::awaitable<LinkEnd> main_loop(RelayLink& link, LinkEvents& events) {
    auto next_tick = SteadyClock::now() + timing_.tick;
    for (;;) {
      boost::system::error_code ec;
      LinkEvent event = co_await events.async_receive(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return ended_with(ec.message());
      auto now = SteadyClock::now();
      // Control frames do not come through the channel, so their time is fetched here; they too
      // prove that the relay is alive.
      last_heard_ = std::max(last_heard_, link.last_control_frame());
      if (!event.tick) {
        if (auto end = on_received(event.received, link.outbox())) co_return *end;
        // Steady traffic can crowd out the ticker, so a message that comes a full period late runs
        // the tick as well. With a 200 ms period and a tick due at 1000 ms, a message at 1100 ms
        // goes back to waiting, while one at 1250 ms falls through.
        if (now < next_tick + timing_.tick) continue;  // no tick overdue
      }
      next_tick = now + timing_.tick;
      if (auto end = on_tick(now, link.outbox())) co_return *end;
    }
  }

  std::optional<LinkEnd> on_tick(SteadyClock::time_point now, const RelayOutbox& outbox) {
    // With the default times, a link that stays silent after registering is pinged after about 15
    // and 30 s and given up just past 40 s.
    if (now - last_heard_ > silent_after_) return ended_with(relay_silent_error);
    if (now - last_ping_ > ping_every_) {
      last_ping_ = now;
      if (!outbox.send_ping()) return ended_with(relay_line_broken);
    }
    session_->tick(outbox);
    return std::nullopt;
  }

  std::optional<LinkEnd> on_received(const RelayReceived& received, const RelayOutbox& outbox) {
    switch (received.kind) {
      case RelayReceived::Kind::End:
        return ended_normally();
      case RelayReceived::Kind::Failed:
        return ended_with(received.error);
      case RelayReceived::Kind::Message:
        break;
    }
    // Any message counts as a sign of life, even a text whose type is not handled below.
    last_heard_ = SteadyClock::now();
    if (received.message.kind == RelayMessageKind::Binary) {
      session_->binary_message(received.message.payload, outbox);
      return std::nullopt;
    }
    return on_text(read_relay_text(received.message.text_view()), outbox);
  }

  // Step D.
  std::optional<LinkEnd> on_text(const RelayText& text, const RelayOutbox& outbox) {
    // Only "replaced" ends the link. An "error" is merely shown as status, and unknown types are
    // ignored.
    if (text.type == "registered") {
      state_->own_id.set(text.id);
      state_->relay_state = relay_registered;
      state_->set_host_status(tr("net.ready_wait"));
    } else if (text.type == "incoming") {
      session_->viewer_announced(outbox);
    } else if (text.type == "peer_gone") {
      session_->peer_gone(outbox);
    } else if (text.type == "replaced") {
      return ended_with(replaced_error);
    } else if (text.type == "error") {
      state_->set_host_status("Relay meldet: " + text.msg);
    }
    return std::nullopt;
  }

  // Steps E.2 and E.3.
  asio::awaitable<void> report_end(const LinkEnd& end) {
    if (end.normal) {
      state_->set_host_status(tr("net.closed"));
    } else if (end.replaced()) {
      state_->set_host_status("Relay-Fehler: " + end.error);
    } else {
      // Only an unexplained loss is worth probing: after a normal end or a replacement the relay
      // has evidently been reached.
      std::vector<std::string> targets = internet_probe_targets();
      bool online = co_await internet_reachable(std::move(targets), timing_.probe_timeout);
      state_->set_host_status(tr(online ? "net.no_relay" : "net.no_internet"));
    }
    // Done after every kind of end, a failed connect included, so an ID that is no longer
    // registered does not stay on show.
    state_->relay_state = relay_offline;
    state_->own_id.set({});
    state_->session_status.set(no_session_status);
  }

  // Waits before each check, so the defaults look 12 times at 5 s intervals and give up after
  // about 60 s.
  asio::awaitable<bool> service_took_over() {
    for (int round = 0; round < timing_.service_watch_rounds; ++round) {
      co_await sleep(timing_.service_watch_round);
      if (platform::service_is_running()) co_return true;
    }
    co_return false;
  }

  static asio::awaitable<void> sleep(SteadyClock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(as_result);
  }

  std::string identity_;
  SharedHost state_;
  bool as_agent_;
  std::unique_ptr<HostSessionEvents> session_;
  HostLoopTiming timing_;
  SteadyClock::time_point last_heard_{};
  SteadyClock::time_point last_ping_{};
  SteadyClock::duration ping_every_{};
  SteadyClock::duration silent_after_{};
};

}  // namespace

asio::awaitable<void> host_session_task(std::string identity, SharedHost state, bool as_agent,
                                        std::unique_ptr<HostSessionEvents> session, HostLoopTiming timing) {
  // The loop object lives in this coroutine's frame, which keeps its members valid while run() is
  // suspended.
  HostRelayLoop loop(std::move(identity), std::move(state), as_agent, std::move(session), timing);
  co_await loop.run();
}

}  // namespace wl
