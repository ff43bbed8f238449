#pragma once
// The viewer's H.264 decode thread: units go through feed_decoder to one decode thread per session, which
// decodes outside any lock and moves each picture into the shared picture slot.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/text.h"
#include "hostside/input_queue.h"
#include "shared/host_state.h"

namespace wl {

struct DecodeJob {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool key_frame = false;
  Bytes access_unit;
};

// More queued units than this and non-key units are dropped until the next key frame.
inline constexpr std::int64_t kDecodeBacklog = 24;

// Whether the decode thread may still publish pictures and status. Units queued before the session ended
// are decoded after it, and must not overwrite the end state ("Sitzung beendet", no picture).
struct DecodeOutputGate {
  std::mutex mutex;
  bool closed = false;
};

// What a session keeps of its decode thread; copies share everything. The thread ends when the last
// copy is gone.
struct DecoderHandle {
  ThreadQueueSender<DecodeJob> jobs;
  std::shared_ptr<std::atomic<std::int64_t>> pending;
  std::shared_ptr<std::atomic<bool>> waiting_for_key;
  std::shared_ptr<DecodeOutputGate> output = std::make_shared<DecodeOutputGate>();
};

DecoderHandle start_decode_thread(SharedHost shared);
// Starts the thread on the first call of a session; later calls do nothing.
void ensure_decode_thread(std::optional<DecoderHandle>& handle, const SharedHost& shared);
// From its return on the decode thread publishes nothing more; a publication under way has finished.
void close_decoder_output(const DecoderHandle& handle);
// Hands one access unit to the decode thread, or drops it while a backlog waits for a key frame.
void feed_decoder(const DecoderHandle& handle, SharedHostState& shared, std::uint32_t width, std::uint32_t height,
                  bool key_frame, Bytes access_unit);

}  // namespace wl
