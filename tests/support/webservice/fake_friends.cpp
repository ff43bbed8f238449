/*
 * Keeps a small friends graph in memory and answers the five friends actions from it. The
 * constructor registers one handler per action on the web service; a handler passes the request to
 * State::handle(), which checks the body and finds the calling device by its secret, and act()
 * then carries the action out. Devices, tokens, open requests and friendships share one lock, held
 * for the whole of an action. Devices and tokens must be added before a request that relies on
 * them.
 */
#include "support/webservice/fake_friends.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace wl::test {

using json = nlohmann::json;

struct FakeFriends::State {
  struct Device {
    std::string id;
    std::string name;
    std::string handle;
    std::string person;
  };
  struct Request {
    std::string from;
    std::string to;
    std::string message;
    std::uint64_t when = 0;
  };

  mutable std::mutex lock;
  FakeWebService::OnlineSource online_source;
  std::map<std::string, Device> by_secret;
  std::map<std::string, std::string> accounts_by_token;
  // At most one request is open per pair: a second in the same direction gets 409, and one in the
  // opposite direction turns into a friendship.
  std::vector<Request> requests;
  std::set<std::pair<std::string, std::string>> friendships;  // (smaller, larger)
  // A counter instead of the real time, so runs repeat: the first request is stamped
  // 1'700'000'001.
  std::uint64_t clock = 1'700'000'000;

  // Puts the smaller ID first so that a friendship has one key whoever asks: ("b", "a") and ("a",
  // "b") both give ("a", "b").
  static std::pair<std::string, std::string> pair_of(const std::string& a, const std::string& b) {
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
  }
  const Device* device_by_id(const std::string& id) const {
    for (const auto& [secret, d] : by_secret) {
      if (d.id == id) return &d;
    }
    return nullptr;
  }
  // Reads the target by its prefix: "@anna" is looked up as handle "anna", "k:7" as person "7",
  // anything else as a device ID. Where several devices share a person, the first in the order of
  // their secrets wins.
  const Device* resolve(const std::string& target) const {
    for (const auto& [secret, d] : by_secret) {
      if (target.starts_with("@") ? d.handle == target.substr(1)
          : target.starts_with("k:") ? d.person == target.substr(2)
                                     : d.id == target) {
        return &d;
      }
    }
    return nullptr;
  }
  bool has_request(const std::string& from, const std::string& to) const {
    return std::any_of(requests.begin(), requests.end(), [&](const Request& r) { return r.from == from && r.to == to; });
  }
  std::size_t drop_requests(const std::string& a, const std::string& b) {
    return std::erase_if(requests, [&](const Request& r) {
      return (r.from == a && r.to == b) || (r.from == b && r.to == a);
    });
  }

  json friend_json(const Device& d) const {
    // Called with the state's lock held, so the source must not call back into this object: the
    // mutex is not recursive.
    bool online = online_source && online_source().count(d.id) > 0;
    return {{"tnid", d.id}, {"name", d.name}, {"seit", clock}, {"online", online}, {"gesehen", 0},
            {"person", d.person}, {"handle", d.handle},
            {"geraete", json::array({json{{"tnid", d.id}, {"label", d.name}, {"online", online}, {"gesehen", 0}}})},
            {"quelle", "relay"}};
  }
  json request_json(const Request& r, const std::string& other, const char* direction) const {
    const Device* d = device_by_id(other);
    return {{"tnid", other}, {"name", d ? d->name : ""}, {"wann", r.when}, {"richtung", direction},
            {"nachricht", r.message}, {"online", false}, {"person", d ? d->person : ""},
            {"handle", d ? d->handle : ""}, {"quelle", "relay"}};
  }

  WebReply stand(const Device& me, const std::string& account) const {
    json reply = {{"ok", true}, {"tnid", me.id}, {"konto", account}, {"freunde", json::array()},
                  {"eingehend", json::array()}, {"ausgehend", json::array()}, {"blockiert", json::array()}};
    for (const auto& [a, b] : friendships) {
      const std::string* other = a == me.id ? &b : b == me.id ? &a : nullptr;
      if (!other) continue;
      if (const Device* d = device_by_id(*other)) reply["freunde"].push_back(friend_json(*d));
    }
    for (const auto& r : requests) {
      if (r.to == me.id) reply["eingehend"].push_back(request_json(r, r.from, "eingehend"));
      if (r.from == me.id) reply["ausgehend"].push_back(request_json(r, r.to, "ausgehend"));
    }
    return WebReply::json(200, reply.dump());
  }

