#pragma once
// The host's UDP leg of its send pump: an encoded H264Picture goes to the confirmed peer as sealed
// fragments of at most 1200 bytes while the path is direct. The pump sends through the relay whatever
// this returns false for:
//
//   if (!co_await send_picture_direct(path, bytes)) seal_and_push_onto_relay(bytes);
#include <cstdint>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "p2p/direct_path.h"

namespace wl {

inline constexpr std::uint8_t kH264PictureTag = 0x25;

// True when every fragment was sent. False (the message belongs on the relay) for another kind of
// message, no path, no confirmed peer, a path that is not direct, a message of more fragments than the
// viewer joins, or a failed send (the fragments already sent are not recalled). `encoded` must stay alive
// until the returned awaitable has finished.
boost::asio::awaitable<bool> send_picture_direct(DirectPathPtr path, std::span<const std::uint8_t> encoded);

}  // namespace wl
