// The workers that carry one friend action to the relay, and the front half of declining.
#include "datafiles/folders.h"
#include "freunde/friend_error.h"
#include "freunde/friends_state.h"
#include "freunde/relay_service.h"
#include "freunde/targets.h"

namespace wl {
namespace {

using json = nlohmann::json;

// One relay call: the action word, the JSON field that carries the target, and the event kind that
// friend_event_notice turns into a text on success.
struct Action {
  std::string_view word;
  std::string_view target_key;
  int success_kind;
};

constexpr Action kRequest{"anfragen", "an", 1};
constexpr Action kDecline{"ablehnen", "von", 4};
constexpr Action kAccept{"annehmen", "von", 3};
constexpr Action kRemove{"entfernen", "tnid", 5};

// A reply that says "ok": false or carries an error text is the relay refusing, not success; {}
// (also a 200 that was not JSON) stays success.
std::optional<std::string> refusal_in(const json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto error = reply.find("error");
  // The error text is tested before "ok" so that the relay's own words win: {"ok": false, "error":
  // "voll"} gives "voll", {"ok": false} the general text. An empty or non-string error is passed
  // over and "ok" decides.
  if (error != reply.end() && error->is_string() && !error->get_ref<const std::string&>().empty()) {
    return error->get<std::string>();
  }
  auto ok = reply.find("ok");
  if (ok != reply.end() && *ok == false) return std::string("Relay lehnt ab");
  return std::nullopt;
}

bool says_accepted(const json& reply) {
  if (!reply.is_object()) return false;
  auto accepted = reply.find("angenommen");
  // Only a JSON true counts; a missing field, 1 or "true" reads as not accepted.
  return accepted != reply.end() && *accepted == true;
}

// One relay call; the success event comes from `success` given the reply.
template <class Success>
void run_worker(FriendWorkerInput& input, const Action& action, Success success) {
  json body = friends_auth_body(input.relay.device_credential, input.relay.account_token, input.relay.device_name);
  body[std::string(action.target_key)] = normalize_friend_target(input.target);
  // Only a friend request carries a message. For the other actions input.text is the name for the
  // notice and is not sent.
  if (action.word == kRequest.word) body["nachricht"] = input.text;
  // A post function supplied with the input replaces the real relay call.
  const FriendsPost post = input.post ? input.post : FriendsPost(relay_friends_post);
  auto reply = post(input.relay.relay_address, action.word, std::move(body));
  std::optional<std::string> failure;
  if (!reply) failure = reply.error_text();
  else failure = refusal_in(*reply);
  // A failed call and a refusing reply end in the same kind 6 event, holding the bare failure
  // text.
  if (failure) push_friend_event(*input.results, {6, *failure});
  else push_friend_event(*input.results, success(*reply));
  // Set after success and failure alike, and only once the event has been queued.
  input.sync_now->store(true);
}

void run_named_worker(FriendWorkerInput& input, const Action& action) {
  // The name was taken from the book before the action changed it, so the notice can still name a
  // removed friend.
  run_worker(input, action, [&](const json&) { return FriendEvent{action.success_kind, input.text}; });
}

}  // namespace

// Gathers what a worker needs for its run; the worker functions receive this bundle and no
// reference to the FriendsState itself.
FriendWorkerInput worker_input(const FriendsState& state, std::string target, std::string text) {
  return {state.relay_context(), std::move(target), std::move(text), state.results(), state.sync_now(), state.post()};
}

void send_friend_request_thread(FriendWorkerInput input) {
  run_worker(input, kRequest, [&](const json& reply) {
    // Kind 2 says the other side had asked as well and the friendship already stands; kind 1 only
    // that the request went out.
    return FriendEvent{says_accepted(reply) ? 2 : 1, friend_target_display(input.target)};
  });
}

void decline_request_thread(FriendWorkerInput input) { run_named_worker(input, kDecline); }
void accept_request_thread(FriendWorkerInput input) { run_named_worker(input, kAccept); }
void remove_friend_thread(FriendWorkerInput input) { run_named_worker(input, kRemove); }

// Removes the request from the book first and tells the relay in the background. A thread that
// does not start is reported as an event, not as an error, because the book has already been
// changed by then.
Status start_decline_worker(FriendsState& state, std::string_view text) {
  std::string t = normalize_friend_target(text);
  std::optional<std::string> name = state.with_book([&](Buch& book) -> std::optional<std::string> {
    std::string shown = book_display_name(book, t);
    // Direction is not tested, so the same call declines an incoming request and withdraws an
    // outgoing one.
    auto removed = std::erase_if(book.anfragen, [&](const Anfrage& a) {
      return friend_target_matches(t, a.tnid, a.person, a.handle);
    });
    if (removed == 0) return std::nullopt;
    book.save();
    return shown;
  });
  // No matching request was found: nothing was saved and the relay is not called.
  if (!name) return friend_error(FriendError::NoRequest);
  auto input = worker_input(state, t, std::move(*name));
  if (!start_detached_thread([input = std::move(input)]() mutable { decline_request_thread(std::move(input)); })) {
    append_capture_log("Freunde: Ablehnen nicht gestartet");
    push_friend_event(*state.results(), {6, "Ablehnen nicht gestartet"});
  }
  return {};
}

}  // namespace wl
