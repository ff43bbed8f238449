// The session window: toolbar, notice line, the host's picture, and the input it forwards.
#include "app/session_window.h"

#include <GLFW/glfw3.h>
#include <X11/keysym.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/game_capture.h"
#include "app/session_input.h"
#include "app/session_ops.h"
#include "app/session_menus.h"
#include "app/session_toolbar.h"
#include "app/transfer_strip.h"
#include "app/widgets.h"
#include "partners/book.h"
#include "platform/gui/file_dialog.h"
#include "platform/gui/gui_texture.h"
#include "texts/texts.h"
#include "theme/theme.h"
#include "wire/wire_message.h"
#include "xfer/file_receiver.h"

namespace wl {

namespace {

using Clock = std::chrono::steady_clock;
using gui::InputEvent;

// Each step asks for the next one after 8 ms, at most about 125 a second, so new pictures appear
// without any local input.
constexpr auto session_repaint = std::chrono::milliseconds(8);
constexpr auto bar_reveal_time = std::chrono::milliseconds(2500);
constexpr auto stall_after = std::chrono::seconds(4);
constexpr float top_panel_min_height = 20.0f;
constexpr float min_picture_scale = 0.05f;
constexpr Rgba picture_fill{18, 18, 18, 255};
constexpr Rgba notice_colour{240, 220, 120, 255};

// What the steps of one frame hand to each other. take_frame_input fills the events and the
// toggle, picture_area adds the rectangle and the click, and the focus and forwarding steps read
// them. Without a picture the rectangle stays empty, and no input is forwarded.
struct FrameState {
  std::vector<InputEvent> events;  // without the full-screen key
  bool toggle_fullscreen = false;
  std::optional<PictureRect> picture;
  bool clicked = false;
};

// Either the X keysym or the GLFW key code is enough to match. With Ctrl held, F11 is not the
// full-screen key and stays in the event list like other keys.
bool is_fullscreen_key(const InputEvent& event) {
  if (event.kind != InputEvent::Kind::KeyDown && event.kind != InputEvent::Kind::KeyUp) return false;
  return (event.keysym == XK_F11 || event.key == GLFW_KEY_F11) && !(event.mods & GLFW_MOD_CONTROL);
}

FrameState take_frame_input(const gui::Frame& frame) {
  FrameState state;
  for (const InputEvent& event : frame.events()) {
    if (is_fullscreen_key(event)) {
      // The release of the full-screen key is dropped too, so the host never sees half a key.
      if (event.kind == InputEvent::Kind::KeyDown && !event.repeat) state.toggle_fullscreen = true;
      // Repeats are dropped as well but do not toggle, so holding the key switches once.
      continue;
    }
    state.events.push_back(event);
  }
  return state;
}

void send(App& app, WireMessage message) { app.shared->send_to_session(std::move(message)); }

ImU32 colour(Rgba rgba) { return ImGui::GetColorU32(to_imgui_color(rgba)); }

// Gives the notice while its deadline runs. The first call at or past the deadline clears both
// deadline and text, so calling this also changes the state. A deadline without a text shows the
// escape hint, and a text without a deadline is not shown.
std::string notice_text(App& app) {
  if (!app.status_until) return {};
  if (app.now() >= *app.status_until) {
    app.status_until.reset();
    app.status_text.clear();
    return {};
  }
  return app.status_text.empty() ? std::string(tr("sess.escape_long")) : app.status_text;
}

// The central area: the picture scaled into the rest of the window, or the waiting text.
void picture_area(App& app, FrameState& state) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, to_imgui_color(picture_fill));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild("##picture_area", ImVec2(0, 0), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav);
  ImVec2 origin = ImGui::GetCursorScreenPos();
  ImVec2 available = ImGui::GetContentRegionAvail();
  // The sizes are checked because the scale below divides by them.
  if (!app.session_texture || app.session_texture->width() <= 0 || app.session_texture->height() <= 0) {
    const char* text = tr("sess.waiting");
    ImVec2 size = ImGui::CalcTextSize(text);
    // When the text is wider than the area, the offset stops at 0, so its beginning stays visible.
    ImGui::SetCursorScreenPos(ImVec2(origin.x + std::max(0.0f, (available.x - size.x) / 2),
                                     origin.y + std::max(0.0f, (available.y - size.y) / 2)));
    waiting_label();
  } else {
    const float tw = float(app.session_texture->width()), th = float(app.session_texture->height());
    // The smaller ratio makes the picture fit both ways: 1920 x 1080 in an area of 1280 x 800
    // gives min(0.667, 0.741), so 1280 x 720 with 40 points free above and below. Small pictures
    // are enlarged. The lower bound keeps the scale positive when the area has shrunk to nothing.
    float scale = std::max(min_picture_scale, std::min(available.x / tw, available.y / th));
    ImVec2 size(tw * scale, th * scale);
    ImVec2 at(origin.x + (available.x - size.x) / 2, origin.y + (available.y - size.y) / 2);
    ImGui::SetCursorScreenPos(at);
    std::optional<WidgetRect> rect;
    session_picture(app.session_texture->imgui_id(), size.x, size.y, state.clicked, rect);
    if (rect) state.picture = PictureRect{rect->x0, rect->y0, rect->x1, rect->y1};
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

void stall_banner_area(App& app) {
  // At exactly four seconds there is no banner yet; it goes away as soon as last_picture_at is
  // renewed.
  if (app.now() - app.last_picture_at <= stall_after) return;
  Theme theme = current_theme();
  ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The pivot of one half places the banner's centre, not its corner, 40 points below the middle
  // of the window.
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + viewport->Size.y / 2 + 40),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imgui_color(at_percent(theme.panel, 95)));
  ImGui::PushStyleColor(ImGuiCol_Border, to_imgui_color(theme.border));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 12));
  // NoInputs lets the pointer reach the picture beneath, so the banner does not block clicks.
  ImGui::Begin("##stall", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoInputs |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav);
  stall_banner(theme.muted);
  ImGui::End();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
}

