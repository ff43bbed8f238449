#pragma once
// What host session start hands to the pieces it starts for an accepted session, and the calls it makes
// into them. The control loop and the video thread live in their own files;
// until one of them exists, session_standins.cpp holds a small stand-in behind the same call (replace the
// stand-in when the real body lands).
#include <cstdint>

#include "base/result.h"
#include "base/text.h"
#include "hostside/capture_rect.h"
#include "hostside/input_queue.h"
#include "hostside/session_cells.h"
#include "net/async_queue.h"
#include "shared/host_state.h"

namespace wl {

// Sending end of the session's unbounded queue of encoded wire messages (one WireMessage per buffer).
// Only the send pump reads it; push() fails once the pump has ended.
using HostOutbox = QueueSender<Bytes>;
using HostOutboxReceiver = QueueReceiver<Bytes>;

// Body of the session's control thread: acts on the viewer's input messages until the stop flag is set
// or the input queue is closed.
void host_control_loop(InputQueueReceiver input_queue, SharedCaptureRect capture_rect, HostOutbox host_outbox,
                       SharedSessionCells cells, SharedHost shared);

// Body of the session's video thread: starts the capture thread, encodes and queues pictures until the
// stop flag is set; sets the stop flag itself when it ends.
void host_video_thread(SharedSessionCells cells, HostOutbox host_outbox, SharedCaptureRect capture_rect,
                       SharedHost shared);

}  // namespace wl
