/*
 * Runs a meeting server on loopback, speaking HTTP and WebSocket with optional TLS, and records
 * what clients do so tests can wait for it. One thread runs the io_context: accept_loop starts a
 * Session coroutine per connection, which answers API requests until an upgrade makes it a room
 * link. on_message then leads to on_join or route, whose handlers queue replies that write_loop
 * sends. Rooms, participants and links belong to that thread and take no lock; records, meetings,
 * pages and settings are shared with test threads under the mutex. Test calls that touch links are
 * posted to the server thread.
 */
#include "support/meetserver/meet_server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "support/relay/server_tls.h"

namespace wl::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

namespace {
// Makes a co_await return its error code as a value instead of throwing, so a dropped connection
// is an ordinary branch.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
// 1 << 20 is 1,048,576 bytes; it limits HTTP bodies and WebSocket messages alike.
constexpr std::size_t kLargestMessage = 1 << 20;
constexpr const char* kServerVersion = "testserver-1";

// Completion handler of the coroutines: an exception that escapes one leaves io.run() on the
// server thread and ends the process, instead of vanishing.
void rethrow_failure(std::exception_ptr failure) {
  if (failure) std::rethrow_exception(failure);
}

std::string random_text(std::string_view alphabet, int length) {
  static std::mt19937_64 generator{std::random_device{}()};
  std::string text;
  for (int i = 0; i < length; ++i) text += alphabet[generator() % alphabet.size()];
  return text;
}

// "a%20b" becomes "a b". A percent sign without two hex digits after it stays as it is, and a plus
// sign is not turned into a space.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Keeps empty parts: "/api/meeting" gives "", "api", "meeting", and a trailing slash adds one more
// empty part. answer_request relies on these counts.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The first matching key wins. Values are decoded but keys are compared as sent; a missing key and
// an empty value both give an empty text.
std::string query_value(std::string_view query, std::string_view key) {
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == key) {
      return percent_decode(pair.substr(equals + 1));
    }
    start = end + 1;
  }
  return {};
}