void host_cursor(App& app, const PictureRect& rect) {
  RemoteCursor cursor = app.shared->remote_cursor.get();
  if (!cursor.visible) return;
  auto [x, y] = host_cursor_point(rect, cursor.x, cursor.y);
  // The foreground list is drawn over all windows, so the arrow is not hidden by the picture. Its
  // first point, the tip, lies on the reported position.
  ImDrawList* draw = ImGui::GetForegroundDrawList();
  ImVec2 arrow[] = {{x, y}, {x, y + 17}, {x + 4.5f, y + 12.5f}, {x + 10.5f, y + 12}};
  draw->AddConvexPolyFilled(arrow, 4, IM_COL32(0, 0, 0, 255));
  draw->AddPolyline(arrow, 4, IM_COL32(255, 255, 255, 255), ImDrawFlags_Closed, 1.2f);
}

// Focus and capture; true when game capture holds input this frame.
bool focus_and_capture(App& app, gui::Frame& frame, const FrameState& state) {
  const bool game = app.shared->game_mode.load();
  // Dereferenced without a check: session_view calls this only when the frame has a picture, and
  // the same holds for forward_events.
  const PictureRect& rect = *state.picture;
  if (game) host_cursor(app, rect);
  set_game_mode_active(game);
  if (!frame.has_focus()) {
    release_captured_input();
  } else {
    // The lock point is the picture's centre in screen coordinates: a picture from (0, 40) to
    // (1280, 760) in a window at (100, 50) gives (740, 450). It is set anew each focused frame,
    // because the window or the picture may have moved, and before capture_input can start a
    // capture.
    auto inner = frame.screen_position().value_or(std::pair(0, 0));
    // Window points are the window's pixels here: the runner hands ImGui the window's own coordinates.
    set_lock_point({to_pixel((rect.left + rect.right) / 2.0 + inner.first),
                    to_pixel((rect.top + rect.bottom) / 2.0 + inner.second)});
    // A click starts a capture in either mode, but only game mode hides the pointer.
    if (state.clicked && !input_captured() && app.shared->viewer_connected.load()) capture_input();
    if (game && input_captured()) ImGui::SetMouseCursor(ImGuiMouseCursor_None);
  }
  // The state is asked again, so a capture begun just above already counts for the modifiers and
  // events of this frame.
  return game && input_captured();
}

