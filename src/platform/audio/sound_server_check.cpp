/*
 * Opens a short-lived PulseAudio connection, asks the server for its default sink and source, and
 * reduces the outcome to one state. The caller's thread drives the loop itself, first until the
 * connection settles, then until the reply has filled a local answer. A refused connection or a
 * wait that runs out counts as unreachable.
 */
#include "platform/audio/sound_server_check.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

#include <chrono>
#include <thread>

namespace wl::platform {
namespace {

constexpr auto answer_limit = std::chrono::seconds(3);

struct ServerAnswer {
  bool done = false;
  bool has_sink = false;
  bool has_source = false;
};

void on_server_info(pa_context*, const pa_server_info* info, void* user) {
  auto* answer = static_cast<ServerAnswer*>(user);
  // Set before the null check: a failed query also ends the wait, and with both flags still false
  // it counts as NoDefaultDevices.
  answer->done = true;
  if (!info) return;
  answer->has_sink = info->default_sink_name && *info->default_sink_name;
  answer->has_source = info->default_source_name && *info->default_source_name;
}

// Runs the loop until `done` says so or the time is up.
template <class Done>
bool run_until(pa_mainloop* loop, Done done) {
  // Each call gets its own limit, so connecting and asking can together take about six seconds.
  const auto deadline = std::chrono::steady_clock::now() + answer_limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The call does not block, so the deadline is checked on each turn; the short sleep keeps the
    // loop from spinning.
    if (pa_mainloop_iterate(loop, 0, nullptr) < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

SoundServerState ask_server(pa_mainloop* loop, pa_context* context) {
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return SoundServerState::Unreachable;
  const bool settled = run_until(loop, [context] {
    const pa_context_state_t state = pa_context_get_state(context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled || pa_context_get_state(context) != PA_CONTEXT_READY) return SoundServerState::Unreachable;
  ServerAnswer answer;
  pa_operation* operation = pa_context_get_server_info(context, on_server_info, &answer);
  if (!operation) return SoundServerState::Unreachable;
  const bool answered = run_until(loop, [&answer] { return answer.done; });
  // The pending callback points at the local answer, so it must be cancelled before this function
  // returns.
  if (!answered) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  if (!answered) return SoundServerState::Unreachable;
  return answer.has_sink && answer.has_source ? SoundServerState::Ready : SoundServerState::NoDefaultDevices;
}

}  // namespace

SoundServerState sound_server_state() {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return SoundServerState::Unreachable;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Wendloop");
  SoundServerState state = SoundServerState::Unreachable;
  if (context) {
    state = ask_server(loop, context);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
  pa_mainloop_free(loop);
  return state;
}

}  // namespace wl::platform
