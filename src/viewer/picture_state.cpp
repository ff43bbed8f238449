/*
 * Publishes a copy, so later tiles can change the working picture without touching the published
 * one.
 */
#include "viewer/picture_state.h"

namespace wl {

void publish_picture(const Picture& working, SharedHostState& shared) {
  Picture copy{working.rgba, 0, working.width, working.height};
  copy.seq = shared.picture_seq.fetch_add(1) + 1;
  shared.latest_picture.set(std::move(copy));
}

}  // namespace wl