// Sends Shift, Ctrl and Alt only when they change: Shift held over three frames gives one press,
// and letting go gives one release. The sent states are references into the app, so they last
// between frames, and end_session resets them after it has sent the releases.
void send_modifiers(App& app) {
  const ImGuiIO& io = ImGui::GetIO();
  struct Row {
    bool now;
    bool& sent;
    std::uint32_t code;
  } rows[] = {{io.KeyShift, app.mod_shift, named_shift}, {io.KeyCtrl, app.mod_ctrl, named_ctrl},
              {io.KeyAlt, app.mod_alt, named_alt}};
  for (Row& row : rows) {
    if (row.now == row.sent) continue;
    send(app, WireMessage{wire::Key{row.code, true, row.now}});
    row.sent = row.now;
  }
}

// The host's button number of a toolkit button; GLFW numbers them as the wire does.
std::optional<std::uint8_t> host_button(int button) {
  // The range is checked before the cast to 8 bits; otherwise 256 would turn into button 0.
  if (button < 0 || button > 4) return std::nullopt;
  return static_cast<std::uint8_t>(button);
}

void forward_events(App& app, const FrameState& state, bool game_capture) {
  const PictureRect& rect = *state.picture;
  // Starts from ImGui's pointer and then follows the move events in order, so a button event uses
  // the place of the move before it, not the frame's last one.
  ImVec2 pointer = ImGui::GetIO().MousePos;
  for (const InputEvent& event : state.events) {
    switch (event.kind) {
      case InputEvent::Kind::KeyDown:
      case InputEvent::Kind::KeyUp: {
        // Local key repeats are not sent; the host gets one press and one release. During game
        // capture no keys go out from here.
        if (game_capture || event.repeat) break;
        if (auto key = host_key_of_keysym(event.keysym))
          send(app, WireMessage{wire::Key{key->value, key->named, event.kind == InputEvent::Kind::KeyDown}});
        break;
      }
      case InputEvent::Kind::PointerMove:
        // The pointer is followed even during capture, before the break.
        pointer = ImVec2(float(event.x), float(event.y));
        if (game_capture) break;
        // Points outside the picture have no host position and are not sent.
        if (auto at = map_to_host(rect, event.x, event.y)) send(app, WireMessage{wire::MouseAbsolute{at->first, at->second}});
        break;
      case InputEvent::Kind::ButtonDown:
      case InputEvent::Kind::ButtonUp: {
        auto button = host_button(event.button);
        if (!button) break;
        const bool down = event.kind == InputEvent::Kind::ButtonDown;
        // In game capture the button goes out alone, without an absolute position. Otherwise the
        // position goes first, so that the host's pointer is in place before the button changes.
        if (game_capture) {
          send(app, WireMessage{wire::MouseButton{*button, down}});
        } else if (auto at = map_to_host(rect, pointer.x, pointer.y)) {
          send(app, WireMessage{wire::MouseAbsolute{at->first, at->second}});
          send(app, WireMessage{wire::MouseButton{*button, down}});
        }
        break;
      }
      case InputEvent::Kind::Wheel:
        // Movements that round to zero notches send nothing.
        if (std::int32_t notches = wheel_notches(WheelUnit::Lines, event.y)) send(app, WireMessage{wire::MouseWheel{notches}});
        break;
      default:
        break;
    }
  }
}

