// The version text alone in this file: a build that links its own definition instead (a newer
// program for the update tests) keeps everything else the same.
#include "base/build_settings.h"

namespace wl::build {
extern const char version[] = WENDLOOP_VERSION_TEXT;
}  // namespace wl::build
