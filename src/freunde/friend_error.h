#pragma once
// The one error type of the friends feature; its texts are shown exactly as they stand.
#include <string>
#include <string_view>

#include "base/result.h"

namespace wl {

enum class FriendError {
  OwnId,
  AlreadyFriends,
  AlreadyAsked,
  NoRequest,
  NotAFriend,
  Blocked,
  InvalidTarget,
  NeedsAccount,
  Relay,  // carries its own text: see relay_error
  ListFull,
  RequestsFull,
};

inline constexpr std::size_t kMaxFriends = 500;
inline constexpr std::size_t kMaxRequests = 200;

// The fixed text of every kind but Relay (whose text is the failure's own).
std::string_view friend_error_text(FriendError kind);
Error friend_error(FriendError kind);
// A failure of the relay call; the text is shown without a prefix.
inline Error relay_error(std::string text) { return fail(std::move(text)); }

}  // namespace wl
