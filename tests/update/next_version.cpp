// The version of the newer program the update tests install: the same libraries as wendloop,
// linked with this definition in place of the build's own.
#include "base/build_settings.h"

namespace wl::build {
extern const char version[] = "0.30.0";
}  // namespace wl::build
