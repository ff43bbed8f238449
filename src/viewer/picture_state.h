#pragma once
// The viewer's picture hand-over to the session window: a working picture goes into the shared slot
// with a rising sequence number.
#include "shared/host_state.h"

namespace wl {

// Copies the picture's bytes into the slot; its `seq` there is the next value of picture_seq.
void publish_picture(const Picture& working, SharedHostState& shared);

}  // namespace wl
