#include "platform/system/allocator.h"

#include <malloc.h>
#include <sys/prctl.h>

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

// libx264 asks for huge pages for every buffer of 1.75 MiB or more and rounds it up to whole 2 MiB pages,
// which are resident as soon as one byte is touched: about 12 MiB more for a 1080p encoder, and freed
// chunks inside a huge page stay resident after the session. Measured encode time is the same without.
void keep_pages_small() { prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0); }

void release_free_memory() { malloc_trim(0); }

}  // namespace wl::platform