void floating_toolbar(App& app, ToolbarActions& actions) {
  ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 pointer = ImGui::GetIO().MousePos;
  const bool pointer_known = ImGui::IsMousePosValid(&pointer);
  // Touching the top 3 points of the window reveals the bar. The validity test is needed because
  // ImGui marks an unknown pointer with huge negative coordinates, which would pass for the top
  // edge.
  if (pointer_known && pointer.y <= viewport->Pos.y + 3) app.bar_shown_at = app.now();
  // An unpinned bar hides 2.5 seconds after it was last revealed, hovered or dragged. Returning
  // here leaves the actions untouched.
  if (!app.toolbar_pinned && app.now() - app.bar_shown_at >= bar_reveal_time) return;
  Theme theme = current_theme();
  const BarAnchor anchor = floating_bar_anchor(viewport->Pos.x, viewport->Size.x, app.bar_width, app.bar_frac);
  ImGui::SetNextWindowPos(ImVec2(anchor.x, viewport->Pos.y + 2), ImGuiCond_Always, ImVec2(anchor.pivot, 0.0f));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imgui_color(at_percent(theme.panel, 97)));
  ImGui::PushStyleColor(ImGuiCol_Border, to_imgui_color(theme.border));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 9.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 4));
  ImGui::Begin("##floating_bar", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoFocusOnAppearing);
  session_toolbar(app, actions, true);
  // Size, position and hover refer to the current window, so they are read before End.
  const ImVec2 size = ImGui::GetWindowSize();
  const ImVec2 bar_min = ImGui::GetWindowPos();
  const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
  ImGui::End();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
  // The shadow: offset (0, 3), blur 12, black at alpha 90, painted under the bar.
  ImDrawList* background = ImGui::GetBackgroundDrawList();
  const ImVec2 shadow_min(bar_min.x, bar_min.y + 3);
  // Six rectangles grow from 2 to 12 points beyond the bar, each with alpha 90 / 6 = 15. Where
  // more of them overlap the shadow is darker, which gives the soft edge.
  for (int ring = 6; ring >= 1; --ring) {
    float grow = float(ring) * 2.0f;
    background->AddRectFilled(ImVec2(shadow_min.x - grow, shadow_min.y - grow),
                              ImVec2(shadow_min.x + size.x + grow, shadow_min.y + 34 + grow),
                              IM_COL32(0, 0, 0, 90 / 6), 9.0f + grow);
  }
  // A tiny width, as an auto-sized window can have before its first layout, is not kept. This
  // comes before the drag, which needs the current width.
  if (size.x > 20) app.bar_width = size.x;
  if (hovered) app.bar_shown_at = app.now();
  if (actions.drag_dx != 0) {
    app.bar_frac = dragged_bar_frac(app.bar_frac, actions.drag_dx, viewport->Size.x, app.bar_width);
    app.bar_shown_at = app.now();
  }
}

void send_chosen_files(App& app) {
  // The dialog blocks the window: the keyboard goes back to this PC first.
  release_captured_input();
  auto chosen = gui::choose_files_to_open("Datei(en) an die Gegenstelle senden");
  if (!chosen || chosen->empty()) return;
  // Fetched after the dialog has closed, since the session may have ended while it was open.
  std::shared_ptr<FileReceiver> receiver = app.shared->file_sender.get();
  if (!receiver) {
    app.status_text = "Keine aktive Sitzung";
    return;
  }
  for (const auto& path : *chosen) receiver->start_file_send(path);
}

void set_fullscreen(App& app, gui::Frame& frame, bool on) {
  app.fullscreen = on;
  // Restarting the reveal time shows the floating bar for 2.5 seconds on entering full screen.
  app.bar_shown_at = app.now();
  frame.set_fullscreen(on);
}