// A value of the wrong type counts as missing, so a malformed message cannot throw out of a
// handler.
std::string text_of(const json& message, const char* key) {
  auto found = message.find(key);
  return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool flag_of(const json& message, const char* key) {
  auto found = message.find(key);
  return found != message.end() && found->is_boolean() && found->get<bool>();
}

// Accepts non-negative integers only: 7 is taken, while -1, 2.5 and "7" give nothing.
std::optional<std::uint64_t> number_of(const json& message, const char* key) {
  auto found = message.find(key);
  if (found == message.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

}  // namespace

// Common base of plain and TLS sessions, so one map can hold both. Its state is used on the server
// thread. The timer serves as a signal: cancelling it wakes write_loop to look at the queue and
// the flags again.
class Link {
 public:
  Link(int id, const asio::any_io_executor& executor) : id(id), wake(executor) {}
  virtual ~Link() = default;
  virtual void cancel_io() = 0;

  // Only queues the text. A WebSocket stream allows one write at a time, so write_loop does all
  // the message writing.
  void send(std::string text) {
    if (muted || ended) return;
    queue.push_back(std::move(text));
    wake.cancel();
  }
  void send(const json& message) { send(message.dump()); }
  // Takes effect once the queue is empty, so a "denied" or "kicked" sent just before still reaches
  // the client.
  void close() {
    if (muted || ended) return;
    closing = true;
    wake.cancel();
  }

  const int id;
  // Drops further sends and stops the loops while the connection stays open.
  bool muted = false;
  // Set once by on_link_end, which several paths may reach.
  bool ended = false;
  bool closing = false;
  // 0 before a join and again after removal; participant ids start at 1.
  std::uint64_t participant = 0;
  std::deque<std::string> queue;
  asio::steady_timer wake;
};

// One joined client, admitted or waiting. The weak link does not keep a connection alive; sending
// to one that is gone does nothing.
struct Participant {
  std::uint64_t id = 0;
  std::string name;
  std::string tnid;
  std::string room;
  bool audio_muted = false;
  bool video_muted = false;
  bool hand = false;
  bool admitted = false;
  std::weak_ptr<Link> link;

  json record() const {
    return json{{"id", id}, {"name", name}, {"audio_muted", audio_muted}, {"video_muted", video_muted},
                {"hand", hand}, {"tnid", tnid}};
  }
};

// Created by the first join and kept after the last participant leaves, so its password and lobby
// setting carry over to later joins. The host is 0 while nobody is inside.
struct Room {
  std::string titel;
  std::string passwort;
  bool lobby_on = false;
  std::uint64_t host = 0;
  std::vector<std::uint64_t> inside;   // admitted, in order of arrival
  std::vector<std::uint64_t> waiting;  // in the waiting room
  // Pass-through of the first offer.
  std::uint64_t offerer = 0;
  std::string offer_sdp;
  // 0 while the stored offer has no receiver; the next participant admitted then gets it.
  std::uint64_t offer_given_to = 0;
};

struct Meeting {
  std::string titel;
  std::string passwort;
  std::string termin_text;
};

// When file is set it is read at each request, so a test may change it while the server runs;
// otherwise body is sent.
struct Page {
  std::string body;
  std::optional<std::filesystem::path> file;
  std::string content_type;
};

struct MeetServer::Core {
  std::unique_ptr<ServerTls> tls;  // outlives every link that uses it
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::unique_ptr<TestSfu> sfu;  // SFU mode only; its messages are posted to the server's thread

  // Only on the server's thread.
  std::map<int, std::shared_ptr<Link>> links;
  int next_link = 1;
  std::map<std::uint64_t, Participant> participants;
  std::map<std::string, Room> rooms;
  std::uint64_t next_participant = 1;

  // Shared with the test's threads.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<MeetRecord> records;
  std::map<std::string, Meeting> meetings;
  std::map<std::string, Page> pages;
  std::map<std::string, MeetAnswer> answers;  // "<METHOD> <target>"
  // Guarded by the mutex although it describes links, because connection_of reads it from test
  // threads.
  std::map<std::string, int> link_by_name;
  UpgradeMode upgrade_mode = UpgradeMode::Accept;
  int upgrade_status = 503;
  std::chrono::milliseconds api_delay{0};
  bool lobby_default = false;

  // Stamps the entry itself, so the time given by a caller does not matter, and notifies after
  // unlocking so that a woken test can take the mutex.
  void record(MeetRecord entry) {
    entry.at = SteadyClock::now();
    {
      std::lock_guard guard(mutex);
      records.push_back(std::move(entry));
    }
    changed.notify_all();
  }

  // Returns a copy of the named member taken under the mutex, so a coroutine does not hold the
  // lock across a co_await.
  template <class T>
  T locked(T MeetServer::Core::*member) {
    std::lock_guard guard(mutex);
    return this->*member;
  }

  // --- HTTP API ---
  MeetAnswer answer_request(const http::request<http::string_body>& request);
  MeetAnswer create_meeting(const std::string& body);
  MeetAnswer check_meeting(const std::string& id);
  MeetAnswer list_attendees(const std::string& id, const std::string& password);
  std::optional<MeetAnswer> page(const std::string& path);

  // --- rooms (server thread) ---
  Participant* participant(std::uint64_t id) {
    auto found = participants.find(id);
    return found == participants.end() ? nullptr : &found->second;
  }
  // An unknown id, 0 included, is ignored, so callers need not check that a host or peer still
  // exists.
  void send_to(std::uint64_t id, const json& message) {
    if (auto* p = participant(id)) {
      if (auto link = p->link.lock()) link->send(message);
    }
  }
  void close_participant(std::uint64_t id) {
    if (auto* p = participant(id)) {
      if (auto link = p->link.lock()) link->close();
    }
  }
  // Reaches admitted participants only. The default of 0 leaves nobody out, since no participant
  // has that id.
  void to_room(const Room& room, const json& message, std::uint64_t except = 0) {
    for (auto id : room.inside) {
      if (id != except) send_to(id, message);
    }
  }
  void on_message(Link& link, const std::string& text);
  void on_join(Link& link, const json& message);
  void admit(Room& room, Participant& p);
  void remove_participant(std::uint64_t id, bool tell_others);
  void on_lobby(Room& room, Participant& p, const json& message);
  void on_host_action(Room& room, Participant& p, const json& message);
  void on_offer(Room& room, Participant& p, const json& message);
  void on_answer(Room& room, Participant& p, const json& message);
  void route(Room& room, Participant& p, const std::string& type, json message);
  void on_link_end(Link& link);

  asio::awaitable<void> accept_loop();
};

// --- HTTP API ---

MeetAnswer MeetServer::Core::create_meeting(const std::string& body) {
  json request = json::parse(body, nullptr, false);
  // Covers both text that is not JSON and JSON of another kind, such as an array.
  if (!request.is_object()) return MeetAnswer{400, R"({"error":"bad request"})"};
  Meeting meeting{text_of(request, "titel"), random_text("abcdefghijkmnpqrstuvwxyz23456789", 8),
                  text_of(request, "termin_text")};
  std::string id;
  {
    // Testing and inserting the id under one lock keeps add_meeting on a test thread from taking
    // the same id in between.
    std::lock_guard guard(mutex);
    do {
      id = random_text("0123456789", 3) + "-" + random_text("0123456789", 3) + "-" + random_text("0123456789", 3);
    } while (meetings.count(id));
    meetings[id] = meeting;
  }
  // "e2e" is sent on purpose: a client must never take it over.
  json answer{{"id", id}, {"titel", meeting.titel}, {"passwort", meeting.passwort},
              {"termin_text", meeting.termin_text}, {"e2e", "vom-server"}};
  return MeetAnswer{200, answer.dump()};
}

// Needs no password and leaves it out of the answer.
MeetAnswer MeetServer::Core::check_meeting(const std::string& id) {
  std::lock_guard guard(mutex);
  auto found = meetings.find(id);
  if (found == meetings.end()) return MeetAnswer{404, R"({"error":"not found"})"};
  return MeetAnswer{200, json{{"id", id}, {"titel", found->second.titel}, {"termin_text", found->second.termin_text}}.dump()};
}

// Accepts a registered meeting or a room that exists only through joins. A registered meeting's
// password decides when there is one, otherwise the room's. A known meeting that nobody has joined
// gives an empty list. Reading rooms without a lock is possible because this runs on the server
// thread.
MeetAnswer MeetServer::Core::list_attendees(const std::string& id, const std::string& password) {
  bool known = false;
  bool allowed = false;
  {
    std::lock_guard guard(mutex);
    if (auto found = meetings.find(id); found != meetings.end()) {
      known = true;
      allowed = found->second.passwort == password;
    }
  }
  auto room = rooms.find(id);
  if (!known && room != rooms.end()) {
    known = true;
    allowed = room->second.passwort == password;
  }
  if (!known) return MeetAnswer{404, R"({"error":"not found"})"};
  if (!allowed) return MeetAnswer{403, R"({"error":"forbidden"})"};
  json list = json::array();
  if (room != rooms.end()) {
    for (auto pid : room->second.inside) {
      const Participant& p = participants[pid];
      list.push_back(json{{"name", p.name}, {"host", room->second.host == pid}, {"audio_muted", p.audio_muted},
                          {"video_muted", p.video_muted}, {"hand", p.hand}, {"tn", !p.tnid.empty()}});
    }
  }
  return MeetAnswer{200, list.dump()};
}

std::optional<MeetAnswer> MeetServer::Core::page(const std::string& path) {
  Page found;
  {
    std::lock_guard guard(mutex);
    auto it = pages.find(path);
    if (it == pages.end()) return std::nullopt;
    // Copied so that the file below is read without holding the mutex.
    found = it->second;
  }
  if (found.file) {
    std::ifstream in(*found.file, std::ios::binary);
    // A registered path whose file is missing answers 404 here, while an unregistered path returns
    // nothing and goes on to the API routes.
    if (!in) return MeetAnswer{404, "nicht gefunden", "text/plain"};
    std::ostringstream content;
    content << in.rdbuf();
    found.body = content.str();
  }
  return MeetAnswer{200, found.body, found.content_type};
}

MeetAnswer MeetServer::Core::answer_request(const http::request<http::string_body>& request) {
  std::string target(request.target());
  std::string method(request.method_string());
  {
    std::lock_guard guard(mutex);
    // Answers set by a test come before pages and API routes. The key includes the query, so an
    // answer for "GET /a" does not match "GET /a?x=1".
    if (auto found = answers.find(method + " " + target); found != answers.end()) return found->second;
  }
  std::string path = target.substr(0, target.find('?'));
  std::string query = target.find('?') == std::string::npos ? std::string() : target.substr(target.find('?') + 1);
  if (request.method() == http::verb::get) {
    if (auto served = page(path)) return *served;
  }
  auto parts = split_path(path);  // "", "api", "meeting", …
  if (parts.size() < 3 || parts[1] != "api" || parts[2] != "meeting") return MeetAnswer{404, R"({"error":"not found"})"};
  if (parts.size() == 3 && request.method() == http::verb::post) return create_meeting(request.body());
  if (parts.size() == 4 && request.method() == http::verb::get) return check_meeting(percent_decode(parts[3]));
  if (parts.size() == 5 && parts[4] == "teilnehmer" && request.method() == http::verb::get) {
    return list_attendees(percent_decode(parts[3]), query_value(query, "pass"));
  }
  return MeetAnswer{404, R"({"error":"not found"})"};
}

// --- rooms ---

void MeetServer::Core::on_message(Link& link, const std::string& text) {
  // Recorded before parsing, so tests also see malformed texts. A join is recorded with
  // participant 0, since the id is given afterwards.
  record(MeetRecord{MeetRecord::Kind::Message, link.id, link.participant, text, {}, {}});
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  std::string type = text_of(message, "t");
  if (type.empty()) return;
  // Until the link has joined, everything but a join is recorded and otherwise ignored.
  if (link.participant == 0) {
    if (type == "join") on_join(link, message);
    return;
  }
  Participant* p = participant(link.participant);
  if (!p) return;
  auto room_it = rooms.find(p->room);
  if (room_it == rooms.end()) return;
  Room& room = room_it->second;
  if (type == "leave") {
    remove_participant(p->id, true);
    link.close();
    return;
  }
  if (!p->admitted) return;  // a waiting participant may only leave
  route(room, *p, type, std::move(message));
}

// The first join creates the room. A registered meeting supplies its password and title; for an
// unknown id the first client's password becomes the room's. After a first join to "abc" with
// "test", later clients must send "test" as well.
void MeetServer::Core::on_join(Link& link, const json& message) {
  std::string room_id = text_of(message, "room");
  std::string password = text_of(message, "pass");
  std::optional<Meeting> meeting;
  bool lobby = false;
  {
    std::lock_guard guard(mutex);
    if (auto found = meetings.find(room_id); found != meetings.end()) meeting = found->second;
    lobby = lobby_default;
  }
  auto room_it = rooms.find(room_id);
  if (room_it == rooms.end()) {
    Room room;
    room.passwort = meeting ? meeting->passwort : password;
    room.titel = meeting ? meeting->titel : room_id;
    room.lobby_on = lobby;
    room_it = rooms.emplace(room_id, std::move(room)).first;
  }
  Room& room = room_it->second;
  if (room.passwort != password) {
    link.send(json{{"t", "denied"}, {"msg", "Falsches Passwort"}});
    link.close();
    return;
  }
  Participant p;
  p.id = next_participant++;
  p.name = text_of(message, "name");
  p.tnid = text_of(message, "tnid");
  p.room = room_id;
  // Taken from the map because the handler has only a reference, and a weak_ptr needs the owning
  // shared_ptr.
  p.link = links[link.id];
  link.participant = p.id;
  {
    std::lock_guard guard(mutex);
    link_by_name[p.name] = link.id;
  }
  // From here on the stored object is used; references into a std::map stay valid when other
  // participants are added.
  Participant& stored = participants[p.id] = std::move(p);
  // The first to arrive enters even with the lobby on: there is no host yet who could let anyone
  // in.
  if (room.lobby_on && !room.inside.empty()) {
    room.waiting.push_back(stored.id);
    link.send(json{{"t", "waiting"}, {"titel", room.titel}, {"msg", "Der Gastgeber laesst Sie gleich herein."}});
    send_to(room.host, json{{"t", "lobby-add"}, {"peer", stored.id}, {"name", stored.name}});
    return;
  }
  admit(room, stored);
}

// Shared by direct joins and the lobby. The participant is added before the list is built, so
// "welcome" includes its own record, and it goes out before any other room message to the
// newcomer.
void MeetServer::Core::admit(Room& room, Participant& p) {
  p.admitted = true;
  if (room.inside.empty()) room.host = p.id;
  room.inside.push_back(p.id);
  json peers = json::array();
  for (auto id : room.inside) peers.push_back(participants[id].record());
  send_to(p.id, json{{"t", "welcome"}, {"you", p.id}, {"room", p.room}, {"titel", room.titel}, {"host", room.host},
                     {"peers", peers}, {"server_version", kServerVersion}});
  if (p.id == room.host) send_to(p.id, json{{"t", "lobby-state"}, {"on", room.lobby_on}});
  to_room(room, json{{"t", "peer-join"}, {"peer", p.record()}}, p.id);
  // Covers an offer made while its sender was alone: the first participant to come in later
  // receives it, and those after do not.
  if (!room.offer_sdp.empty() && room.offer_given_to == 0 && room.offerer != p.id) {
    room.offer_given_to = p.id;
    send_to(p.id, json{{"t", "offer"}, {"sdp", room.offer_sdp}});
  }
}

// Removes a participant from its room, the SFU and the map. Callers pass false for tell_others
// when the others never saw the participant, as with a denied one. An unknown id is ignored, so a
// second call does no harm.
void MeetServer::Core::remove_participant(std::uint64_t id, bool tell_others) {
  Participant* p = participant(id);
  if (!p) return;
  if (sfu) sfu->leave(id);
  auto room_it = rooms.find(p->room);
  if (room_it != rooms.end()) {
    Room& room = room_it->second;
    bool was_inside = std::find(room.inside.begin(), room.inside.end(), id) != room.inside.end();
    std::erase(room.inside, id);
    if (std::find(room.waiting.begin(), room.waiting.end(), id) != room.waiting.end()) {
      std::erase(room.waiting, id);
      send_to(room.host, json{{"t", "lobby-del"}, {"peer", id}});
    }
    if (was_inside && tell_others) to_room(room, json{{"t", "peer-leave"}, {"id", id}});
    // When either end of the exchange leaves, the stored offer is dropped, so that a new one can
    // be accepted as the first.
    if (room.offerer == id || room.offer_given_to == id) {
      room.offerer = 0;
      room.offer_sdp.clear();
      room.offer_given_to = 0;
    }
    if (room.host == id) {
      // The longest present takes over: with 1, 2 and 3 inside, the departure of host 1 makes 2
      // the host. The leaver was erased above, so it cannot be picked.
      room.host = room.inside.empty() ? 0 : room.inside.front();
      if (room.host) to_room(room, json{{"t", "host"}, {"peer", room.host}});
    }
  }
  // Keeps on_link_end from removing the same participant again when the connection closes later.
  if (auto link = p->link.lock()) link->participant = 0;
  participants.erase(id);
}

void MeetServer::Core::on_lobby(Room& room, Participant& p, const json& message) {
  if (room.host != p.id) {
    send_to(p.id, json{{"t", "error"}, {"code", "not-host"}, {"msg", "nur der Gastgeber"}});
    return;
  }
  std::string action = text_of(message, "action");
  if (action == "on" || action == "off") {
    // Changes what happens to later joins; those already waiting stay there until the host
    // decides.
    room.lobby_on = action == "on";
    to_room(room, json{{"t", "lobby-state"}, {"on", room.lobby_on}});
    return;
  }
  auto target = number_of(message, "peer");
  std::vector<std::uint64_t> chosen;
  // A copy, because the loop below erases from the waiting list as it goes.
  if (action == "admit-all") chosen = room.waiting;
  else if (target && std::find(room.waiting.begin(), room.waiting.end(), *target) != room.waiting.end()) chosen = {*target};
  for (auto id : chosen) {
    std::erase(room.waiting, id);
    send_to(room.host, json{{"t", "lobby-del"}, {"peer", id}});
    Participant* waiting = participant(id);
    if (!waiting) continue;
    if (action == "deny") {
      send_to(id, json{{"t", "denied"}, {"msg", "Der Gastgeber hat abgelehnt."}});
      close_participant(id);
      // Comes last, since send_to and close_participant find the link through the participant's
      // record.
      remove_participant(id, false);
    } else {
      admit(room, *waiting);
    }
  }
}

void MeetServer::Core::on_host_action(Room& room, Participant& p, const json& message) {
  if (room.host != p.id) {
    send_to(p.id, json{{"t", "error"}, {"code", "not-host"}, {"msg", "nur der Gastgeber"}});
    return;
  }
  std::string action = text_of(message, "action");
  auto target = number_of(message, "peer");
  bool target_inside = target && std::find(room.inside.begin(), room.inside.end(), *target) != room.inside.end();
  if (action == "end") {
    to_room(room, json{{"t", "ended"}, {"msg", "Der Gastgeber hat das Meeting beendet."}});
    // Only closes the connections. Each participant is removed by on_link_end when its link is
    // done, after the queued "ended" has been written.
    for (auto id : std::vector<std::uint64_t>(room.inside)) close_participant(id);
    for (auto id : std::vector<std::uint64_t>(room.waiting)) {
      send_to(id, json{{"t", "ended"}, {"msg", "Der Gastgeber hat das Meeting beendet."}});
      close_participant(id);
    }
    return;
  }
  // Every action below needs a target inside the room; one who is still waiting counts as no such
  // participant.
  if (!target_inside) {
    send_to(p.id, json{{"t", "error"}, {"code", "no-peer"}, {"msg", "kein solcher Teilnehmer"}});
    return;
  }
  if (action == "kick") {
    // Message, close, removal: once removed, the participant's link could no longer be found for
    // the first two.
    send_to(*target, json{{"t", "kicked"}, {"msg", "Der Gastgeber hat Sie entfernt."}});
    close_participant(*target);
    remove_participant(*target, true);
  } else if (action == "mute-audio" || action == "mute-video") {
    std::string kind = action == "mute-audio" ? "audio" : "video";
    // Only asks the client to mute. The stored state changes when the client answers with its own
    // "mute".
    send_to(*target, json{{"t", "force-mute"}, {"kind", kind}});
  } else if (action == "make-host") {
    room.host = *target;
    to_room(room, json{{"t", "host"}, {"peer", room.host}});
  } else {
    send_to(p.id, json{{"t", "error"}, {"code", "unknown-action"}, {"msg", action}});
  }
}

// Gives the offer to one receiver, the earliest arrival other than the sender. With nobody else
// inside, offer_given_to stays 0 and admit() delivers it later.
void MeetServer::Core::on_offer(Room& room, Participant& p, const json& message) {
  if (!room.offer_sdp.empty()) return;  // only the first offer counts
  room.offerer = p.id;
  room.offer_sdp = text_of(message, "sdp");
  for (auto id : room.inside) {
    if (id == p.id) continue;
    room.offer_given_to = id;
    send_to(id, json{{"t", "offer"}, {"sdp", room.offer_sdp}});
    break;
  }
}

void MeetServer::Core::on_answer(Room& room, Participant& p, const json& message) {
  // Accepts an answer only from the participant who was given the offer, and sends it only to the
  // offerer.
  if (room.offer_given_to != p.id || room.offerer == 0) return;
  send_to(room.offerer, json{{"t", "answer"}, {"sdp", text_of(message, "sdp")}});
}

// Dispatches a message from an admitted participant. It is taken by value because the forwarding
// part at the end rewrites it.
void MeetServer::Core::route(Room& room, Participant& p, const std::string& type, json message) {
  if (type == "join" || type == "ping") return;
  if (type == "lobby") return on_lobby(room, p, message);
  if (type == "host-action") return on_host_action(room, p, message);
  // The SFU checks come first, so in SFU mode media messages do not reach the pass-through
  // handlers further down.
  if (sfu && type == "offer") return sfu->offer(p.id, p.room, text_of(message, "sdp"));
  if (sfu && type == "answer") return sfu->answer(p.id, text_of(message, "sdp"));
  if (sfu && type == "publish") return sfu->publish(p.id, text_of(message, "mid"), flag_of(message, "screen"));
  if (type == "offer") return on_offer(room, p, message);
  if (type == "answer") return on_answer(room, p, message);
  if (type == "chat") {
    json out{{"t", "chat"}, {"from", p.id}, {"text", text_of(message, "text")}};
    if (auto to = number_of(message, "to")) {
      out["private"] = true;
      send_to(*to, out);
      // The sender gets an echo of a private message, as it does in public chat. If participant 2
      // writes to itself, this test keeps it to one copy.
      if (*to != p.id) send_to(p.id, out);
    } else {
      out["private"] = false;
      to_room(room, out);
    }
    return;
  }
  if (type == "hand") {
    // Stored as well as announced, so that later arrivals find it in the peer list of their
    // "welcome".
    p.hand = flag_of(message, "on");
    return to_room(room, json{{"t", "hand"}, {"peer", p.id}, {"on", p.hand}});
  }
  if (type == "mute") {
    std::string kind = text_of(message, "kind");
    bool on = flag_of(message, "on");
    (kind == "audio" ? p.audio_muted : p.video_muted) = on;
    return to_room(room, json{{"t", "mute"}, {"peer", p.id}, {"kind", kind}, {"on", on}});
  }
  if (type == "remote") {
    // Switching off clears the id, so later peer lists and the attendee list no longer show it.
    p.tnid = flag_of(message, "on") ? text_of(message, "tnid") : std::string();
    return to_room(room, json{{"t", "remote"}, {"peer", p.id}, {"tnid", p.tnid}});
  }
  if (type == "typing") return to_room(room, json{{"t", "typing"}, {"peer", p.id}, {"on", flag_of(message, "on")}}, p.id);
  if (type == "publish") {
    return to_room(room, json{{"t", "track"}, {"mid", text_of(message, "mid")}, {"peer", p.id},
                              {"kind", text_of(message, "kind")}, {"screen", flag_of(message, "screen")}}, p.id);
  }
  if (type == "control-request") {
    // Built from scratch with the sender's id and name as the server knows them, so the client's
    // own claims about itself are not passed on.
    message = json{{"t", "control-requested"}, {"peer", p.id}, {"name", p.name}, {"to", message.value("to", json())}};
  } else if (type == "control-answer") {
    message = json{{"t", "control-answered"}, {"by", p.id}, {"grant", flag_of(message, "grant")},
                   {"tnid", text_of(message, "tnid")}, {"to", message.value("to", json())}};
  } else if (type == "control-revoke") {
    message = json{{"t", "control-revoked"}, {"peer", p.id}, {"to", message.value("to", json())}};
  } else {
    // Types not handled above are forwarded with their content, but the sender's id overwrites
    // whatever "peer" held.
    message["peer"] = p.id;
  }
  // With a numeric "to" the message goes to that participant alone; without one, or with null, it
  // goes to the others in the room. The field is removed before sending.
  auto to = number_of(message, "to");
  message.erase("to");
  message.erase("v");
  if (to) send_to(*to, message);
  else to_room(room, message, p.id);
}

// Final cleanup of a connection. The flag makes a repeated call harmless, and the record is
// written while the participant id is still known. The coroutine that calls this holds its own
// reference, so erasing the map entry does not destroy the link during the call.
void MeetServer::Core::on_link_end(Link& link) {
  if (link.ended) return;
  link.ended = true;
  // Wakes write_loop, which then sees ended, finishes and gives up its reference to the session.
  link.wake.cancel();
  record(MeetRecord{MeetRecord::Kind::Disconnected, link.id, link.participant, {}, {}, {}});
  if (link.participant) remove_participant(link.participant, true);
  {
    std::lock_guard guard(mutex);
    // Matched by link and not by name: if a name joined on link 3 and again on link 5, the end of
    // link 3 must leave the entry for 5 in place.
    std::erase_if(link_by_name, [&](const auto& entry) { return entry.second == link.id; });
  }
  links.erase(link.id);
}

namespace {

// One connection from its first byte to its end. Next is either a TCP stream or a TLS stream over
// one; is_tls selects the handshake and the construction at compile time.
template <class Next>
class Session final : public Link {
 public:
  Session(MeetServer::Core& core, int id, tcp::socket socket, asio::ssl::context* tls)
      : Link(id, socket.get_executor()), core_(core), stream_(make_stream(std::move(socket), tls)) {}

  // Serves requests one after another until the peer leaves, keep-alive ends or an upgrade takes
  // over. The self argument keeps the session alive in the coroutine's frame after its map entry
  // is erased.
  asio::awaitable<void> run(std::shared_ptr<Link> self) {
    if constexpr (is_tls) {
      auto [ec] = co_await stream_->async_handshake(asio::ssl::stream_base::server, as_result);
      if (ec) co_return core_.on_link_end(*this);
    }
    // Kept across requests, since a read may take in bytes of the next one; upgrade() is reached
    // with the same connection.
    beast::flat_buffer buffer;
    for (;;) {
      // A parser handles one message only, so each request needs a new one with the limit set
      // again.
      http::request_parser<http::string_body> parser;
      parser.body_limit(kLargestMessage);
      auto [ec, size] = co_await http::async_read(*stream_, buffer, parser, as_result);
      if (ec == http::error::body_limit) {
        // Named, not a temporary inside the co_await: g++ 12 may destroy such temporaries twice.
        const MeetAnswer too_large{413, R"({"error":"too large"})"};
        co_await respond(parser.get(), too_large);
        co_await drain_rest();
        break;
      }
      if (ec) break;
      auto request = parser.release();
      if (websocket::is_upgrade(request)) {
        co_await upgrade(std::move(request), self);
        co_return;
      }
      core_.record(MeetRecord{MeetRecord::Kind::Request, id, 0,
                              std::string(request.method_string()) + " " + std::string(request.target()),
                              request.body(), {}});
      if (auto delay = core_.locked(&MeetServer::Core::api_delay); delay.count() > 0) {
        // Delays this connection alone; the server thread goes on serving the others meanwhile.
        asio::steady_timer timer(stream_->get_executor(), delay);
        co_await timer.async_wait(as_result);
      }
      // go_silent may have run during the delay. Returning without on_link_end leaves the link in
      // the map and its socket open.
      if (muted) co_return;
      MeetAnswer answer = core_.answer_request(request);
      if (!co_await respond(request, answer) || !request.keep_alive()) break;
    }
    core_.on_link_end(*this);
  }

  // Makes a pending read return with an error. An upgraded session has its socket inside ws_, an
  // earlier one inside stream_.
  void cancel_io() override {
    boost::system::error_code ignored;
    if (ws_) beast::get_lowest_layer(*ws_).socket().cancel(ignored);
    else if (stream_) beast::get_lowest_layer(*stream_).socket().cancel(ignored);
  }

 private:
  static constexpr bool is_tls = !std::is_same_v<Next, beast::tcp_stream>;

  static Next make_stream(tcp::socket socket, asio::ssl::context* tls) {
    if constexpr (is_tls) return Next(std::move(socket), *tls);
    else return Next(std::move(socket));
  }
  // Closing with the rest of a refused body unread makes the kernel reset the link, and the client
  // loses the answer it was about to read: take in what is still coming (bounded) before the close.
  asio::awaitable<void> drain_rest() {
    auto& lowest = beast::get_lowest_layer(*stream_);
    boost::system::error_code ignored;
    if constexpr (!is_tls) lowest.socket().shutdown(tcp::socket::shutdown_send, ignored);
    lowest.expires_after(std::chrono::seconds(10));
    std::vector<char> sink(64 * 1024);
    // Reading stops at 64 << 20 = 67,108,864 bytes or when the ten seconds are over. The deadline
    // is set once, so it covers the whole loop and not each read.
    for (std::size_t total = 0; total < (std::size_t{64} << 20);) {
      auto [ec, n] = co_await stream_->async_read_some(asio::buffer(sink), as_result);
      if (ec) break;
      total += n;
    }
    lowest.expires_never();
  }


  template <class Request>
  asio::awaitable<bool> respond(const Request& request, const MeetAnswer& answer) {
    http::response<http::string_body> response{static_cast<http::status>(answer.status), request.version()};
    response.set(http::field::content_type, answer.content_type);
    response.keep_alive(request.keep_alive());
    response.body() = answer.body;
    // Sets the content length from the body, so it must follow the assignment above.
    response.prepare_payload();
    auto [ec, written] = co_await http::async_write(*stream_, response, as_result);
    co_return !ec;
  }

  asio::awaitable<void> upgrade(http::request<http::string_body> request, std::shared_ptr<Link> self) {
    std::string target(request.target());
    UpgradeMode mode = core_.locked(&MeetServer::Core::upgrade_mode);
    if (mode == UpgradeMode::NeverAnswer) {
      muted = true;  // holds the connection open without a word until the server stops
      asio::steady_timer forever(stream_->get_executor(), SteadyClock::time_point::max());
      co_await forever.async_wait(as_result);
      co_return;
    }
    // Compares the first three characters, so a target with a query such as "/ws?x=1" is accepted
    // too.
    if (mode == UpgradeMode::HttpError || target.substr(0, 3) != "/ws") {
      int status = mode == UpgradeMode::HttpError ? core_.locked(&MeetServer::Core::upgrade_status) : 404;
      const MeetAnswer refusal{status, "kein Raum", "text/plain"};
      co_await respond(request, refusal);
      co_return core_.on_link_end(*this);
    }
    // The WebSocket takes over the existing stream with its TLS state. Emptying stream_ afterwards
    // marks the session as upgraded.
    ws_.emplace(std::move(*stream_));
    stream_.reset();
    ws_->read_message_max(kLargestMessage);
    auto [accept_error] = co_await ws_->async_accept(request, as_result);
    if (accept_error) co_return core_.on_link_end(*this);
    core_.record(MeetRecord{MeetRecord::Kind::Connected, id, 0, target, {}, {}});
    // Writing runs as its own coroutine, so messages can go out while the loop below waits for
    // input. It starts after the handshake and gets its own reference to the session.
    asio::co_spawn(ws_->get_executor(), write_loop(self), rethrow_failure);
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, size] = co_await ws_->async_read(buffer, as_result);
      if (muted) co_return;  // silent: stays open, unread, until the server stops
      if (ec) break;
      // Binary messages are read and dropped without a record.
      if (ws_->got_text()) core_.on_message(*this, beast::buffers_to_string(buffer.data()));
    }
    core_.on_link_end(*this);
  }

  asio::awaitable<void> write_loop([[maybe_unused]] std::shared_ptr<Link> self) {
    while (!ended && !muted) {
      if (queue.empty() && !closing) {
        // Waits without a time limit; send(), close() and on_link_end cancel the timer. No wake-up
        // is lost, because nothing else runs on the server thread between the test of the queue
        // and the start of the wait.
        wake.expires_at(SteadyClock::time_point::max());
        co_await wake.async_wait(as_result);
        continue;
      }
      if (queue.empty()) {
        // The closing handshake ends the read loop in upgrade() as well, and that loop then calls
        // on_link_end.
        co_await ws_->async_close(websocket::close_code::normal, as_result);
        co_return;
      }
      // Moved into the coroutine's frame because the buffer must stay valid until the write
      // completes, and go_silent may clear the queue meanwhile.
      std::string text = std::move(queue.front());
      queue.pop_front();
      ws_->text(true);
      auto [ec, written] = co_await ws_->async_write(asio::buffer(text), as_result);
      if (ec) co_return;
    }
  }

  MeetServer::Core& core_;
  std::optional<Next> stream_;
  std::optional<websocket::stream<Next>> ws_;
};

}  // namespace

