#pragma once
// The home window's state record: the one value that survives from one frame to the next. Only the
// window thread touches it; background threads reach it through the shared handles it holds.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_sync.h"
#include "account/session.h"
#include "account/setup_claim.h"
#include "account/setup_links.h"
#include "account/worker_slots.h"
#include "base/clock.h"
#include "base/guarded.h"
#include "feedback/feedback.h"
#include "meet/meeting.h"
#include "pages/fixed_passwords.h"
#include "partners/book.h"
#include "platform/gui/gui_window.h"
#include "presence/presence.h"
#include "service/service_state.h"
#include "shared/host_state.h"
#include "theme/theme.h"

namespace wl {

namespace gui {
class Texture;
}

class FriendsState;     // the friends page's shared record
struct WindowSessionTask;  // the viewer session the window started (app/session_ops.h)
struct FriendMeetingJob;  // a friend meeting being created on its worker
struct MeetingSession;  // a running meeting of the meeting window
struct MeetWindowState;  // the meeting window: pre-join, room and mini window

enum class Page : std::uint8_t { Meetings = 0, Start = 1, Devices = 2, Friends = 3, Settings = 4 };

enum class SettingsPage : std::uint8_t {
  General = 0, Access = 1, Account = 2, Deploy = 3, Audio = 4, Look = 5, Feedback = 6, About = 7,
};

// A running setup-link claim and its dialog; at most one at a time.
struct SetupClaim {
  std::string code;
  std::string name;
  std::string error;   // empty: none
  std::string result;  // the owner (or name hint) once claimed
  BusyFlag busy = make_busy_flag();
  ClaimSlot reply = make_outcome_slot<ClaimResult>();
  bool from_start_link = false;
  bool done = false;
};

struct AddDeviceDialog {
  std::string id;  // as typed
  std::string name;
  std::string group;
  std::string password;
  std::string error;  // empty: none
};

struct DeviceEditDialog {
  std::string id;
  std::string name;
  std::string password;
  std::string note;
  std::string folder;
};

struct ShareMonitor {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ShareWindow {
  std::string title;
  std::string program;
  std::uint64_t handle = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct MediaDeviceLists {
  std::optional<std::vector<std::string>> cameras;
  std::optional<std::vector<std::string>> microphones;
  std::optional<std::vector<std::string>> speakers;
};

struct MeetShellMessage {
  std::string text;
};

// The meeting window's state that starting and leaving a meeting prepare and reset.
struct MeetingUi {
  std::vector<ShareMonitor> share_monitors;
  std::vector<ShareWindow> share_windows;
  std::string meet_name;
  std::optional<Meeting> meet_current;
  std::optional<nlohmann::json> meet_participants;
  std::chrono::steady_clock::time_point share_windows_due;
  std::chrono::steady_clock::time_point meet_started_at;
  std::shared_ptr<Guarded<MediaDeviceLists>> media_devices = std::make_shared<Guarded<MediaDeviceLists>>();
  std::shared_ptr<Guarded<std::vector<MeetShellMessage>>> meet_messages =
      std::make_shared<Guarded<std::vector<MeetShellMessage>>>();
  bool meeting_open = false;
  bool meet_flag_a = false;
  bool meet_flag_b = false;
  bool media_devices_started = false;
  // The pre-join page: its device lists arrived, and its join request (the join button's flag).
  bool prejoin_devices_ready = false;
  bool prejoin_join_requested = false;
};

// The pre-join page's camera and microphone preview.
struct PrejoinPreview {
  bool camera_on = false;
  bool microphone_on = false;
  std::string camera_line;
  std::string microphone_line;
  std::chrono::steady_clock::time_point clock;
};

// Zoom and layout state of the meeting view.
struct MeetView {
  float zoom = 1.0f;
  std::optional<std::string> focused;
  std::uint8_t layout = 0;
};

using TexturePtr = std::shared_ptr<gui::Texture>;

class App : public gui::App {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Builds the record (never fails). The clock drives every timer of the frame loop.
  App(SharedHost shared, bool start_hidden, std::optional<std::pair<std::string, std::string>> start_link,
      const Clock& clock = system_clock());
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void update(gui::Frame& frame) override;

  // True when the text is this device's own ID.
  bool is_own_id(std::string_view id) const;
  // Puts a partner into the connect form; without a stored password it opens the password prompt.
  void set_partner_id(std::string_view id);
  // Takes a connection begun elsewhere (a control link, the meeting, the friends page) to the start
  // page: the partner in the form and a notice that the other side must allow it, which goes once the
  // session is in.
  void hand_over_connection(std::string_view id);
  // Starts a viewer session to `connect_id` with `connect_password` (a running one is ended first).
  void connect();
  // The same without a password: the host's user is asked to allow the session.
  void ask_access();
  // Ends the running viewer session: releases held keys on the host, lets the session say goodbye,
  // books its time and clears the window's session state.
  void end_session();
  // Sends the files dropped onto the frame's window this frame to the running session.
  void send_dropped_files(gui::Frame& frame);
  // Books the whole seconds of the ended viewer session on its partner.
  void record_session_time();
  // Starts a device-list sync of the signed-in account unless one runs; `announce` shows acc.syncing.
  void start_account_sync(bool announce);
  // Applies the login or sync result waiting in `account_result`, if any.
  void poll_account();
  // Closes the meeting window: stops preview and media, leaves a running meeting, resets the view.
  void leave_meeting();
  TimePoint now() const { return clock_->steady_now(); }
  std::int64_t unix_millis() const { return clock_->unix_millis(); }

