/*
 * Puts the meeting window on screen, either in a viewport of its own or directly in a given frame.
 * Each pass copies the share lists into the view, builds fresh hooks and drawers and hands them to
 * meeting_window, which calls back for uploads, pages, notices and closing. The room drawer can
 * open a further mini viewport whose actions join those of the room. The second part uses the same
 * path for a screenshot mode that joins by itself and lets shot_hook take the picture.
 */
#include "app/meeting_viewport.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "datafiles/device_name.h"
#include "app/inbox.h"
#include "app/meet_demo.h"
#include "app/meeting_start.h"
#include "app/start_options.h"
#include "app/window_picture.h"
#include "meetfenster/meet_window.h"
#include "meetfenster/room_ui.h"
#include "partners/book.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/gui_texture.h"
#include "texts/texts.h"
#include "theme/theme.h"

namespace wl {

namespace {

// These are requested delays until the next frame: 16 ms allows about 60 frames a second for a
// running room, 33 ms about 30 for the mini window, and the pre-join page gets by with fewer.
constexpr auto kPrejoinRepaint = std::chrono::milliseconds(60);
constexpr auto kRoomRepaint = std::chrono::milliseconds(16);
constexpr auto kMiniRepaint = std::chrono::milliseconds(33);
constexpr auto kNoticeRepaint = std::chrono::milliseconds(50);

MeetPicture upload_texture(std::uint32_t width, std::uint32_t height, const Bytes& rgba, const MeetPicture* old) {
  gui::Picture picture{static_cast<int>(width), static_cast<int>(height), rgba};
  // A frame of unchanged size is written into the existing texture, so its id stays the same and
  // no texture is created per video frame. A change from 640x480 to 1280x720, or a first picture,
  // takes the path below.
  if (old && old->keep && old->width == picture.width && old->height == picture.height) {
    auto texture = std::static_pointer_cast<const gui::Texture>(old->keep);
    // The picture keeps its texture as const, so the cast is what allows updating it in place.
    // Other copies of the same picture show the new content too.
    const_cast<gui::Texture&>(*texture).update(picture);
    return *old;
  }
  auto made = gui::make_texture(picture);
  if (!made) return {};
  std::shared_ptr<gui::Texture> texture = std::move(*made);
  // The last field shares ownership of the texture, which keeps the id valid as long as a copy of
  // the picture exists.
  return MeetPicture{texture->imgui_id(), texture->width(), texture->height(), texture};
}

Rgba faded(Rgba colour, float alpha) {
  auto scale = [alpha](std::uint8_t c) {
    // Adding 0.5 rounds to nearest, as the cast cuts off: 255 at alpha 0.3 is 76.5 and becomes 77.
    // The clamp keeps 255 at alpha 1, which would be 255.5, within a byte.
    return static_cast<std::uint8_t>(std::clamp(static_cast<float>(c) * alpha + 0.5f, 0.0f, 255.0f));
  };
  return {scale(colour.r), scale(colour.g), scale(colour.b), scale(colour.a)};
}

void draw_notice(const std::string& text, float alpha) {
  const Theme theme = current_theme();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The pivot (0.5, 1) places the middle of the notice's lower edge here. In a 920x600 viewport at
  // the origin that is x 460, y 510, whatever the text's width.
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y - 90),
                          ImGuiCond_Always, ImVec2(0.5f, 1.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imgui_color(faded(theme.accent, alpha)));
  ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_color(faded(theme.on_accent, alpha)));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("##meetnotice", nullptr, flags)) ImGui::TextUnformatted(text.c_str());
  // ImGui wants End after every Begin, even one that returned false. The pop counts below must
  // match the two colours and three style variables pushed above.
  ImGui::End();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
}

void fill_share_lists(App& app) {
  MeetViewState& v = app.meet_window->view;
  v.monitors.clear();
  for (const ShareMonitor& m : app.meeting_ui.share_monitors) v.monitors.push_back({m.name, m.width, m.height});
  v.windows.clear();
  for (const ShareWindow& w : app.meeting_ui.share_windows) v.windows.push_back({w.title, w.handle, w.program});
}

