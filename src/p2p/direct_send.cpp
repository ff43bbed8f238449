#include "p2p/direct_send.h"

#include "p2p/inner_packet.h"

namespace wl {

boost::asio::awaitable<bool> send_picture_direct(DirectPathPtr path, std::span<const std::uint8_t> encoded) {
  if (encoded.empty() || encoded[0] != kH264PictureTag || !path || !path->direct.load()) co_return false;
  const auto peer = path->peer.get();  // one address for all fragments of the message
  if (!peer) co_return false;
  const std::size_t count = fragment_count(encoded.size());
  // Sent anyway, the viewer would drop every fragment and the picture would be lost.
  if (count > kMaxFragments) co_return false;

  const std::uint32_t number = path->next_message.fetch_add(1);
  for (std::size_t index = 0; index < count; ++index) {
    Bytes packet = fragment_packet(number, static_cast<std::uint16_t>(index), static_cast<std::uint16_t>(count), encoded);
    if (!co_await send_sealed(*path, *peer, packet)) co_return false;
  }
  co_return true;
}

}  // namespace wl
