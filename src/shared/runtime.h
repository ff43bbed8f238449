#pragma once
// The process-wide multi-thread async runtime: filled once at start-up, then only read.
#include <boost/asio/io_context.hpp>

namespace wl {

// Builds the runtime with one worker thread per logical processor and puts it into the slot.
// When the slot is already filled, the new runtime is discarded and the old one stays.
void install_process_runtime();
// The runtime of the slot; an empty slot is a fatal error.
boost::asio::io_context& process_runtime();
bool process_runtime_installed();

}  // namespace wl
