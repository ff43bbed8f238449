/*
 * Reads the monitors from the X server and puts them in the order that a monitor number refers to.
 * There are two such orders: the duplication outputs start with the one at the desktop origin, the
 * plain list with the primary monitor. list_monitors serves either and falls back to the plain
 * list when the outputs cannot be read. Nothing is kept between calls, so a number can mean
 * another monitor after the layout changes.
 */
#include <algorithm>
#include <numeric>

#include "capture/backends.h"
#include "platform/x11capture/x11_screen.h"

namespace wl {
namespace {

// The monitors in the server's enumeration order; a name that cannot be read is left empty.
std::optional<std::vector<MonitorInfo>> enumerate_monitors() {
  auto display = X11Display::open();
  if (!display) return std::nullopt;
  auto monitors = list_screen_monitors(**display);
  if (!monitors) return std::nullopt;
  std::vector<MonitorInfo> out;
  for (const auto& m : *monitors) out.push_back({m.name, m.rect.width, m.rect.height, m.rect.x, m.rect.y, m.primary});
  return out;
}

}  // namespace

// Returns positions instead of sorted entries, so callers can still index the server's own list:
// with the primary second of two, the result is {1, 0}. The stable sort keeps the server's order
// for monitors that compare equal.
std::vector<std::size_t> sorted_monitor_positions(const std::vector<MonitorInfo>& enumerated) {
  std::vector<std::size_t> order(enumerated.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return monitor_order(enumerated[a], enumerated[b]); });
  return order;
}

std::vector<MonitorInfo> list_monitors(bool use_dxgi) {
  if (use_dxgi) {
    if (auto outputs = list_dxgi_outputs(); outputs && !outputs->empty()) {
      std::vector<MonitorInfo> result;
      for (const auto& o : *outputs) {
        // A negative extent is cut to 0 before the cast, which would otherwise wrap it to a huge
        // size. Primary here means lying at the desktop origin, not the server's own flag.
        result.push_back({o.name, static_cast<std::uint32_t>(std::max(o.right - o.left, 0)),
                          static_cast<std::uint32_t>(std::max(o.bottom - o.top, 0)), o.left, o.top,
                          o.left == 0 && o.top == 0});
      }
      return result;
    }
  }
  auto enumerated = enumerate_monitors();
  if (!enumerated) return {};
  std::vector<MonitorInfo> result;
  for (std::size_t position : sorted_monitor_positions(*enumerated)) {
    MonitorInfo info = (*enumerated)[position];
    // Numbered by the server's position, not by the place in the result, so the first entry can be
    // "Bildschirm 2".
    if (info.name.empty()) info.name = "Bildschirm " + std::to_string(position + 1);
    result.push_back(std::move(info));
  }
  return result;
}

Result<std::vector<DuplicationOutput>> list_dxgi_outputs() {
  auto display = X11Display::open();
  if (!display) return display.error();
  auto monitors = list_screen_monitors(**display);
  if (!monitors) return monitors.error();
  std::vector<DuplicationOutput> outputs;
  for (const auto& m : *monitors) {
    if (m.rect.width == 0 || m.rect.height == 0) continue;  // not attached to the desktop
    // The number in a made-up name counts the outputs kept so far, before sorting, so skipped
    // monitors leave no gap.
    outputs.push_back({m.name.empty() ? "Ausgang " + std::to_string(outputs.size() + 1) : m.name, m.rect.x, m.rect.y,
                       m.rect.x + static_cast<std::int32_t>(m.rect.width),
                       m.rect.y + static_cast<std::int32_t>(m.rect.height)});
  }
  // A success always holds at least one output; choose_output relies on this when it computes
  // size() - 1.
  if (outputs.empty()) return fail("kein angeschlossener Ausgang");
  std::stable_sort(outputs.begin(), outputs.end(), [](const DuplicationOutput& a, const DuplicationOutput& b) {
    bool a_origin = a.left == 0 && a.top == 0, b_origin = b.left == 0 && b.top == 0;
    // The origin flag is negated because false sorts before true: outputs at (-1920,0) and (0,0)
    // come out with (0,0) first.
    return std::make_tuple(!a_origin, a.left, a.top) < std::make_tuple(!b_origin, b.left, b.top);
  });
  return outputs;
}

}  // namespace wl
