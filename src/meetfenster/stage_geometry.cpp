/*
 * Turns sizes, counts and flags into rectangles, picture coordinates and zoom values, keeping no
 * state between calls. For a shared screen, screen_stage splits the stage first; its `screens`
 * area suits screen_slots and its `strip` the strip tile functions. place_picture decides which
 * part of a picture lands where, leaning on safe_aspect and fit_contain. The zoom steps,
 * zoom_section and centre_after_drag first pass their zoom through clamp_zoom, so they work on 1
 * to 8 even when given NaN.
 */
#include "meetfenster/stage_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wl {

namespace {
constexpr float kGap = 10.0f;
}

// The lower bound also keeps the result usable as a divisor: fit_contain divides by it, and
// place_picture divides one aspect by the other.
float safe_aspect(float width, float height) { return std::max(width / std::max(height, 1.0f), 0.05f); }

std::vector<MeetRect> gallery_grid(const MeetRect& stage, std::size_t n) {
  std::vector<MeetRect> tiles;
  if (n == 0) return tiles;
  const float W = stage.width(), H = stage.height();
  // Only a single tile is capped: on a stage 1280 wide, 0.7 * W is 896, so 880 wins.
  const float cap = n == 1 ? std::min(0.7f * W, 880.0f) : std::numeric_limits<float>::infinity();
  float best = -std::numeric_limits<float>::infinity();
  std::size_t columns = 1;
  // Tries each column count and keeps the one with the widest 16:9 tile. For 5 tiles on 1280 x
  // 720, 2 columns allow about 403 (height limits), 3 allow 413 (width limits) and 4 allow 307, so
  // 3 win. On a tie the smaller count stays, because the comparison is strict.
  for (std::size_t c = 1; c <= n; ++c) {
    std::size_t r = (n + c - 1) / c;
    float wc = (W - 20 - float(c - 1) * kGap) / float(c);
    float hr = (H - 20 - float(r - 1) * kGap) / float(r);
    float candidate = std::min({wc, hr * 16.0f / 9.0f, cap});
    if (candidate > best) {
      best = candidate;
      columns = c;
    }
  }
  // The floor of 80 keeps the tile size positive when the margins and gaps use up a tiny stage.
  const float w = std::max(best, 80.0f), h = w * 9.0f / 16.0f;
  const std::size_t rows = (n + columns - 1) / columns;
  float y = stage.centre_y() - (float(rows - 1) * kGap + float(rows) * h) / 2;
  for (std::size_t row = 0; row < rows; ++row, y += h + kGap) {
    // The last row takes what is left, 2 of 5 tiles with 3 columns, and x is centred on that
    // smaller count.
    std::size_t k = std::min(columns, n - row * columns);
    float x = stage.centre_x() - (float(k - 1) * kGap + float(k) * w) / 2;
    for (std::size_t i = 0; i < k; ++i, x += w + kGap) tiles.push_back({x, y, x + w, y + h});
  }
  return tiles;
}

ScreenStage screen_stage(const MeetRect& stage, bool has_people, std::uint8_t camera_layout) {
  const MeetRect content = stage.shrunk(kGap);
  ScreenStage out{content, std::nullopt, false};
  if (!has_people) return out;
  // A layout other than 0 or 1 leaves the strip empty and gives the screens the whole content
  // area, as without people.
  if (camera_layout == 0) {
    float s = std::clamp(0.28f * content.width(), 120.0f, 232.0f);
    out.strip = MeetRect{content.x1 - s, content.y0, content.x1, content.y1};
    out.screens.x1 = content.x1 - s - kGap;
  } else if (camera_layout == 1) {
    float s = std::clamp(0.26f * content.height(), 70.0f, 118.125f);
    out.strip = MeetRect{content.x0, content.y1 - s, content.x1, content.y1};
    out.screens.y1 = content.y1 - s - kGap;
    out.strip_below = true;
  }
  return out;
}

std::vector<std::optional<MeetRect>> screen_slots(const MeetRect& area, std::size_t n) {
  std::vector<std::optional<MeetRect>> slots;
  if (n == 0) return slots;
  const float h = (area.height() - float(n - 1) * kGap) / float(n);
  for (std::size_t i = 0; i < n; ++i) {
    float y = area.y0 + float(i) * (h + kGap);
    // The height is the same for all slots, so either all are real or all are empty. Empty ones
    // are still pushed, which keeps index i tied to screen i.
    if (h <= 20) slots.push_back(std::nullopt);
    else slots.push_back(MeetRect{area.x0, y, area.x1, y + h});
  }
  return slots;
}

