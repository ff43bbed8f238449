/*
 * Runs one camera on a detached thread and hands its owner a handle to it. The starter passes the
 * thread a job holding copies of the shared cells and a callback, then sleeps on a one-shot
 * channel until the thread reports, ends or the wait runs out. Later traffic goes through the
 * cells alone: pictures, counter and status come out, the stop flag goes in.
 */
#include "meetcam/camera_thread.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/detached_threads.h"
#include "meetcam/camera_run.h"

namespace wl {

namespace {

// One-shot start report between the camera thread and its starter.
struct StartChannel {
  // Guards both fields below; the channel lives in a shared_ptr, so a report that comes after the
  // starter gave up still finds it.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Result<std::string>> report;
  bool sender_gone = false;
};

void run_camera_thread(CameraJob job, const std::shared_ptr<StartChannel>& channel, bool ds,
                       DetachedThreadTicket /*held until the device is closed*/) {
  pthread_setname_np(pthread_self(), "kamera");
  if (ds) {
    ds_camera_capture(job);
  } else {
    first_camera_capture(job);
  }
  // Set on every way out of the capture, failed starts included, and before the starter is woken.
  job.cells.ended->store(true);
  std::lock_guard lock(channel->mutex);
  channel->sender_gone = true;
  channel->changed.notify_all();
}

}  // namespace

CameraCapture& CameraCapture::operator=(CameraCapture&& other) noexcept {
  if (this != &other) {
    // Must come before the cells are replaced: this handle's stop flag is the way to end its old
    // thread, which would otherwise capture on. The moved-from handle is left with a null flag, so
    // its destructor stops nothing.
    request_stop();
    name_ = std::move(other.name_);
    cells_ = std::move(other.cells_);
  }
  return *this;
}

bool is_ds_camera_id(const std::optional<std::string>& id) { return id && id->compare(0, 3, "ds:") == 0; }

std::string camera_thread_error(const std::string& cause) { return "Kamerafaden: " + cause; }

Result<CameraCapture> spawn_camera_thread(const std::optional<std::string>& id,
                                          std::chrono::milliseconds start_wait) {
  CameraCells cells;
  auto channel = std::make_shared<StartChannel>();
  CameraJob job{id, kCameraWidth, kCameraHeight, kCameraRate, cells, [channel](Result<std::string> report) {
                  std::lock_guard lock(channel->mutex);
                  // The first report stands; a later one is ignored.
                  if (channel->report) return;
                  channel->report = std::move(report);
                  channel->changed.notify_all();
                }};
  try {
    std::thread(run_camera_thread, std::move(job), channel, is_ds_camera_id(id), DetachedThreadTicket()).detach();
  } catch (const std::system_error& error) {
    return fail(camera_thread_error(error.what()));
  }
  std::unique_lock lock(channel->mutex);
  // The predicate also covers a report made before this wait began. A thread that ends without
  // reporting wakes the starter early instead of costing the full wait.
  channel->changed.wait_for(lock, start_wait, [&] { return channel->report.has_value() || channel->sender_gone; });
  if (!channel->report) {
    // The thread may still be busy opening the device; the flag makes it leave its picture loop as
    // soon as it gets there.
    cells.stop->store(true);
    return fail("Kamera antwortet nicht");
  }
  Result<std::string> report = std::move(*channel->report);
  if (!report) return report.error();
  return CameraCapture(std::move(*report), std::move(cells));
}

}  // namespace wl
