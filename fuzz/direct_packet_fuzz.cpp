// Inner packets of the direct path as an opened datagram delivers them, fed through the reassembly table.
#include <cstddef>
#include <cstdint>
#include <span>

#include "p2p/inner_packet.h"

static wl::ReassemblyTable table;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> packet(data, size);
  if (packet.empty()) return 0;
  (void)wl::probe_value(packet);
  if (auto fragment = wl::read_fragment(packet)) {
    // One input after another: a clock that moves by the input's length keeps stale entries going out.
    static auto now = std::chrono::steady_clock::time_point{};
    now += std::chrono::milliseconds(size % 50);
    (void)table.accept(*fragment, now);
    (void)table.discard_stale(now, std::chrono::milliseconds(400));
  }
  return 0;
}
