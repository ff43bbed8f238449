// The friends page's book actions: add-friend requests, accepting a request and removing a friend.
#include <algorithm>

#include "datafiles/device_name.h"
#include "datafiles/folders.h"
#include "freunde/friend_error.h"
#include "freunde/friends_state.h"
#include "freunde/targets.h"

namespace wl {
namespace {

// Expects the normalised form, where "@" marks a name and "k:" an account reference.
bool is_name_or_account(std::string_view target) { return target.starts_with("@") || target.starts_with("k:"); }

// The outgoing request a target in normalised form becomes.
Anfrage outgoing_request(const std::string& t, const std::string& device_name, std::uint64_t now) {
  Anfrage a;
  // Exactly one of the three keys is filled, with its prefix cut off: "@anna" sets handle to
  // "anna", "k:17" sets person to "17", and anything else is stored as tnid.
  if (t.starts_with("@")) a.handle = t.substr(1);
  else if (t.starts_with("k:")) a.person = t.substr(2);
  else a.tnid = t;
  a.name = sanitize_device_name(device_name);
  a.wann = now;
  a.richtung = RequestDirection::ausgehend;
  return a;
}

}  // namespace

void FriendsState::start_worker(void (*worker)(FriendWorkerInput), FriendWorkerInput input, std::string_view what) {
  // Copied first because input is moved into the thread's closure below, and the results are still
  // needed if the thread does not start.
  auto results = input.results;
  if (start_thread_([worker, input = std::move(input)]() mutable { worker(std::move(input)); })) return;
  std::string text = std::string(what) + " nicht gestartet";
  append_capture_log("Freunde: " + text);
  // Kind 6 is shown word for word, so the text must be a complete message.
  push_friend_event(*results, {6, text});
}

// Checks and saves the request in the book, then leaves the relay call to a worker. Success here
// means stored locally and handed on; what the relay answers arrives later as a friend event.
Result<std::string> FriendsState::send_request(std::string_view raw) {
  // An invalid target passes the account check and gets InvalidTarget inside the book step, not
  // NeedsAccount.
  std::string target = normalize_friend_target(raw);
  // A name or an account reference needs an account, whatever digits it holds.
  if (is_valid_friend_target(target) && is_name_or_account(target) && !has_account()) {
    return friend_error(FriendError::NeedsAccount);
  }
  Status added = with_book([&](Buch& book) -> Status {
    std::string device_name;
    {
      // The lock covers just the copy of the name, not the checks and the save that follow.
      std::lock_guard name(name_lock_);
      device_name = device_name_;
    }
    std::string t = normalize_friend_target(target);
    if (!is_valid_friend_target(t)) return friend_error(FriendError::InvalidTarget);
    // The first test that hits decides the message, so a target that is both a friend and blocked
    // reports AlreadyFriends. An own ID that is still empty is not compared.
    if (!book.tnid.empty() && book.tnid == t) return friend_error(FriendError::OwnId);
    if (find_friend(book.freunde, t)) return friend_error(FriendError::AlreadyFriends);
    bool blocked = std::any_of(book.blockiert.begin(), book.blockiert.end(), [&](const Blockiert& b) {
      return friend_target_matches(t, b.tnid, b.person, b.handle);
    });
    if (blocked) return friend_error(FriendError::Blocked);
    if (find_request(book.anfragen, t, RequestDirection::ausgehend).found) {
      return friend_error(FriendError::AlreadyAsked);
    }
    // Both sides asked each other: the waiting request is accepted instead of storing a second
    // one, so the limit of 200 does not apply. The relay still gets the request afterwards and can
    // answer that it counts as accepted.
    if (find_request(book.anfragen, t, RequestDirection::eingehend).found) {
      auto accepted = book.accept_incoming(t);
      if (!accepted) return accepted.error();
    } else {
      // Appending and cutting to 200 would drop the new request while the relay still gets it.
      if (book.anfragen.size() >= kMaxRequests) return friend_error(FriendError::RequestsFull);
      book.anfragen.push_back(outgoing_request(t, device_name, unix_seconds()));
      if (book.freunde.size() > kMaxFriends) book.freunde.resize(kMaxFriends);
      book.version = 1;
    }
    book.save();
    return {};
  });
  if (!added) return added.error();
  start_worker(send_friend_request_thread, worker_input(*this, target, ""), "Anfrage");
  return "Anfrage an " + friend_target_display(raw) + " unterwegs - sie gilt erst, wenn er zustimmt.";
}

// The book is changed and saved before the relay hears of it. If the book holds no request that
// can be accepted, the error returns here and no worker starts.
Result<std::string> FriendsState::accept_request(const Anfrage& request) {
  std::string k = normalize_friend_target(friend_key(request.tnid, request.person, request.handle));
  Result<std::string> name = with_book([&](Buch& book) -> Result<std::string> {
    std::string shown = book_display_name(book, k);
    auto accepted = book.accept_incoming(k);
    if (!accepted) return accepted.error();
    book.save();
    return shown;
  });
  if (!name) return name.error();
  start_worker(accept_request_thread, worker_input(*this, k, std::move(*name)), "Annehmen");
  return request_display_name(request) + " ist jetzt dein Freund.";
}

Status FriendsState::remove_friend(const Freund& friend_record) {
  std::string k = normalize_friend_target(friend_key(friend_record.tnid, friend_record.person, friend_record.handle));
  Result<std::string> name = with_book([&](Buch& book) -> Result<std::string> {
    // The name is read before the erase, because afterwards the book no longer holds the record it
    // comes from. The worker carries it along for the later notice.
    std::string shown = book_display_name(book, k);
    std::string t = normalize_friend_target(k);
    auto removed = std::erase_if(book.freunde, [&](const Freund& f) {
      if (friend_target_matches(t, f.tnid, f.person, f.handle)) return true;
      // A friend also matches through any of its devices, so the ID of a second PC removes the
      // whole record. The test for an empty key keeps it from matching a device without an ID.
      return !t.empty() && std::any_of(f.geraete.begin(), f.geraete.end(),
                                       [&](const FreundGeraet& d) { return d.tnid == t; });
    });
    if (removed == 0) return friend_error(FriendError::NotAFriend);
    book.save();
    return shown;
  });
  if (!name) return name.error();
  start_worker(remove_friend_thread, worker_input(*this, k, std::move(*name)), "Entfernen");
  return {};
}

}  // namespace wl