// Performs the frame's choices once everything is drawn. Disconnecting comes last, so messages
// chosen in the same frame are handed over before end_session drops the outbox.
void carry_out(App& app, gui::Frame& frame, const ToolbarActions& actions, bool toggle_fullscreen) {
  // Key and button together in one frame still toggle only once.
  if (toggle_fullscreen || actions.toggle_fullscreen) set_fullscreen(app, frame, !app.fullscreen);
  if (actions.toggle_pin) {
    app.toolbar_pinned = !app.toolbar_pinned;
    app.bar_shown_at = app.now();
  }
  if (actions.chosen_mode) set_session_mode(app, *actions.chosen_mode);
  if (actions.chosen_monitor) {
    app.shared->monitor_index.store(*actions.chosen_monitor);
    send(app, WireMessage{wire::ChooseMonitor{*actions.chosen_monitor}});
    // The old monitor's picture is dropped, so the waiting text shows until a new one arrives.
    app.session_texture.reset();
    app.picture_seen = 0;
  }
  if (actions.chosen_display_mode)
    send(app, WireMessage{wire::SetDisplayMode{actions.chosen_display_mode->first, actions.chosen_display_mode->second}});
  if (actions.special_key) send(app, WireMessage{wire::SpecialKey{*actions.special_key}});
  if (actions.send_files) send_chosen_files(app);
  if (actions.open_folder) open_download_folder(*app.shared);
  if (actions.disconnect) {
    if (app.fullscreen) set_fullscreen(app, frame, false);
    app.end_session();
  }
}

}  // namespace

std::string session_window_title(std::string_view partner_digits) {
  return std::string(tr("sess.window")) + " - " + format_id(partner_digits);
}

void session_view(App& app, gui::Frame& frame) {
  FrameState state = take_frame_input(frame);
  ToolbarActions actions;
  ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("##session", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  // Begin has already taken these values for this window; popping them now gives the toolbar's
  // pop-ups and tooltips their usual padding and borders.
  ImGui::PopStyleVar(3);
  if (!app.fullscreen) {
    ImGui::SetCursorPos(ImVec2(6, 4));
    ImGui::BeginGroup();
    session_toolbar(app, actions, false);
    ImGui::EndGroup();
    // Leaves 4 points below the toolbar and keeps the picture from starting higher than 20 points.
    ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY() + 4, top_panel_min_height));
  }
  // Called in full screen too, where the notice is not shown, so that its deadline still runs out.
  std::string notice = notice_text(app);
  if (!notice.empty() && !app.fullscreen) {
    ImGui::SetCursorPosX(6);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_color(notice_colour));
    ImGui::TextUnformatted(notice.c_str());
    ImGui::PopStyleColor();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 2);
  }
  picture_area(app, state);
  ImGui::End();
  stall_banner_area(app);
  if (app.fullscreen) floating_toolbar(app, actions);
  // The order matters: focus_and_capture decides who owns the input, and that answer steers both
  // calls after it. Modifiers go before the events, so the host has Ctrl down before the click
  // that needs it.
  if (state.picture) {
    const bool game_capture = focus_and_capture(app, frame, state);
    if (!game_capture) send_modifiers(app);
    forward_events(app, state, game_capture);
  }
  carry_out(app, frame, actions, state.toggle_fullscreen);
}

void session_window_step(App& app, gui::Frame& frame) {
  if (!app.shared->viewer_connected.load()) return;
  // The ID of the started session comes first, since the text field may have been edited since.
  std::string partner = app.session_started ? app.session_started->first : typed_id_digits(app.connect_id);
  gui::ViewportOptions options;
  options.title = session_window_title(partner);
  options.width = 1280;
  options.height = 800;
  options.min_width = 480;
  options.min_height = 320;
  frame.show_viewport("session", options, [&](gui::Frame& window) {
    app.send_dropped_files(window);
    session_view(app, window);
    // The flag is read again because the toolbar's disconnect may have ended the session inside
    // session_view; without it, end_session would run twice.
    if (window.close_requested() && app.shared->viewer_connected.load()) app.end_session();
    window.request_repaint_after(session_repaint);
  });
}

}  // namespace wl
