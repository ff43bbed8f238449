#pragma once
// A loopback meeting server for tests: HTTP and WebSocket on 127.0.0.1 with an OS-chosen port,
// plain or TLS (certificate made at start). It serves the meeting API (create, check, attendees),
// rooms on "/ws" (host, waiting room, host actions, chat, the other messages routed), a
// two-participant SDP pass-through, and static pages for browser tests. Controls let a test
// refuse or break upgrades, silence or close links, delay or replace API answers and inject
// messages; every WebSocket text message and every HTTP request is recorded.
//
// Room rules where clients rely on them:
//   - "join" {room, pass, name, tnid, caps}: an unknown room is made on the spot with that password
//     (API-created rooms check it: a wrong one gives "denied"). The first joiner is host.
//   - With the waiting room on, later joiners get "waiting"; the host gets "lobby-add" and answers
//     with "lobby" {action "admit"|"deny", peer}. "lobby" {action "on"|"off"} switches it.
//   - "host-action" {action, peer}: "kick", "mute-audio", "mute-video", "make-host", "end".
//   - "chat" {text, to?}: with "to" only to that participant (private), else to everyone.
//   - Pass-through: the first "offer" is held and given to the second participant; that one's
//     "answer" goes back to the offerer; later offers are dropped. "publish" {mid, kind, screen}
//     becomes "track" {mid, peer, kind, screen} for the other participants.
//   - SFU mode: "offer" is answered by the server's own session for that participant; "publish" gives
//     every other participant "track" {mid, peer, kind, screen} with a mid of its own session and a
//     server "offer" adding that section, to be answered with "answer".
//   - Every other message goes to the others (or only to "to") with "peer" set to the sender.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/meetserver/test_sfu.h"

namespace wl::test {

struct MeetServerOptions {
  bool tls = false;
  std::string certificate_names = "IP:127.0.0.1,DNS:localhost";
  // Rooms of any size: a small SFU answers every participant's offer instead of the pass-through.
  bool sfu = false;
  // SFU mode: how the SFU misbehaves.
  SfuHostility sfu_hostility;
};

// One WebSocket text message the server received, or one HTTP request.
struct MeetRecord {
  enum class Kind { Message, Request, Connected, Disconnected };
  Kind kind = Kind::Message;
  int connection = 0;
  std::uint64_t participant = 0;  // 0 before the join
  std::string text;               // Message: the text; Request: "<METHOD> <target>"; Connected: target
  std::string body;               // Request: the body
  std::chrono::steady_clock::time_point at;
};

// What the server does with a WebSocket upgrade request.
enum class UpgradeMode { Accept, NeverAnswer, HttpError };

struct MeetAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

class MeetServer {
 public:
  explicit MeetServer(MeetServerOptions options = {});
  ~MeetServer();
  MeetServer(const MeetServer&) = delete;
  MeetServer& operator=(const MeetServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" or "https://…" (what TN_MEET takes).
  std::string base() const;
  // "ws://127.0.0.1:<port>/ws" or "wss://…".
  std::string ws_url() const;
  // PEM file of the authority that signed the server certificate (TLS servers only).
  std::filesystem::path ca_file() const;

  // --- meetings (any thread) ---
  // Makes a meeting as the API would; returns its ID.
  std::string add_meeting(std::string titel, std::string passwort);
  // New rooms start with the waiting room on (default off).
  void set_lobby_default(bool on);

  // --- pages (any thread) ---
  // GET <path> answers with this body (e.g. a browser test page).
  void serve_text(std::string path, std::string body, std::string content_type = "text/html; charset=utf-8");
  // GET <path> answers with the file's content, read at request time.
  void serve_file(std::string path, std::filesystem::path file, std::string content_type);

  // --- controls (any thread) ---
  void set_upgrade_mode(UpgradeMode mode, int http_status = 503);
  // API answers leave no earlier than this long after the request arrived.
  void set_api_delay(std::chrono::milliseconds delay);
  // Requests whose target (path and query) equals `target` get this answer instead.
  void set_answer(std::string method, std::string target, MeetAnswer answer);
  // The connections open now stop reading and writing; their TCP connections stay open.
  void go_silent();
  // A WebSocket close to every open link, or to one.
  void close_links();
  void close_link(int connection);
  // Sends a text message to a link as the server would.
  void send_text(int connection, std::string text);

  // --- observation (any thread) ---
  std::vector<MeetRecord> records() const;
  // Only the WebSocket messages whose "t" equals type.
  std::vector<MeetRecord> messages(std::string_view type) const;
  bool wait_for(const std::function<bool(const std::vector<MeetRecord>&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Waits for a WebSocket message of that type.
  bool wait_for_message(std::string_view type, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // The open link of the participant that joined with this name.
  std::optional<int> connection_of(std::string_view name) const;
  // SFU mode: the first media payloads that reached the server, and how many frames it forwarded.
  std::vector<SfuPayload> sfu_payloads() const;
  std::uint64_t sfu_forwarded() const;
  SfuBytes sfu_bytes() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace wl::test
