#pragma once
// SharedHostState: the one record through which the host session, the viewer session, the window,
// the tray and the background threads of one process see each other. Built once at start-up and
// shared by reference count; every mutable member has its own lock or is an atomic.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "base/text.h"
#include "xfer/transfer_entry.h"

namespace wl {

struct WireMessage;
class FileReceiver;

struct AccessRequest {
  std::string device_name;  // as the viewer sent it, already cleaned
  std::string code;         // four-digit confirmation code
  std::chrono::steady_clock::time_point since;
};

struct SessionStats {
  float fps = 0;
  float kbit_s = 0;
  std::uint32_t rtt_ms = 0;
};

struct ScreenSize {
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  bool operator==(const ScreenSize&) const = default;
};

struct RemoteCursor {
  std::int32_t x = 0;  // 0..10000 of the remote screen
  std::int32_t y = 0;
  bool visible = false;
};

// The newest decoded picture of the viewer session.
struct Picture {
  Bytes rgba;
  std::uint64_t seq = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One of the host's monitors as the viewer last heard of them.
struct RemoteMonitor {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
  bool operator==(const RemoteMonitor&) const = default;
};

// The update server's release record.
struct ReleaseInfo {
  std::string version;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  std::string notes;
};

// Session-audio switches and figures, shared by the session audio and the toolbar.
struct AudioSwitches {
  std::atomic<bool> mic_on{false};
  std::atomic<bool> sound_on{false};
  Guarded<std::string> audio_error;
  std::atomic<std::uint64_t> packets_sent{0};
  std::atomic<std::uint64_t> packets_received{0};
  std::atomic<std::uint32_t> level_out{0};
  std::atomic<std::uint32_t> level_in{0};
  // ---- added by session audio ----
  // The host role's microphone switch: a process that is host and viewer at once sends its
  // microphone to each peer only by the switch of that session's own role (mic_on is the viewer's).
  std::atomic<bool> host_mic_on{false};
};

// Sending end of the open viewer session's unbounded queue.
class SessionOutbox {
 public:
  virtual ~SessionOutbox() = default;
  // Queues the message and wakes the session task; false when the session closed its end.
  virtual bool push(WireMessage message) = 0;
};

struct SharedHostState {
  SharedHostState() = default;
  SharedHostState(const SharedHostState&) = delete;
  SharedHostState& operator=(const SharedHostState&) = delete;

  // Identity and connection.
  std::string relay_url;  // fixed after start-up
  Guarded<std::string> own_id;
  Guarded<std::string> session_password;
  Guarded<std::string> device_name;
  std::atomic<std::uint8_t> relay_state{0};  // 0 connecting, 1 registered, 2 no relay reachable
  std::atomic<bool> agent_hosts{false};      // the service's agent hosts: its fresh record gave own_id

  // Status lines.
  Guarded<std::string> host_status{std::string("Starte...")};
  Guarded<std::string> session_status{std::string("Keine aktive Sitzung")};
  Guarded<std::string> viewer_status;
  Guarded<std::string> info_status;

  // Incoming access requests.
  Guarded<std::optional<AccessRequest>> pending_request;
  std::atomic<std::uint8_t> request_answer{0};  // 0 none, 1 allow, 2 refuse
  Guarded<std::string> session_code;

  // Viewer session and session window.
  Guarded<std::shared_ptr<SessionOutbox>> session_outbox;
  std::atomic<bool> viewer_running{false};
  std::atomic<bool> viewer_connected{false};
  std::atomic<bool> game_mode{false};
  std::atomic<std::uint8_t> host_key_signal{0};
  Guarded<std::optional<Picture>> latest_picture;
  std::atomic<std::uint64_t> picture_seq{0};
  std::atomic<std::uint32_t> pictures_decoded{0};
  std::atomic<std::uint64_t> bytes_received{0};
  std::atomic<std::uint64_t> direct_datagrams{0};
  std::atomic<std::uint64_t> direct_units{0};  // H.264 pictures that arrived over the direct path
  Guarded<SessionStats> stats;
  Guarded<ScreenSize> remote_screen;
  Guarded<RemoteCursor> remote_cursor;
  std::atomic<std::uint8_t> monitor_index{0};
  Guarded<std::vector<std::pair<std::uint32_t, std::uint32_t>>> remote_display_modes;
  Guarded<std::optional<std::string>> remote_clipboard;
  std::atomic<std::uint32_t> clipboard_received{0};
  std::atomic<bool> direct_active{false};
  // True while the host serves a viewer (from the session's start to its end); the tray's colour.
  std::atomic<bool> host_session_running{false};

  // Settings and other members.
  Guarded<std::filesystem::path> download_folder;
  Guarded<std::optional<ReleaseInfo>> update_offer;
  std::atomic<bool> auto_update{true};
  std::atomic<bool> clipboard_sync{true};
  std::shared_ptr<AudioSwitches> audio_switches = std::make_shared<AudioSwitches>();

  // ---- members added by the session, transfer and audio code below ----
  // Viewer session: the host's monitors in the host's order.
  Guarded<std::vector<RemoteMonitor>> remote_monitors;

  // File transfer. The viewer session and the host session each keep their own receiver and their own
  // rows, so that the end of one session never touches the other's transfers.
  Guarded<std::shared_ptr<FileReceiver>> file_sender;       // the open viewer session's receiver
  TransferList transfers;                                   // the viewer session's rows
  Guarded<std::shared_ptr<FileReceiver>> host_file_sender;  // the host control loop's receiver
  TransferList host_transfers;                              // the host session's rows

  void set_host_status(std::string text) { host_status.set(std::move(text)); }
  void set_host_status(std::string_view text) { host_status.set(std::string(text)); }
  void set_host_status(const char* text) { host_status.set(std::string(text)); }
  void set_info_status(std::string text) { info_status.set(std::move(text)); }
  void set_info_status(std::string_view text) { info_status.set(std::string(text)); }
  void set_info_status(const char* text) { info_status.set(std::string(text)); }
  void set_viewer_status(std::string text) { viewer_status.set(std::move(text)); }
  void set_viewer_status(std::string_view text) { viewer_status.set(std::string(text)); }
  void set_viewer_status(const char* text) { viewer_status.set(std::string(text)); }

  // Queues one message for the open viewer session; dropped when none is open or it has closed.
  // Never blocks beyond the lock, never reports anything. Defined with the wire messages.
  void send_to_session(WireMessage message);
};

using SharedHost = std::shared_ptr<SharedHostState>;

}  // namespace wl
