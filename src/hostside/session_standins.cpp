// Stand-ins for pieces of a host session that live in their own files. Each one is replaced (and its
// definition here removed) when the real body lands; they keep a session working end to end meanwhile.
#include <chrono>
#include <thread>

#include "hostside/session_threads.h"
#include "wire/wire_message.h"

namespace wl {

namespace {
constexpr auto kStandInWait = std::chrono::milliseconds(40);
}

// Drops the viewer's input until the session stops.
void host_control_loop(InputQueueReceiver input_queue, SharedCaptureRect, HostOutbox, SharedSessionCells cells,
                       SharedHost) {
  while (!cells->stop_flag.load() && !input_queue.closed()) (void)input_queue.pop_for(kStandInWait);
}

// Announces the picture size once and then waits for the end of the session.
void host_video_thread(SharedSessionCells cells, HostOutbox host_outbox, SharedCaptureRect capture_rect, SharedHost) {
  const CaptureRect rect = capture_rect->get();
  bool open = host_outbox.push(encode_wire_message(WireMessage{wire::ScreenSize{rect.width, rect.height}}));
  while (open && !cells->stop_flag.load()) std::this_thread::sleep_for(kStandInWait);
  cells->stop_flag.store(true);
}

}  // namespace wl
