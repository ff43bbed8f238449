#include "platform/system/allocator.h"

#include <malloc.h>

namespace wl::platform {

namespace {

// Eight times the cores by default; a few are enough for the pipeline's threads, which allocate rarely.
constexpr int kArenaLimit = 2;

}  // namespace

void limit_allocator_arenas() { mallopt(M_ARENA_MAX, kArenaLimit); }

void release_free_memory() { malloc_trim(0); }

}  // namespace wl::platform
