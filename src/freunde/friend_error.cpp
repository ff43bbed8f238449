/*
 * Maps each kind of friends failure to its fixed German text and wraps that text as an Error for
 * functions returning Result or Status.
 */
#include "freunde/friend_error.h"

namespace wl {

std::string_view friend_error_text(FriendError kind) {
  // Without a default, a compiler can warn when a new kind has no text. The empty return below is
  // for values outside the enumerators.
  switch (kind) {
    case FriendError::OwnId: return "Das ist die eigene Tarnovelle-ID";
    case FriendError::AlreadyFriends: return "Ihr seid schon befreundet";
    case FriendError::AlreadyAsked: return "Die Anfrage laeuft schon";
    case FriendError::NoRequest: return "Von dieser ID liegt keine Anfrage vor";
    case FriendError::NotAFriend: return "Diese ID steht nicht in der Freundesliste";
    case FriendError::Blocked: return "Diese ID steht auf der Blockliste";
    case FriendError::InvalidTarget: return "Das ist keine gueltige Tarnovelle-ID oder kein @Name";
    case FriendError::NeedsAccount: return "Fuer @Namen bitte zuerst mit dem Korbeth-Konto anmelden";
    case FriendError::Relay: return "Relay meldet Fehler";
    // The 500 here and the 200 below are written out, so they must change together with
    // kMaxFriends and kMaxRequests.
    case FriendError::ListFull: return "Die Freundesliste ist voll - hoechstens 500 Freunde";
    case FriendError::RequestsFull: return "Zu viele offene Anfragen - hoechstens 200";
  }
  return {};
}

Error friend_error(FriendError kind) { return fail(std::string(friend_error_text(kind))); }

}  // namespace wl
