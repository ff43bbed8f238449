#pragma once
// How the C library's allocator holds memory between sessions. A session starts a handful of threads that
// allocate picture-sized buffers and end with the session; without these calls glibc keeps what those
// threads freed in per-thread arenas, and the process grows with every session it serves.
namespace wl::platform {

// Once at process start, before the first thread: caps the number of allocator arenas.
void limit_allocator_arenas();
// Once at process start: no transparent huge pages for this process and the programs it starts.
void keep_pages_small();
// After a session's threads have ended: gives memory the allocator holds free back to the system.
void release_free_memory();

}  // namespace wl::platform