// A window of its own bakes the meeting sizes for itself; the home window's atlas stays without them.
void ask_meeting_fonts(App& app, gui::Frame& frame) {
  if (!frame.is_embedded()) frame.set_font_sizes(font_sizes_of(app.font_sizes_in_use, true));
}

// The hooks hold references to the app and both frames, so they must not outlive the pass they are
// built for; run_meeting_window makes new ones each time.
MeetWindowHooks window_hooks(App& app, gui::Frame& home, gui::Frame& meeting_frame) {
  MeetWindowHooks hooks;
  hooks.upload = [](const std::string&, std::uint32_t w, std::uint32_t h, const Bytes& rgba, const MeetPicture* old) {
    return upload_texture(w, h, rgba, old);
  };
  hooks.set_clipboard = [](const std::string& text) { gui::set_clipboard_text(text); };
  hooks.minimise = [&meeting_frame] { meeting_frame.iconify(); };
  hooks.restore_and_focus = [&meeting_frame] {
    meeting_frame.restore();
    meeting_frame.focus();
  };
  // The connection goes on in the home window (its password prompt, its request), which the meeting
  // window may cover.
  hooks.hand_over = [&app, &home](const std::string& id) {
    app.hand_over_connection(id);
    raise_home_window(home);
  };
  hooks.device_name = [] { return load_device_name(); };
  hooks.copied_text = [] { return std::string(tr("meet.toast_copied")); };
  hooks.rescan_devices = [&app] { start_device_list_worker(app); };
  return hooks;
}

MeetWindowDrawers window_drawers(App& app, gui::Frame& meeting_frame) {
  MeetWindowDrawers drawers;
  drawers.prejoin = [](PrejoinState& state, const MeetPicture* own) { return prejoin_page(state, own); };
  drawers.notice = [&meeting_frame](const std::string& text, float alpha) {
    draw_notice(text, alpha);
    meeting_frame.request_repaint_after(kNoticeRepaint);
  };
  drawers.close = [&app] { app.leave_meeting(); };
  drawers.view.lobby = [](const std::string& title, const std::string& message) {
    return lobby_page(title, message, ImGui::GetTime());
  };
  drawers.view.room = [&app, &meeting_frame](const RoomView& view, RoomUiState& ui, const RoomPictures& pictures) {
    RoomActions actions = meeting_room_ui(view, ui, pictures);
    if (auto cursor = requested_meet_cursor()) meeting_frame.set_cursor(*cursor);
    // The mini window appears only when it was asked for and the view does not ask to keep the
    // full window.
    if (!ui.mini_window || app.meet_window->view.keep_window) return actions;
    gui::ViewportOptions options{"Meeting", 260, 330, 0, 0, true};
    // The mini window works on a local copy, which is written back once the viewport has been
    // shown.
    bool show_me = ui.show_me;
    const bool open = meeting_frame.show_viewport("meetmini", options, [&](gui::Frame& mini) {
      ask_meeting_fonts(app, mini);
      const ImGuiViewport* viewport = ImGui::GetMainViewport();
      ImGui::SetNextWindowPos(viewport->Pos);
      ImGui::SetNextWindowSize(viewport->Size);
      ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imgui_color(current_theme().bg));
      ImGui::Begin("##meetmini", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      RoomActions more;
      // Fonts come from the mini frame for this one call, because it bakes its own sizes.
      with_meet_fonts_of(mini, [&] { more = mini_meeting_window(view, pictures, show_me); });
      ImGui::End();
      ImGui::PopStyleColor();
      // Merged into the room's list, so a click in the mini window is handled like one in the
      // room.
      actions.insert(actions.end(), more.begin(), more.end());
      mini.request_repaint_after(kMiniRepaint);
    });
    ui.show_me = show_me;
    // Closing the viewport clears the request; otherwise it would open again on the next frame.
    if (!open) ui.mini_window = false;
    return actions;
  };
  return drawers;
}