MeetRect fit_contain(const MeetRect& area, int picture_width, int picture_height) {
  if (picture_width <= 0 || picture_height <= 0) return area;
  const float a = safe_aspect(float(picture_width), float(picture_height));
  const float sw = area.width(), sh = area.height();
  float w = sw, h = sw / a;
  // Starts from full width and switches to full height only if that would be too tall: 1920 x 1080
  // in 400 x 300 stays 400 wide and 225 high, with 37.5 free above and below.
  if (sh < sw / a) {
    w = a * sh;
    h = sh;
  }
  const float x = area.centre_x() - w / 2, y = area.centre_y() - h / 2;
  return {x, y, x + w, y + h};
}

std::vector<MeetRect> strip_tiles_right(const MeetRect& strip, const MeetRect& content, std::size_t n) {
  std::vector<MeetRect> tiles;
  if (n == 0) return tiles;
  const float s = strip.width();
  // The height is 16:9 of the strip or an equal share of the content, whichever is smaller, but at
  // least 48. Once that floor applies, the tiles may no longer all fit, and the loop stops at the
  // end of the content.
  const float t = std::max(std::min(s * 9.0f / 16.0f, (content.height() - float(n - 1) * kGap) / float(n)), 48.0f);
  const float w = std::min(s, t * 16.0f / 9.0f);
  const float x = strip.centre_x() - w / 2;
  for (std::size_t i = 0; i < n; ++i) {
    float y = content.y0 + float(i) * (t + kGap);
    // The tolerance of 2 keeps a last tile that ends on the edge from being lost to float
    // rounding.
    if (y + t > content.y1 + 2) break;
    tiles.push_back({x, y, x + w, y + t});
  }
  return tiles;
}

std::vector<MeetRect> strip_tiles_below(const MeetRect& strip, const MeetRect& content, std::size_t n) {
  std::vector<MeetRect> tiles;
  const float h = strip.height(), w = h * 16.0f / 9.0f;
  for (std::size_t i = 0; i < n; ++i) {
    float x = content.x0 + float(i) * (w + kGap);
    if (x + w > content.x1 + 2) break;
    tiles.push_back({x, strip.y0, x + w, strip.y1});
  }
  return tiles;
}

std::vector<MeetRect> mini_tiles(const MeetRect& space, std::size_t n) {
  std::vector<MeetRect> tiles;
  if (n == 0) return tiles;
  // Counts n + 1 gaps of 6, one before each tile and one after the last. With 100 high and 3 tiles
  // the share of 25.3 rises to 40, so tiles at 6 and 52 fit and the third, ending at 138, is
  // dropped.
  const float h = std::max((space.height() - 6.0f * float(n + 1)) / float(n), 40.0f);
  for (std::size_t k = 0; k < n; ++k) {
    float y = space.y0 + 6 + float(k) * (h + 6);
    if (y + h > space.y1) break;
    tiles.push_back({space.x0 + 6, y, space.x1 - 6, y + h});
  }
  return tiles;
}

PicturePlacement place_picture(const MeetRect& area, int picture_width, int picture_height, bool mirror, bool contain,
                               const std::optional<PictureUv>& region) {
  const float r = safe_aspect(area.width(), area.height());
  const float p = safe_aspect(float(picture_width), float(picture_height));
  PicturePlacement out{area, {0, 0, 1, 1}};
  if (contain) {
    out.target = fit_contain(area, std::max(picture_width, 1), std::max(picture_height, 1));
    // Without a usable size, the fit is redone from p, which is positive, so fit_contain doesn't
    // fall back to the whole area.
    if (picture_width <= 0 || picture_height <= 0) out.target = fit_contain(area, int(p * 1000), 1000);
  } else if (r < p) {
    // The picture is wider than the area, so the sides are cut evenly: 16:9 in a square shows
    // 0.5625 of the width, u from 0.219 to 0.781.
    float visible = r / p;
    out.uv[0] = 0.5f - visible / 2;
    out.uv[2] = 0.5f + visible / 2;
  } else {
    float visible = p / r;
    out.uv[1] = 0.5f - visible / 2;
    out.uv[3] = 0.5f + visible / 2;
  }
  // The crop so far is relative to the region; this rescales it to the real picture. With a region
  // from 0.5 to 1, u = 0.25 becomes 0.625.
  if (region) {
    const PictureUv& g = *region;
    auto map = [](float t, float lo, float hi) { return lo + t * (hi - lo); };
    out.uv = {map(out.uv[0], g[0], g[2]), map(out.uv[1], g[1], g[3]), map(out.uv[2], g[0], g[2]),
              map(out.uv[3], g[1], g[3])};
  }
  if (mirror) std::swap(out.uv[0], out.uv[2]);
  return out;
}