asio::awaitable<void> MeetServer::Core::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(as_result);
    if (ec) {
      // A closed acceptor means the server is stopping; after other errors the loop tries again.
      if (!acceptor.is_open()) co_return;
      continue;
    }
    int id = next_link++;
    if (tls) {
      auto link = std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(*this, id, std::move(socket), &tls->context);
      // Entered in the map before the session runs, since on_join looks the link up there.
      links[id] = link;
      asio::co_spawn(io, link->run(link), rethrow_failure);
    } else {
      auto link = std::make_shared<Session<beast::tcp_stream>>(*this, id, std::move(socket), nullptr);
      links[id] = link;
      asio::co_spawn(io, link->run(link), rethrow_failure);
    }
  }
}

// Binds, listens and creates the SFU before the thread starts. A client can therefore connect as
// soon as the constructor returns, and the handlers find a finished SFU.
MeetServer::MeetServer(MeetServerOptions options) : core_(std::make_shared<Core>()) {
  if (options.tls) core_->tls = std::make_unique<ServerTls>(options.certificate_names, "wl_test_meet_");
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  core_->acceptor.open(endpoint.protocol());
  core_->acceptor.bind(endpoint);
  core_->acceptor.listen();
  asio::co_spawn(core_->io, core_->accept_loop(), rethrow_failure);
  if (options.sfu) {
    // Captures a plain pointer: the Core owns the SFU, so a shared_ptr here would make it own
    // itself.
    core_->sfu = std::make_unique<TestSfu>([core = core_.get()](std::uint64_t id, nlohmann::json message) {
      asio::post(core->io, [core, id, message = std::move(message)] { core->send_to(id, message); });
    }, std::move(options.sfu_hostility));
  }
  core_->thread = std::thread([core = core_.get()] { core->io.run(); });
}