void run_meeting_window(App& app, gui::Frame& home, gui::Frame& frame) {
  fill_share_lists(app);
  // The own id is passed as a function, so it is read when needed and not fixed here.
  MeetWindowEngine engine = machine_meet_window_engine([&app] { return app.shared->own_id.get(); });
  meeting_window(*app.meet_window, engine, window_hooks(app, home, frame), window_drawers(app, frame), app.now());
}

}  // namespace

// The pages fill the current viewport with windows of their own.
void meeting_window_in(App& app, gui::Frame& frame) { run_meeting_window(app, frame, frame); }

void meeting_viewport_step(App& app, gui::Frame& frame) {
  if (!app.meet_window->open) return;
  gui::ViewportOptions options{tr("meet.window"), 920, 600, 560, 430, false};
  const bool open = frame.show_viewport("meetwindow", options, [&app, &frame](gui::Frame& meeting_frame) {
    ask_meeting_fonts(app, meeting_frame);
    with_meet_fonts_of(meeting_frame, [&] { run_meeting_window(app, frame, meeting_frame); });
    meeting_frame.request_repaint_after(app.meet_window->view.session ? kRoomRepaint : kPrejoinRepaint);
  });
  // The second look at the open flag matters: the close drawer may have left the meeting during
  // this pass, and it should not be left twice.
  if (!open && app.meet_window->open) app.leave_meeting();
}

}  // namespace wl

namespace wl {

namespace {

// At the requested 16 ms per frame, 1500 frames are about 24 seconds of waiting for a peer.
constexpr std::uint32_t kShotFramesWithoutPeer = 1500;
constexpr std::uint32_t kShotFramesAfterPeer = 10;

// The screenshot mode: the meeting window on the main window, joined by itself, the picture taken once a
// peer's camera shows (or after a bound).
class MeetShotApp final : public gui::App {
 public:
  MeetShotApp(std::unique_ptr<wl::App> shell, Meeting meeting) : shell_(std::move(shell)) {
    // Comes first, as it prepares the window state that the following lines adjust.
    start_meeting(*shell_, std::move(meeting));
    shell_->auto_admit = true;
    shell_->meet_window->view.auto_admit = true;
    shell_->shot_wait_frames = kShotFramesWithoutPeer;
  }
  void update(gui::Frame& frame) override {
    MeetWindowState& w = *shell_->meet_window;
    // Waits for the device lists and asks once only, so a join that ends is not repeated on every
    // frame.
    if (w.view.devices_loaded && !join_asked_) {
      w.join_requested = true;
      join_asked_ = true;
    }
    meeting_window_in(*shell_, frame);
    if (!peer_seen_ && !w.view.camera_textures.empty()) {
      peer_seen_ = true;
      // Counts from the current frame: a peer first seen at frame 200 moves the picture to frame
      // 210, instead of waiting for 1500.
      shell_->shot_wait_frames = std::max(shell_->shot_frame + kShotFramesAfterPeer, kShotFramesAfterPeer);
    }
    frame.request_repaint_after(kRoomRepaint);
    shot_hook(*shell_, frame);
  }

 private:
  std::unique_ptr<wl::App> shell_;
  bool join_asked_ = false;
  bool peer_seen_ = false;
};

}  // namespace

std::optional<Meeting> meet_shot_meeting(const std::vector<std::string>& args) {
  const auto at = std::find(args.begin(), args.end(), "--meetshot");
  // The option needs two values after it: with id and password the distance to the end is at least
  // 3, with the id alone it is 2 and there is no meeting.
  if (at == args.end() || args.end() - at < 3) return std::nullopt;
  Meeting meeting;
  meeting.id = *(at + 1);
  meeting.passwort = *(at + 2);
  return meeting;
}

gui::AppCreator create_meet_shot_app(PictureOptions options, SharedHost shared, Meeting meeting) {
  return [options = std::move(options), shared = std::move(shared), meeting](gui::Frame& root)
             -> Result<std::unique_ptr<gui::App>> {
    return std::unique_ptr<gui::App>(std::make_unique<MeetShotApp>(meeting_picture_shell(root, options, shared), meeting));
  };
}

}  // namespace wl