  // Shared handles.
  SharedHost shared;
  std::shared_ptr<PresenceState> presence;
  BusyFlag account_busy;
  AccountResult account_result;  // the login and sync threads' outcome slot
  std::shared_ptr<FriendsState> friends;
  std::shared_ptr<Guarded<std::vector<Meeting>>> my_meetings;
  std::shared_ptr<std::atomic<bool>> my_meetings_busy;
  std::shared_ptr<Guarded<std::string>> my_meetings_status;
  SetupResult setup_result;  // the setup create and inbox threads' outcome slot

  // Home window navigation.
  Page page = Page::Start;
  // The last ID the relay assigned: the host empties its own ID when the link drops, but the header
  // keeps showing it beside the offline pill until a new registration replaces it.
  std::string last_own_id;
  SettingsPage settings_page = SettingsPage::General;

  // Connect form and status line.
  std::string connect_id;
  std::string connect_password;
  bool remember_password = false;
  std::string status_text;
  std::optional<TimePoint> status_until;
  bool status_shows_connecting = false;  // status_text is the progress of a session not yet in
  std::string hand_over_notice;          // the notice hand_over_connection put into status_text
  std::optional<std::string> selected_partner;
  std::optional<std::string> password_prompt;

  // Viewer session.
  std::shared_ptr<WindowSessionTask> session_task;
  std::optional<std::pair<std::string, TimePoint>> session_started;
  TexturePtr session_texture;
  std::uint64_t picture_seen = 0;
  TimePoint last_picture_at;
  bool mod_alt = false, mod_ctrl = false, mod_shift = false, mod_mac_cmd = false, mod_command = false;
  bool fullscreen = false;
  bool toolbar_pinned = true;
  TimePoint bar_shown_at;
  float bar_frac = 0.5f;
  float bar_width = 700.0f;

  // Address book, settings and system state.
  Book book;
  std::vector<FixedPassword> fixed_passwords;
  std::string new_fixed_label, new_fixed_password;  // the add row
  std::optional<std::size_t> shown_fixed_password;   // the one revealed row
  std::string shown_fixed_edit;                      // its password field, applied once it passes the checks
  Appearance appearance;
  TextSizes font_sizes_in_use = current_text_sizes();  // what the window's font atlas was baked for
  bool keep_password = false;
  bool autostart_on = false;
  bool service_running = false;
  std::unique_ptr<ServiceStateWatch> service_state;  // asks off the window thread
  bool install_with_service = true;
  std::vector<std::string> microphone_names, speaker_names;
  std::string default_microphone, default_speaker;
  std::string feedback_text, feedback_contact;
  FeedbackKind feedback_kind = FeedbackKind::Bug;
  std::string search_text;
  std::string folder_filter;
  std::optional<AddDeviceDialog> add_device_dialog;
  std::optional<DeviceEditDialog> edit_device_dialog;
  std::string friends_input, friends_notice;
  std::shared_ptr<FriendMeetingJob> friend_meeting;  // set while a friend meeting is being created

  // Account.
  std::optional<Session> account;
  std::string account_user;
  std::string account_password;
  std::string account_status;
  TimePoint account_sync_due;
  std::string account_sync_token;  // the token the last started sync carries

  // Setup links and the setup claim.
  std::string setup_password;
  std::string setup_name_hint;
  std::string setup_message;  // only ever replaced, never cleared
  std::vector<SetupPending> setup_pending;  // as the service last listed them
  std::vector<SetupClaimed> setup_claimed;
  TimePoint next_inbox_poll;
  std::set<std::string> setup_seen_ids;
  bool setup_seen_seeded = false;
  std::uint32_t setup_max_uses = 1;
  std::optional<SetupClaim> setup_claim;
  std::optional<std::pair<std::string, std::string>> start_link;  // code, name

  // Meetings.
  PrejoinPreview preview;
  MeetingUi meeting_ui;
  std::string meet_join_id, meet_join_password;
  std::string meet_title;
  std::optional<Meeting> created_meeting;
  bool meet_e2e = false;
  bool my_meetings_started = false;
  bool meet_offer_control = true;
  // The new-meeting card's create worker: set while it runs; its answer waits in the slot.
  BusyFlag meeting_create_busy = make_busy_flag();
  OutcomeSlot<Result<Meeting>> meeting_create_result = make_outcome_slot<Result<Meeting>>();
  std::optional<std::monostate> meeting_only;  // present: the window shows the meeting window alone
  std::optional<std::uint64_t> meet_picture_scene;
  std::optional<TimePoint> meeting_clock;
  std::uint64_t meeting_counter = 0;
  bool auto_admit = false;
  std::array<bool, 2> meeting_view_flags{false, false};
  MeetView meet_view;
  std::unique_ptr<MeetWindowState> meet_window;  // never empty

  // Timers and window flags.
  TimePoint system_checked_at;
  TimePoint title_bars_at;
  TimePoint inbox_checked_at;
  TimePoint update_flag_checked_at;
  std::optional<TimePoint> rehide_until;
  bool start_hidden = false;
  // The service's agent shares the user's data folder but is no window of the user: links handed
  // over through inbox.txt are left to the user's window.
  bool takes_inbox_links = true;
  bool first_frame = true;
  bool tray_hint_shown = false;
  bool uninstall_dialog = false;
  bool updating = false;
  std::optional<std::string> shot_path;
  std::uint32_t shot_frame = 0, shot_ready_frame = 0, shot_wait_frames = 6;

 private:
  const Clock* clock_;
  std::unique_ptr<PresenceThread> presence_thread_;
};

// Prepares the toolkit context before `App` is built: fonts, language and theme.
// `meeting_sizes`: also bake the meeting window's text sizes (a window that draws a meeting).
void install_fonts(gui::Frame& root, bool meeting_sizes = false);
gui::FontSizes font_sizes_of(const TextSizes& sizes, bool meeting_sizes);

// A 12 x 12 on/off indicator at the cursor.
void status_dot(bool on);

}  // namespace wl
