// Any bytes into the handshake frame readers and into both handshake state objects, one frame per
// length-prefixed piece of the input: no crash, no read outside a frame.
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/handshake.h"

namespace {

// Splits the input into frames: one length byte, then that many bytes.
std::vector<std::span<const std::uint8_t>> frames_of(std::span<const std::uint8_t> input) {
  std::vector<std::span<const std::uint8_t>> frames;
  while (!input.empty()) {
    const std::size_t n = std::min<std::size_t>(input[0], input.size() - 1);
    frames.push_back(input.subspan(1, n));
    input = input.subspan(1 + n);
  }
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  (void)wl::read_viewer_hello(input);
  (void)wl::read_host_hello(input);
  (void)wl::read_password_proof(input);
  (void)wl::read_access_request_name(input);
  (void)wl::clean_access_request_name(input);

  // Empty candidates and no viewer password keep Argon2id out of the loop; its inputs are fixed-size anyway.
  wl::HostHandshake host([] { return std::vector<std::string>{""}; });
  wl::ViewerHandshake viewer(std::nullopt, "Fuzz");
  viewer.begin_pairing();
  for (auto frame : frames_of(input)) {
    (void)host.on_frame(frame);
    (void)viewer.on_frame(frame);
  }
  return 0;
}
