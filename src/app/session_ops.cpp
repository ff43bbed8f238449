// Starting, ending and booking viewer sessions from the window, dropped files and the access request.
#include "app/session_ops.h"

#include <imgui.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "app/dialogs.h"
#include "app/game_capture.h"
#include "net/relay_link.h"
#include "app/dialog_contents.h"
#include "platform/gui/gui_texture.h"
#include "shared/runtime.h"
#include "texts/texts.h"
#include "theme/theme.h"
#include "viewer/viewer_session.h"
#include "wire/wire_message.h"
#include "xfer/file_receiver.h"

namespace wl {

namespace {

constexpr auto connect_notice_time = std::chrono::seconds(8);
constexpr auto request_time = std::chrono::seconds(60);
constexpr auto request_repaint = std::chrono::milliseconds(250);
// A session told to stop says goodbye and cleans up within a few relay round trips; a new session
// must not start before, or the old one's clean-up would clear the new one's shared state.
constexpr auto previous_session_grace = std::chrono::seconds(5);

void wait_for_previous_session(const WindowSessionTask& task) {
  const auto until = std::chrono::steady_clock::now() + previous_session_grace;
  while (!task.finished->load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The checks and the start shared by connect and ask; nullopt as password asks the host's user.
void start_session(App& app, bool with_password) {
  std::string typed = app.connect_id;
  if (app.is_own_id(typed)) {
    app.status_text = tr("start.self");
    return;
  }
  std::string digits = typed_id_digits(typed);
  if (digits.size() < 9 || digits.size() > 10) {
    app.shared->set_viewer_status(tr("start.bad_id"));
    return;
  }
  if (window_session_running(app)) {
    auto previous = app.session_task;
    app.end_session();
    wait_for_previous_session(*previous);
  }
  app.session_texture.reset();
  app.picture_seen = 0;
  if (with_password) app.book.note_connection(digits, app.connect_password, app.remember_password);
  else app.book.note_connection(digits, "", false);
  app.session_started = std::pair(digits, app.now());
  app.status_until = app.now() + connect_notice_time;
  app.shared->game_mode.store(false);
  std::optional<std::string> password;
  if (with_password) password = app.connect_password;
  app.session_task = start_window_session(app.shared, std::move(digits), std::move(password));
}

}  // namespace

bool window_session_running(const App& app) { return app.session_task && !app.session_task->finished->load(); }

std::string typed_id_digits(std::string_view typed) { return partner_id_digits(typed); }

std::shared_ptr<WindowSessionTask> start_window_session(const SharedHost& shared, std::string partner_digits,
                                                        std::optional<std::string> password) {
  auto task = std::make_shared<WindowSessionTask>();
  task->stop = std::make_shared<ViewerSessionStop>();
  auto session = [](SharedHost shared, std::string id, std::optional<std::string> password,
                    std::shared_ptr<ViewerSessionStop> stop,
                    std::shared_ptr<std::atomic<bool>> finished) -> boost::asio::awaitable<void> {
    co_await run_viewer_session(std::move(shared), std::move(id), std::move(password), std::move(stop));
    finished->store(true);
  };
  boost::asio::co_spawn(boost::asio::make_strand(process_runtime().get_executor()),
                        session(shared, std::move(partner_digits), std::move(password), task->stop, task->finished),
                        end_process_on_task_failure);
  return task;
}

void App::connect() { start_session(*this, true); }

void App::ask_access() { start_session(*this, false); }

void App::end_session() {
  record_session_time();
  // Held keys are released on the host before the session says goodbye, so nothing stays pressed.
  release_captured_input();
  for (std::uint32_t key : {20u, 21u, 22u}) shared->send_to_session(WireMessage{wire::Key{key, true, false}});
  // The session's own end: farewell, open transfers kept as ".unvollstaendig", direct path and decode
  // thread stopped.
  if (session_task) session_task->stop->stop();
  shared->viewer_connected.store(false);
  shared->viewer_running.store(false);
  // Dropping the outbox lets the session send what is queued, then close it.
  shared->session_outbox.set(nullptr);
  shared->latest_picture.set(std::nullopt);
  shared->set_viewer_status("Getrennt");
  session_texture.reset();
  picture_seen = 0;
  mod_alt = mod_ctrl = mod_shift = mod_mac_cmd = mod_command = false;
}

void App::send_dropped_files(gui::Frame& frame) {
  std::vector<std::string> paths;
  for (const gui::InputEvent& event : frame.events()) {
    if (event.kind != gui::InputEvent::Kind::Drop) continue;
    // A dropped link or text arrives as its URI, not as a path of this machine: it is no file to send.
    for (const std::string& path : event.paths)
      if (!path.empty() && path.front() == '/') paths.push_back(path);
  }
  if (paths.empty()) return;
  std::shared_ptr<FileReceiver> sender = shared->file_sender.get();
  if (!sender) {
    status_text = tr("sess.drop_none");
    return;
  }
  for (const std::string& path : paths) sender->start_file_send(path);
  status_text = tr_fmt("sess.drop_sent", std::to_string(paths.size()));
}

int request_seconds_left(std::chrono::steady_clock::time_point since, std::chrono::steady_clock::time_point now) {
  if (now < since) return static_cast<int>(request_time.count());
  auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - since);
  return static_cast<int>(std::max<std::int64_t>(0, (request_time - waited).count()));
}

void incoming_request_window(App& app, gui::Frame& frame) {
  std::optional<AccessRequest> request = app.shared->pending_request.get();
  if (!request) return;
  const int seconds = request_seconds_left(request->since, app.now());
  if (begin_dialog("Verbindungsanfrage", "incoming-request", nullptr)) {
    incoming_request_content(*request, *app.shared, seconds);
  }
  end_dialog();
  frame.request_repaint_after(request_repaint);
}

}  // namespace wl
