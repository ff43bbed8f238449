#pragma once
// The room's geometry as plain functions of sizes and counts, so the layouts can be checked without drawing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wl {

struct MeetRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
  float centre_x() const { return (x0 + x1) * 0.5f; }
  float centre_y() const { return (y0 + y1) * 0.5f; }
  MeetRect shrunk(float by) const { return {x0 + by, y0 + by, x1 - by, y1 - by}; }
  bool contains(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  friend bool operator==(const MeetRect&, const MeetRect&) = default;
};

// Width over height, never below 0.05 (a 0-high picture counts as 1 high).
float safe_aspect(float width, float height);

// The gallery grid of n tiles (n >= 1), filled row by row, each row centred.
std::vector<MeetRect> gallery_grid(const MeetRect& stage, std::size_t n);

struct ScreenStage {
  MeetRect screens;              // where the screen slots go
  std::optional<MeetRect> strip; // the camera strip, when cameras are shown
  bool strip_below = false;
};

// How the stage splits between shared screens and the camera strip.
ScreenStage screen_stage(const MeetRect& stage, bool has_people, std::uint8_t camera_layout);

// Equal slots stacked vertically, 10 apart; a slot 20 high or less is none.
std::vector<std::optional<MeetRect>> screen_slots(const MeetRect& area, std::size_t n);

// The picture fitted inside the rectangle and centred; without a size, the rectangle itself.
MeetRect fit_contain(const MeetRect& area, int picture_width, int picture_height);

// Camera tiles of the strip, only those drawn (the first that passes the end stops the row).
std::vector<MeetRect> strip_tiles_right(const MeetRect& strip, const MeetRect& content, std::size_t n);
std::vector<MeetRect> strip_tiles_below(const MeetRect& strip, const MeetRect& content, std::size_t n);

// The mini window's tiles in the space above its prompts (only those that fit completely).
std::vector<MeetRect> mini_tiles(const MeetRect& space, std::size_t n);

// Picture coordinates (u0, v0, u1, v1) inside the picture; the whole picture is (0, 0, 1, 1).
using PictureUv = std::array<float, 4>;

struct PicturePlacement {
  MeetRect target;
  PictureUv uv;  // u may run backwards for a mirrored picture
};

// Where and which part of a picture is painted: cover crops, contain shrinks, a region stands for the
// whole picture, mirror swaps left and right.
PicturePlacement place_picture(const MeetRect& area, int picture_width, int picture_height, bool mirror, bool contain,
                               const std::optional<PictureUv>& region);

// A person tile contains its picture when the aspects differ by more than a fifth of the larger one.
bool person_tile_contains(const MeetRect& tile, int picture_width, int picture_height);

// Side panel width for a viewport width.
float side_panel_width(float viewport_width);

// The toolbar badge's text: empty for 0, the digit up to 9, "9+" beyond.
std::string badge_text(std::uint32_t count);

// The gate threshold's distance from the meter's left edge (meter 300 wide).
float gate_line_x(std::uint8_t strictness, float noise_floor);

// The lobby dot k's phase p (0..1) at time t seconds.
float lobby_dot_phase(double t, int k);

// Zoom steps.
inline constexpr float kPointsPerWheelNotch = 50.0f;  // one wheel notch in the scroll points the zoom counts
float zoom_after_wheel(float zoom, float scroll_points);
float zoom_after_minus(float zoom);
float zoom_after_plus(float zoom);
float clamp_zoom(float zoom);
// The visible section (x, y, w, h) of the screen for a centre and zoom.
std::array<float, 4> zoom_section(std::array<float, 2> centre, float zoom);
// The section in the received picture's coordinates, given the region the picture covers.
PictureUv section_in_picture(const std::array<float, 4>& section, std::array<float, 2> origin, std::array<float, 2> size);
// The centre after dragging by (dx, dy) points over a rectangle of that size.
std::array<float, 2> centre_after_drag(std::array<float, 2> centre, float zoom, float dx, float dy, float width,
                                       float height);

// Rounds to 1/32 point.
float round_to_32nd(float points);

}  // namespace wl
