#include "presence/presence.h"

#include <condition_variable>
#include <mutex>

#include "account/service_client.h"
#include "base/strict_json.h"

namespace wl {

namespace {

// How often a pause looks at the injected clock again: it may be moved on by a test.
constexpr std::chrono::milliseconds kClockLook{100};

Result<Presence> read_presence(const nlohmann::json& value) {
  Presence presence;
  StrictRecord r(value, "struct Presence", {"online", "name", "seen"});
  r.flag("online", presence.online);
  r.text("name", presence.name);
  r.unsigned_number("seen", presence.seen);
  if (auto s = r.status(); !s) return s.error();
  return presence;
}

Result<PresenceMap> read_ids(const nlohmann::json& ids) {
  if (!ids.is_object()) return fail("struct OnlineReply: \"ids\" ist kein Objekt");
  PresenceMap entries;
  for (const auto& [id, value] : ids.items()) {
    auto presence = read_presence(value);
    if (!presence) return with_label("struct OnlineReply", presence.error());
    entries[id] = std::move(*presence);
  }
  return entries;
}

void pause(const Clock& clock, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  const auto due = clock.steady_now() + kPresenceInterval;
  while (!stop.stop_requested()) {
    auto left = due - clock.steady_now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    woken.wait_for(lock, stop, std::min<std::chrono::steady_clock::duration>(left, kClockLook), [] { return false; });
  }
}

}  // namespace

Result<PresenceMap> read_online_reply(std::string_view body) {
  StrictJsonOptions options;
  options.later_key_wins = {"/ids", "/0"};
  auto value = parse_strict_json(body, options);
  if (!value) return with_label("struct OnlineReply", value.error());
  if (value->is_array()) {
    if (value->size() != 1) return fail("struct OnlineReply: Liste muss genau einen Wert halten");
    return read_ids((*value)[0]);
  }
  if (!value->is_object()) return fail("struct OnlineReply: kein Objekt");
  auto ids = value->find("ids");
  if (ids == value->end()) return fail("struct OnlineReply: \"ids\" fehlt");
  return read_ids(*ids);
}

void set_presence_ids(PresenceState& state, std::vector<std::string> ids) { state.watched_ids.set(std::move(ids)); }

std::optional<Presence> presence_of(const PresenceState& state, std::string_view id) {
  return state.presence_entries.with([&](const PresenceMap& entries) -> std::optional<Presence> {
    auto found = entries.find(id);
    if (found == entries.end()) return std::nullopt;
    return found->second;
  });
}

std::optional<std::string> presence_url(std::string_view relay_address, const std::vector<std::string>& ids) {
  if (ids.empty()) return std::nullopt;
  std::string url = account_base_url(relay_address) + "/online?ids=";
  std::size_t count = std::min(ids.size(), kMaxPresenceIds);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) url += ',';
    url += percent_encode(ids[i]);
  }
  return url;
}

void presence_cycle(PresenceState& state, std::stop_token stop) {
  auto url = presence_url(state.relay_address, state.watched_ids.get());
  if (!url) return;
  auto reply = get_from_service(*url, std::move(stop));
  if (!reply || reply->status >= 400) return;
  auto answered = read_online_reply(reply->body);
  if (!answered) return;
  state.presence_entries.with([&](PresenceMap& entries) {
    for (auto& [id, presence] : *answered) entries[id] = std::move(presence);
  });
}

std::unique_ptr<PresenceThread> PresenceThread::start(std::shared_ptr<PresenceState> state, const Clock& clock) {
  if (state->started.exchange(true)) return nullptr;
  return std::unique_ptr<PresenceThread>(new PresenceThread(std::move(state), clock));
}

PresenceThread::PresenceThread(std::shared_ptr<PresenceState> state, const Clock& clock)
    : thread_([state = std::move(state), &clock](std::stop_token stop) {
        while (!stop.stop_requested()) {
          presence_cycle(*state, stop);
          pause(clock, stop);
        }
      }) {}

}  // namespace wl
