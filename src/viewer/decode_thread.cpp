/*
 * Decodes H.264 units on a detached thread and publishes pictures and status through a gate that
 * the session can close. feed_decoder counts a unit into `pending` and queues it, the thread
 * counts it out again, and past the backlog limit units are dropped until a key frame comes. A new
 * picture size or a decode error likewise leaves the thread waiting for a key frame, which it
 * requests from the host.
 */
#include "viewer/decode_thread.h"

#include <thread>

#include "base/stage_times.h"
#include "datafiles/folders.h"
#include "h264/h264_decoder.h"
#include "h264/printf_text.h"
#include "wire/wire_message.h"

namespace wl {

namespace {

// The longest an idle thread waits before it looks again whether the queue is closed.
constexpr auto kJobWait = std::chrono::milliseconds(500);

void request_key_frame(SharedHostState& shared) { shared.send_to_session(WireMessage{wire::KeyFrameRequest{}}); }

class DecodeLoop {
 public:
  DecodeLoop(ThreadQueueReceiver<DecodeJob> jobs, SharedHost shared, std::shared_ptr<std::atomic<std::int64_t>> pending,
             std::shared_ptr<DecodeOutputGate> output)
      : jobs_(std::move(jobs)), shared_(std::move(shared)), pending_(std::move(pending)), output_gate_(std::move(output)) {}

  void run() {
    while (!jobs_.closed()) {
      std::optional<DecodeJob> job = jobs_.pop_for(kJobWait);
      if (!job) continue;
      // Counted out before decoding, so `pending` covers the waiting units and not the one in
      // work.
      pending_->fetch_sub(1);
      handle(*job);
    }
  }

 private:
  void handle(const DecodeJob& job) {
    const bool fits = decoder_ && decoder_->requested_width() == job.width && decoder_->requested_height() == job.height;
    if (!fits) {
      // Other units build on earlier pictures that a new decoder has never seen, so only a key
      // frame may create one.
      if (!job.key_frame) {
        request_key_frame(*shared_);
        return;
      }
      auto made = H264Decoder::create(job.width, job.height, false);
      if (!made) {
        publish_status(printf_text("H.264 nicht verfuegbar (%s) - nutze JPEG", made.error_text().c_str()));
        shared_->send_to_session(WireMessage{wire::H264Allowed{false}});
        request_key_frame(*shared_);
        return;
      }
      decoder_ = std::move(*made);
      publish_status(printf_text("Verbunden - H.264 %ux%u (%s)", job.width, job.height, decoder_->name().c_str()));
    }
    auto decoded = [&] {
      StageTimer timer(Stage::decode);
      return decoder_->decode(job.access_unit, output_);
    }();
    if (!decoded) {
      append_capture_log("h264 decode: " + decoded.error_text());
      // Without a decoder the following units fail the size test above and are skipped until a key
      // frame builds a new one.
      decoder_.reset();
      request_key_frame(*shared_);
      return;
    }
    // The decoder took the unit but has no picture to give; that is no error, so it is kept.
    if (!*decoded) return;
    publish_picture((*decoded)->width, (*decoded)->height);
  }

  void publish_status(std::string text) {
    // Test and write share one lock; otherwise the gate could close between them and a late status
    // would replace the end state.
    std::lock_guard guard(output_gate_->mutex);
    if (!output_gate_->closed) shared_->set_viewer_status(std::move(text));
  }

  void publish_picture(std::uint32_t width, std::uint32_t height) {
    std::lock_guard guard(output_gate_->mutex);
    if (output_gate_->closed) return;
    // Shares its counter with the JPEG and tile pictures, so numbers keep rising when the host
    // changes format.
    const std::uint64_t seq = shared_->picture_seq.fetch_add(1) + 1;
    Picture picture{std::move(output_), seq, width, height};
    // A moved-from buffer has no specified content, so the next unit starts with a fresh one.
    output_ = Bytes{};
    shared_->latest_picture.set(std::move(picture));
    shared_->pictures_decoded.fetch_add(1);
  }

  ThreadQueueReceiver<DecodeJob> jobs_;
  SharedHost shared_;
  std::shared_ptr<std::atomic<std::int64_t>> pending_;
  std::shared_ptr<DecodeOutputGate> output_gate_;
  std::unique_ptr<H264Decoder> decoder_;
  Bytes output_;
};

}  // namespace

DecoderHandle start_decode_thread(SharedHost shared) {
  auto [sender, receiver] = make_thread_queue<DecodeJob>();
  DecoderHandle handle{std::move(sender), std::make_shared<std::atomic<std::int64_t>>(0),
                       std::make_shared<std::atomic<bool>>(false)};
  // The loop shares the counter and the gate with the handle; `waiting_for_key` stays with the
  // feeding side, which alone uses it.
  std::thread([loop = DecodeLoop(std::move(receiver), std::move(shared), handle.pending, handle.output)]() mutable {
    loop.run();
  }).detach();
  return handle;
}

void close_decoder_output(const DecoderHandle& handle) {
  std::lock_guard guard(handle.output->mutex);
  handle.output->closed = true;
}

void ensure_decode_thread(std::optional<DecoderHandle>& handle, const SharedHost& shared) {
  if (!handle) handle = start_decode_thread(shared);
}

// With 24 units pending a non-key unit is still queued; with 25 it is dropped and one key frame is
// requested. Further non-key units are then dropped without another request, while a key frame is
// queued whatever the backlog and ends the waiting.
void feed_decoder(const DecoderHandle& handle, SharedHostState& shared, std::uint32_t width, std::uint32_t height,
                  bool key_frame, Bytes access_unit) {
  if (!key_frame && handle.waiting_for_key->load()) return;
  handle.waiting_for_key->store(false);
  if (!key_frame && handle.pending->load() > kDecodeBacklog) {
    if (!handle.waiting_for_key->exchange(true)) request_key_frame(shared);
    return;
  }
  // Counted before the push, since the decode thread could otherwise count the unit out first and
  // take `pending` below zero.
  handle.pending->fetch_add(1);
  (void)handle.jobs.push(DecodeJob{width, height, key_frame, std::move(access_unit)});
}

}  // namespace wl