// Stops the server from its own thread, then joins it. Only after that can the SFU, participants
// and links be cleared without a lock, as no handler uses them any more. Sessions still suspended
// are destroyed together with the io_context.
MeetServer::~MeetServer() {
  asio::post(core_->io, [core = core_.get()] {
    boost::system::error_code ignored;
    core->acceptor.close(ignored);
    core->io.stop();
  });
  core_->thread.join();
  core_->sfu.reset();
  core_->participants.clear();
  core_->links.clear();
}

std::vector<SfuPayload> MeetServer::sfu_payloads() const {
  return core_->sfu ? core_->sfu->payloads() : std::vector<SfuPayload>{};
}

std::uint64_t MeetServer::sfu_forwarded() const { return core_->sfu ? core_->sfu->forwarded() : 0; }
SfuBytes MeetServer::sfu_bytes() const { return core_->sfu ? core_->sfu->bytes() : SfuBytes{}; }

std::uint16_t MeetServer::port() const { return core_->acceptor.local_endpoint().port(); }

std::string MeetServer::base() const {
  return std::string(core_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::string MeetServer::ws_url() const {
  return std::string(core_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + "/ws";
}

std::filesystem::path MeetServer::ca_file() const { return core_->tls ? core_->tls->ca_file : std::filesystem::path(); }

std::string MeetServer::add_meeting(std::string titel, std::string passwort) {
  std::lock_guard guard(core_->mutex);
  std::string id;
  do {
    id = random_text("0123456789", 3) + "-" + random_text("0123456789", 3) + "-" + random_text("0123456789", 3);
  } while (core_->meetings.count(id));
  core_->meetings[id] = Meeting{std::move(titel), std::move(passwort), {}};
  return id;
}

void MeetServer::set_lobby_default(bool on) {
  std::lock_guard guard(core_->mutex);
  core_->lobby_default = on;
}

void MeetServer::serve_text(std::string path, std::string body, std::string content_type) {
  std::lock_guard guard(core_->mutex);
  core_->pages[std::move(path)] = Page{std::move(body), std::nullopt, std::move(content_type)};
}

void MeetServer::serve_file(std::string path, std::filesystem::path file, std::string content_type) {
  std::lock_guard guard(core_->mutex);
  core_->pages[std::move(path)] = Page{{}, std::move(file), std::move(content_type)};
}

// Read when an upgrade request arrives, so connections already upgraded are not affected; the
// status matters in HttpError mode only.
void MeetServer::set_upgrade_mode(UpgradeMode mode, int http_status) {
  std::lock_guard guard(core_->mutex);
  core_->upgrade_mode = mode;
  core_->upgrade_status = http_status;
}

void MeetServer::set_api_delay(std::chrono::milliseconds delay) {
  std::lock_guard guard(core_->mutex);
  core_->api_delay = delay;
}

void MeetServer::set_answer(std::string method, std::string target, MeetAnswer answer) {
  std::lock_guard guard(core_->mutex);
  core_->answers[method + " " + target] = std::move(answer);
}

// Sets muted before cancelling, so the interrupted reads see it and return without ending the
// link. Clients keep an open connection on which nothing more arrives. Connections accepted later
// behave normally.
void MeetServer::go_silent() {
  asio::post(core_->io, [core = core_.get()] {
    for (auto& [id, link] : core->links) {
      link->muted = true;
      link->queue.clear();
      link->wake.cancel();
      link->cancel_io();
    }
  });
}

void MeetServer::close_links() {
  asio::post(core_->io, [core = core_.get()] {
    // close() only sets a flag and wakes the writer, so the map does not change during this loop.
    for (auto& [id, link] : core->links) link->close();
  });
}

void MeetServer::close_link(int connection) {
  asio::post(core_->io, [core = core_.get(), connection] {
    if (auto found = core->links.find(connection); found != core->links.end()) found->second->close();
  });
}

// Sends the text as given, so a test can also deliver something that is not JSON. An unknown
// connection is ignored.
void MeetServer::send_text(int connection, std::string text) {
  asio::post(core_->io, [core = core_.get(), connection, text = std::move(text)]() mutable {
    if (auto found = core->links.find(connection); found != core->links.end()) found->second->send(std::move(text));
  });
}

std::vector<MeetRecord> MeetServer::records() const {
  std::lock_guard guard(core_->mutex);
  return core_->records;
}

namespace {
bool has_type(const MeetRecord& record, std::string_view type) {
  if (record.kind != MeetRecord::Kind::Message) return false;
  json message = json::parse(record.text, nullptr, false);
  return message.is_object() && text_of(message, "t") == type;
}
}  // namespace

std::vector<MeetRecord> MeetServer::messages(std::string_view type) const {
  std::vector<MeetRecord> found;
  // Works on the copy from records(), so parsing does not hold up the server thread.
  for (auto& record : records()) {
    if (has_type(record, type)) found.push_back(record);
  }
  return found;
}

// Tests the condition at once and again after each new record. It runs with the mutex held, so it
// must use the list it is given; calling records() or messages() from it would lock the same mutex
// twice.
bool MeetServer::wait_for(const std::function<bool(const std::vector<MeetRecord>&)>& done,
                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(core_->mutex);
  return core_->changed.wait_for(lock, timeout, [&] { return done(core_->records); });
}

bool MeetServer::wait_for_message(std::string_view type, std::chrono::milliseconds timeout) const {
  return wait_for(
      [&](const std::vector<MeetRecord>& all) {
        return std::any_of(all.begin(), all.end(), [&](const MeetRecord& r) { return has_type(r, type); });
      },
      timeout);
}

// The connection that last joined under this name; nothing before such a join is accepted and
// after that connection has ended.
std::optional<int> MeetServer::connection_of(std::string_view name) const {
  std::lock_guard guard(core_->mutex);
  auto found = core_->link_by_name.find(std::string(name));
  if (found == core_->link_by_name.end()) return std::nullopt;
  return found->second;
}

}  // namespace wl::test
