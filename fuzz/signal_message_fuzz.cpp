// Any text frame from the meeting server through the bounded reader into the dispatch: no crash,
// at most one event per message, and only the three ending types end the participation.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "meetsig/signal_dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = wl::parse_bounded_json(text);
  if (!message) return 0;
  wl::MeetEventQueue events;
  wl::Guarded<wl::Zustand> state;
  bool over = wl::dispatch_signal_message(*message, events, state);
  auto first = events.try_receive();
  if (events.try_receive()) std::abort();
  if (over) {
    if (!first || (first->index() != 21 && first->index() != 22 && first->index() != 23)) std::abort();
  }
  if (first) (void)wl::debug_text(*first);
  (void)wl::debug_text(state.get());
  (void)wl::encode_signal_message(*message);
  return 0;
}