  WebReply act(const std::string& action, const Device& me, const json& body) {
    if (action == "stand") {
      // Unlike with a named target, a missing or unknown token is no error here; it only leaves
      // "konto" empty.
      auto token = body.value("token", std::string());
      auto account = accounts_by_token.find(token);
      return stand(me, account == accounts_by_token.end() ? std::string() : account->second);
    }
    // What remains, annehmen and ablehnen, names the other side in "von".
    const char* key = action == "anfragen" ? "an" : action == "entfernen" ? "tnid" : "von";
    auto target = body.value(key, std::string());
    bool named = target.starts_with("@") || target.starts_with("k:");
    // Checked before the lookup, so a named target without a token gets 403 even when no such
    // device exists.
    if (named && !accounts_by_token.count(body.value("token", std::string()))) return {403, {}};
    const Device* other = resolve(target);
    if (!other) return WebReply::json(404, R"({"error":"unbekannt"})");
    const std::string them = other->id;
    if (action == "anfragen") {
      if (them == me.id || friendships.count(pair_of(me.id, them)) || has_request(me.id, them)) return {409, {}};
      if (has_request(them, me.id)) {
        drop_requests(me.id, them);
        friendships.insert(pair_of(me.id, them));
        return WebReply::json(200, R"({"ok":true,"angenommen":true})");
      }
      requests.push_back({me.id, them, body.value("nachricht", std::string()), ++clock});
      return WebReply::json(200, R"({"ok":true,"angenommen":false})");
    }
    if (action == "annehmen") {
      // Only the side that was asked can accept; the asker gets 404 here.
      if (!has_request(them, me.id)) return {404, {}};
      drop_requests(me.id, them);
      friendships.insert(pair_of(me.id, them));
      return WebReply::json(200, R"({"ok":true})");
    }
    if (action == "ablehnen") {
      // Both directions go, so the asker can withdraw a request this way too.
      return drop_requests(me.id, them) ? WebReply::json(200, R"({"ok":true})") : WebReply{404, {}};
    }
    // Only entfernen gets here, as the constructor registers no other word.
    return friendships.erase(pair_of(me.id, them)) ? WebReply::json(200, R"({"ok":true})") : WebReply{404, {}};
  }

  WebReply handle(const std::string& action, const WebRequest& request) {
    // Parsing without exceptions turns broken JSON into a discarded value, which fails the
    // is_object() test below.
    json body = json::parse(request.body, nullptr, false);
    if (request.method != "POST" || !body.is_object() || !body.contains("secret") || !body["secret"].is_string()) {
      return {400, {}};
    }
    std::lock_guard guard(lock);
    auto me = by_secret.find(body["secret"].get<std::string>());
    if (me == by_secret.end()) return {401, {}};
    return act(action, me->second, body);
  }
};

FakeFriends::FakeFriends(FakeWebService& service) : state_(std::make_shared<State>()) {
  for (const char* action : {"anfragen", "ablehnen", "annehmen", "entfernen", "stand"}) {
    // The service keeps its handlers after this object is gone; the weak pointer lets them notice
    // and answer 503 instead of keeping the state alive.
    std::weak_ptr<State> weak = state_;
    std::string word = action;
    service.add_handler(service.path("/freunde/" + word), [weak, word](const WebRequest& request) {
      auto state = weak.lock();
      return state ? state->handle(word, request) : WebReply{503, {}};
    });
  }
}

FakeFriends::~FakeFriends() = default;

void FakeFriends::set_online_source(FakeWebService::OnlineSource source) {
  std::lock_guard guard(state_->lock);
  state_->online_source = std::move(source);
}

void FakeFriends::add_device(const std::string& secret, const std::string& id, const std::string& name,
                             const std::string& handle, const std::string& person) {
  std::lock_guard guard(state_->lock);
  state_->by_secret[secret] = {id, name, handle, person};
}

std::string FakeFriends::issue_token(const std::string& account) {
  std::lock_guard guard(state_->lock);
  // Nothing removes tokens, so the size gives a new number each time: the first is
  // "freunde-token-1". FakeWebService's own account tokens are a separate set.
  std::string token = "freunde-token-" + std::to_string(state_->accounts_by_token.size() + 1);
  state_->accounts_by_token[token] = account;
  return token;
}

bool FakeFriends::are_friends(const std::string& a, const std::string& b) const {
  std::lock_guard guard(state_->lock);
  return state_->friendships.count(State::pair_of(a, b)) > 0;
}

std::size_t FakeFriends::open_requests() const {
  std::lock_guard guard(state_->lock);
  return state_->requests.size();
}

}  // namespace wl::test
