// Any bytes into the relay and direct-path open: no crash and nothing opens without the key. The input is also
// sealed and must open again to itself.
#include <cstdint>
#include <cstdlib>

#include "crypto/sealing.h"

namespace {

wl::SessionKey fixed_key() {
  wl::SessionKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const wl::SessionKey key = fixed_key();
  static wl::UdpCipher udp_host(key, wl::SessionRole::host);
  static wl::UdpCipher udp_viewer(key, wl::SessionRole::viewer);
  wl::SessionCipher relay_viewer(key, wl::SessionRole::viewer);
  wl::SessionCipher relay_host(key, wl::SessionRole::host);
  const std::span<const std::uint8_t> input(data, size);

  // The fuzzer cannot know the key, so a random frame never carries a valid tag.
  if (relay_viewer.open(input).ok() || udp_viewer.open(input).has_value()) std::abort();

  const wl::Bytes sealed = relay_host.seal(input);
  auto opened = relay_viewer.open(sealed);
  if (!opened.ok() || *opened != wl::Bytes(input.begin(), input.end())) std::abort();
  if (relay_viewer.open(sealed).ok()) std::abort();  // replay

  const wl::Bytes datagram = udp_host.seal(input);
  auto direct = udp_viewer.open(datagram);
  if (!direct || *direct != wl::Bytes(input.begin(), input.end())) std::abort();
  if (udp_viewer.open(datagram).has_value()) std::abort();  // replay
  return 0;
}
