#include "platform/system/allocator.h"

#include <malloc.h>

namespace wl::platform {

namespace {

// glibc's default is eight arenas per core. Once the first freed picture buffer has raised its dynamic mmap
// threshold, picture-sized buffers come from the arena of the session thread that asked, and what is freed
// there stays. The pipeline's threads allocate rarely (about a thousand calls a second), so two arenas cost
// nothing measurable. A fixed mmap threshold would keep pictures out of the arenas too, but maps and faults in
// every picture buffer anew (about 14 % more host CPU for a changing 1080p screen).
constexpr int kArenaLimit = 2;

}  // namespace

void limit_allocator_arenas() { mallopt(M_ARENA_MAX, kArenaLimit); }

void release_free_memory() { malloc_trim(0); }

}  // namespace wl::platform