bool person_tile_contains(const MeetRect& tile, int picture_width, int picture_height) {
  const float t = safe_aspect(tile.width(), tile.height());
  const float p = safe_aspect(float(picture_width), float(picture_height));
  // Dividing by the larger aspect makes the test symmetric. In a 16:9 tile, 3:2 differs by 0.28
  // against a limit of 0.36 and gives false; 4:3 differs by 0.44 and gives true.
  return std::fabs(t - p) > 0.2f * std::max(t, p);
}

float side_panel_width(float viewport_width) { return std::clamp(0.45f * viewport_width, 220.0f, 340.0f); }

std::string badge_text(std::uint32_t count) {
  if (count == 0) return {};
  if (count > 9) return "9+";
  return std::to_string(count);
}

float gate_line_x(std::uint8_t strictness, float noise_floor) {
  // Strictness 0 to 100 scales the noise floor by 2 to 8. At 50 and a floor of 0.01 the threshold
  // is 0.05, and the square root, which spreads out low levels, puts the line at about 67.
  const float threshold = (2.0f + 6.0f * float(strictness) / 100.0f) * noise_floor;
  return 300.0f * std::sqrt(std::clamp(threshold, 0.0f, 1.0f));
}

float lobby_dot_phase(double t, int k) {
  // Each dot runs 0.55 radians, about 0.18 s, behind the one before; a full cycle takes about 2.1
  // s.
  return std::clamp(float(std::sin(3.0 * t - 0.55 * k) * 0.5 + 0.5), 0.0f, 1.0f);
}

float clamp_zoom(float zoom) {
  if (!(zoom >= 1.0f)) return 1.0f;  // NaN too
  return std::min(zoom, 8.0f);
}

namespace {
// Near-1 results of repeated steps become exactly 1, so a comparison with 1 can tell that nothing
// is magnified.
float snap_to_one(float zoom) { return zoom <= 1.001f ? 1.0f : zoom; }
}  // namespace

float zoom_after_wheel(float zoom, float scroll_points) {
  // 50 scroll points multiply the zoom by 1.125, so 2 becomes 2.25. Below -400 the factor turns
  // negative and the clamp gives 1.
  return snap_to_one(std::clamp((1.0f + 0.0025f * scroll_points) * clamp_zoom(zoom), 1.0f, 8.0f));
}

float zoom_after_minus(float zoom) { return snap_to_one(std::max(clamp_zoom(zoom) / 1.25f, 1.0f)); }

float zoom_after_plus(float zoom) { return std::min(clamp_zoom(zoom) * 1.25f, 8.0f); }

std::array<float, 4> zoom_section(std::array<float, 2> centre, float zoom) {
  const float h = 0.5f / clamp_zoom(zoom);
  // Keeps the section inside the screen: at zoom 4, h is 0.125, so a centre of 0.05 moves to
  // 0.125. The bounds stay in order because a zoom of at least 1 keeps h at 0.5 or less.
  auto c = [h](float v) { return std::clamp(std::isfinite(v) ? v : 0.5f, h, 1.0f - h); };
  const float cx = c(centre[0]), cy = c(centre[1]);
  return {cx - h, cy - h, 2 * h, 2 * h};
}

PictureUv section_in_picture(const std::array<float, 4>& section, std::array<float, 2> origin,
                             std::array<float, 2> size) {
  const float sx = std::max(size[0], 0.0001f), sy = std::max(size[1], 0.0001f);
  auto clamp01 = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
  float u0 = clamp01((section[0] - origin[0]) / sx), v0 = clamp01((section[1] - origin[1]) / sy);
  float u1 = clamp01((section[0] + section[2] - origin[0]) / sx), v1 = clamp01((section[1] + section[3] - origin[1]) / sy);
  // Keeps the section from having no extent when it lies outside the picture. This minimum comes
  // after the clamp, so u1 can reach 1.001.
  u1 = std::max(u1, u0 + 0.001f);
  v1 = std::max(v1, v0 + 0.001f);
  return {u0, v0, u1, v1};
}

std::array<float, 2> centre_after_drag(std::array<float, 2> centre, float zoom, float dx, float dy, float width,
                                       float height) {
  // Dragging right moves the centre left, so the content follows the pointer: at zoom 2, 100
  // points over a width of 400 shift it by 0.125. Only 0..1 is enforced here; zoom_section applies
  // the tighter limit.
  const float span = 1.0f / clamp_zoom(zoom);  // 2h
  return {std::clamp(centre[0] - span * dx / std::max(width, 1.0f), 0.0f, 1.0f),
          std::clamp(centre[1] - span * dy / std::max(height, 1.0f), 0.0f, 1.0f)};
}

float round_to_32nd(float points) { return std::round(points * 32.0f) / 32.0f; }

}  // namespace wl
