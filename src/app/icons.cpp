/*
 * Keeps the icons as SVG text in a compile-time table and turns them into tinted pictures in ImGui
 * windows. A name and a size in points come in through icon or paint_icon; icon_texture converts
 * the size to framebuffer pixels, looks up the SVG by name and asks the GUI layer for a texture of
 * that size. The two drawing functions differ in what they do with it: one submits a layout item,
 * the other adds to the window's draw list. Both need a running ImGui frame, and neither reports a
 * failure to its caller.
 */
#include "app/icons.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/gui/gui_texture.h"

namespace wl {

namespace {

// The macros rely on the compiler joining adjacent string literals, so a body has to be a literal
// too. The svg tag is left open here; the style macros add their attributes and close it.
#define WL_SVG_OPEN "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" "
// The stroke width is in units of the 24-unit box and scales with the icon: at 16 pixels the line
// is 1.8 * 16 / 24 = 1.2 pixels wide. The round caps also turn a stroke of almost no length, such
// as h.01 in the keyboard, into a visible dot.
#define WL_LINE(body)                                                                                  \
  WL_SVG_OPEN "fill=\"none\" stroke=\"#fff\" stroke-width=\"1.8\" stroke-linecap=\"round\" "           \
              "stroke-linejoin=\"round\">" body "</svg>"
#define WL_BOLD_LINE(body)                                                                             \
  WL_SVG_OPEN "fill=\"none\" stroke=\"#fff\" stroke-width=\"2\" stroke-linecap=\"round\" "             \
              "stroke-linejoin=\"round\">" body "</svg>"
// There is no stroke here, so a body needs shapes with an area; a bare line would draw nothing.
#define WL_FILLED(body) WL_SVG_OPEN "fill=\"#fff\" stroke=\"none\">" body "</svg>"

// Runs from (3,3) to (21,21), as the lower-case l is relative to the start. Appended to a drawing
// it gives mic-off, cam-off and pip-off; eye-off brings a shorter stroke of its own.
#define WL_SLASH "<path d=\"M3 3l18 18\"/>"
#define WL_EYE "<path d=\"M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z\"/><circle cx=\"12\" cy=\"12\" r=\"2.8\"/>"
#define WL_WEBCAM "<circle cx=\"12\" cy=\"10\" r=\"6.5\"/><circle cx=\"12\" cy=\"10\" r=\"2.2\"/><path d=\"M8 21h8M12 16.5V21\"/>"
// The corner radius 3 is half the width 6, which rounds the rectangle into a capsule.
#define WL_MIC "<rect x=\"9\" y=\"3\" width=\"6\" height=\"11\" rx=\"3\"/><path d=\"M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21M9 21h6\"/>"
// Ends at x = 12.5 (3.5 + 4 + 5), which leaves the right side of the box free for the waves of
// sound and the cross of sound-off.
#define WL_SPEAKER "<path d=\"M3.5 9.5h4l5-4v13l-5-4h-4z\"/>"
#define WL_SCREEN "<rect x=\"3\" y=\"4\" width=\"18\" height=\"13\" rx=\"2\"/><path d=\"M8 21h8M12 17v4\"/>"
#define WL_FRAME "<rect x=\"3\" y=\"5\" width=\"18\" height=\"14\" rx=\"2\"/>"

// The order matters in one place: the first entry is what find_icon returns for an unknown name,
// so home has to stay in front. The array size goes up with each new entry; one entry too many
// does not compile, while a size too large would leave entries with an empty name and no drawing
// at the end.
constexpr std::array<IconEntry, 58> icons{{
    {"home", WL_LINE("<path d=\"M3.5 11 12 4l8.5 7\"/><path d=\"M5.5 9.5V20h13V9.5\"/><path d=\"M10 20v-5.5h4V20\"/>")},
    {"devices", WL_LINE("<rect x=\"2\" y=\"4\" width=\"14\" height=\"10\" rx=\"1.5\"/><path d=\"M6 18h6M9 14v4\"/><rect x=\"17.5\" y=\"8\" width=\"4.5\" height=\"11\" rx=\"1.2\"/>")},
    {"monitor", WL_LINE("<rect x=\"3\" y=\"4\" width=\"18\" height=\"12\" rx=\"2\"/><path d=\"M8 20h8M12 16v4\"/>")},
    {"laptop", WL_LINE("<rect x=\"5\" y=\"5\" width=\"14\" height=\"10\" rx=\"1.5\"/><path d=\"M2.5 19h19l-2-4h-15z\"/>")},
    {"chat", WL_LINE("<path d=\"M4 5h16v11H9.5L4 20z\"/><path d=\"M8 9.5h8M8 12.5h5\"/>")},
    {"settings", WL_LINE("<circle cx=\"12\" cy=\"12\" r=\"3\"/><circle cx=\"12\" cy=\"12\" r=\"6.5\"/><path d=\"M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1\"/>")},
    {"palette", WL_LINE("<path d=\"M12 3a9 9 0 1 0 0 18c1.4 0 2-.9 2-1.9 0-1.2-1-1.6-1-2.6s.9-1.5 2-1.5h2a4 4 0 0 0 4-4C21 6.6 17 3 12 3z\"/><circle cx=\"7.5\" cy=\"11\" r=\"1\"/><circle cx=\"10\" cy=\"7\" r=\"1\"/><circle cx=\"15\" cy=\"7.5\" r=\"1\"/>")},
    {"search", WL_LINE("<circle cx=\"10.5\" cy=\"10.5\" r=\"6.5\"/><path d=\"M15.5 15.5 21 21\"/>")},
    {"mic", WL_LINE(WL_MIC)},
    {"mic-off", WL_LINE(WL_MIC WL_SLASH)},
    {"sound", WL_LINE(WL_SPEAKER "<path d=\"M16 9a4 4 0 0 1 0 6M18.5 6.5a7.5 7.5 0 0 1 0 11\"/>")},
    {"sound-off", WL_LINE(WL_SPEAKER "<path d=\"M16 9.5l5 5M21 9.5l-5 5\"/>")},
    {"files", WL_LINE("<path d=\"M6 3h8l4 4v14H6z\"/><path d=\"M14 3v4h4M9 12h6M9 16h6\"/>")},
    {"keyboard", WL_LINE("<rect x=\"2\" y=\"6\" width=\"20\" height=\"12\" rx=\"2\"/><path d=\"M6 10h.01M10 10h.01M14 10h.01M18 10h.01M7 14h10\"/>")},
    {"gamepad", WL_LINE("<path d=\"M7 8h10a4 4 0 0 1 4 4v2a3 3 0 0 1-5.4 1.8L14.5 14h-5l-1.1 1.8A3 3 0 0 1 3 14v-2a4 4 0 0 1 4-4z\"/><path d=\"M7.5 10.5v3M6 12h3M15.5 11h.01M17.5 13h.01\"/>")},
    {"trash", WL_LINE("<path d=\"M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6\"/>")},
    {"friends", WL_LINE("<circle cx=\"9\" cy=\"8\" r=\"3.5\"/><path d=\"M2.5 20a6.5 6.5 0 0 1 13 0\"/><circle cx=\"17\" cy=\"9\" r=\"2.5\"/><path d=\"M17.5 14a4.5 4.5 0 0 1 4 5\"/>")},
    {"meet", WL_LINE("<rect x=\"3\" y=\"6\" width=\"12\" height=\"12\" rx=\"2\"/><path d=\"M15 10.5l6-3.5v10l-6-3.5\"/>")},
    {"plus", WL_LINE("<path d=\"M12 5v14M5 12h14\"/>")},
    {"dots", WL_FILLED("<circle cx=\"12\" cy=\"5\" r=\"1.9\"/><circle cx=\"12\" cy=\"12\" r=\"1.9\"/><circle cx=\"12\" cy=\"19\" r=\"1.9\"/>")},
    {"chevron-down", WL_BOLD_LINE("<path d=\"M6 9l6 6 6-6\"/>")},
    {"chevron-right", WL_BOLD_LINE("<path d=\"M9 6l6 6-6 6\"/>")},
    {"copy", WL_LINE("<rect x=\"8\" y=\"8\" width=\"12\" height=\"12\" rx=\"2\"/><path d=\"M16 8V5a1 1 0 0 0-1-1H5a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1h3\"/>")},
    {"refresh", WL_LINE("<path d=\"M19.5 10.5A8 8 0 0 0 5.2 7M4.5 3.5V7.5h4M4.5 13.5A8 8 0 0 0 18.8 17M19.5 20.5v-4h-4\"/>")},
    {"connect", WL_LINE("<path d=\"M4 12h12M12 6l6 6-6 6\"/><path d=\"M21 5v14\"/>")},
    {"shield", WL_LINE("<path d=\"M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z\"/><path d=\"M9 12l2 2 4-4\"/>")},
    {"star", WL_LINE("<path d=\"M12 3l2.8 5.7 6.2.9-4.5 4.4 1.1 6.2L12 17.3l-5.6 2.9 1.1-6.2L3 9.6l6.2-.9z\"/>")},
    {"user", WL_LINE("<circle cx=\"12\" cy=\"8\" r=\"4\"/><path d=\"M4 21a8 8 0 0 1 16 0\"/>")},
    {"pin", WL_LINE("<path d=\"M12 21s-6-5.5-6-11a6 6 0 0 1 12 0c0 5.5-6 11-6 11z\"/><circle cx=\"12\" cy=\"10\" r=\"2.2\"/>")},
    {"expand", WL_LINE("<path d=\"M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5\"/>")},
    {"shrink", WL_LINE("<path d=\"M9 4v5H4M20 9h-5V4M15 20v-5h5M4 15h5v5\"/>")},
    {"grip", WL_FILLED("<circle cx=\"9\" cy=\"6\" r=\"1.7\"/><circle cx=\"15\" cy=\"6\" r=\"1.7\"/><circle cx=\"9\" cy=\"12\" r=\"1.7\"/><circle cx=\"15\" cy=\"12\" r=\"1.7\"/><circle cx=\"9\" cy=\"18\" r=\"1.7\"/><circle cx=\"15\" cy=\"18\" r=\"1.7\"/>")},
    {"power", WL_LINE("<path d=\"M12 3v8\"/><path d=\"M6.3 6.8a8 8 0 1 0 11.4 0\"/>")},
    {"eye-off", WL_LINE(WL_EYE "<path d=\"M4 4l16 16\"/>")},
    {"eye", WL_LINE(WL_EYE)},
    {"cam", WL_LINE(WL_WEBCAM)},
    {"cam-off", WL_LINE(WL_WEBCAM WL_SLASH)},
    {"screen", WL_LINE(WL_SCREEN "<path d=\"M12 13.5v-6M9 10l3-3 3 3\"/>")},
    {"screen-off", WL_LINE(WL_SCREEN "<path d=\"M9.5 8l5 5M14.5 8l-5 5\"/>")},
    {"hand", WL_LINE("<path d=\"M8 13V6a1.5 1.5 0 0 1 3 0v5M11 10V4.5a1.5 1.5 0 0 1 3 0V10M14 10V6a1.5 1.5 0 0 1 3 0v7c0 4-2.5 8-7 8-3 0-4.5-2-6-4.5L3 14a1.5 1.5 0 0 1 2.5-1.5L8 15\"/>")},
    {"leave", WL_LINE("<path d=\"M10 4H5v16h5M15 8l4 4-4 4M19 12H9\"/>")},
    {"end", WL_LINE("<path d=\"M3 14.5c5-4.5 13-4.5 18 0l-2 3-4-1.5v-2.5a10 10 0 0 0-6 0V16l-4 1.5z\"/>")},
    {"crown", WL_LINE("<path d=\"M3 8l4.5 4L12 5l4.5 7L21 8l-2 11H5z\"/>")},
    {"signal", WL_LINE("<path d=\"M5 20v-4M10 20v-8M15 20V8M20 20V4\"/>")},
    {"pip", WL_LINE(WL_FRAME "<rect x=\"12\" y=\"12\" width=\"6\" height=\"4\" rx=\"1\"/>")},
    {"pip-off", WL_LINE(WL_FRAME "<rect x=\"12\" y=\"12\" width=\"6\" height=\"4\" rx=\"1\"/>" WL_SLASH)},
    {"layout", WL_LINE("<rect x=\"3\" y=\"4\" width=\"18\" height=\"16\" rx=\"2\"/><path d=\"M12 4v16M3 12h9\"/>")},
    {"full", WL_LINE(WL_FRAME "<path d=\"M7 10V8h3M17 10V8h-3M7 14v2h3M17 14v2h-3\"/>")},
    {"people", WL_LINE("<circle cx=\"12\" cy=\"8\" r=\"3\"/><path d=\"M6.5 20a5.5 5.5 0 0 1 11 0\"/><circle cx=\"5\" cy=\"10\" r=\"2\"/><circle cx=\"19\" cy=\"10\" r=\"2\"/><path d=\"M2 18a3.5 3.5 0 0 1 3-3.4M22 18a3.5 3.5 0 0 0-3-3.4\"/>")},
    {"info", WL_LINE("<circle cx=\"12\" cy=\"12\" r=\"9\"/><path d=\"M12 11v6M12 7.5v.01\"/>")},
    {"send", WL_LINE("<path d=\"M21 3 10 14M21 3l-7 18-4-7-7-4z\"/>")},
    {"muteall", WL_LINE("<path d=\"M2.5 9.5h3l4-3.5v12l-4-3.5h-3z\"/><path d=\"M13 9.5l5 5M18 9.5l-5 5M21.5 6v12\"/>")},
    {"check", WL_LINE("<path d=\"M5 12.5l4.5 4.5L19 7\"/>")},
    {"back", WL_LINE("<path d=\"M19 12H5M11 6l-6 6 6 6\"/>")},
    {"x", WL_LINE("<path d=\"M6 6l12 12M18 6 6 18\"/>")},
    {"link", WL_LINE("<path d=\"M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1\"/><path d=\"M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1\"/>")},
    {"enter", WL_LINE("<path d=\"M14 4h5v16h-5M4 12h10M10 8l4 4-4 4\"/>")},
    {"bild", WL_LINE("<rect x=\"3\" y=\"4\" width=\"18\" height=\"16\" rx=\"2\"/><circle cx=\"8.5\" cy=\"9.5\" r=\"1.5\"/><path d=\"M21 16l-5-5-9 9\"/>")},
}};

#undef WL_SVG_OPEN
#undef WL_LINE
#undef WL_BOLD_LINE
#undef WL_FILLED
#undef WL_SLASH
#undef WL_EYE
#undef WL_WEBCAM
#undef WL_MIC
#undef WL_SPEAKER
#undef WL_SCREEN
#undef WL_FRAME

// Pixels for a drawing of that many points: the framebuffer scale keeps icons sharp on dense screens.
int icon_pixels(float size) {
  float scale = ImGui::GetIO().DisplayFramebufferScale.x;
  // Written as a negation so that NaN falls back to 1 as well, along with zero and negative
  // scales.
  if (!(scale > 0.0f)) scale = 1.0f;
  // Rounds up so the texture has no fewer pixels than the drawing covers: 15 points at scale 1.25
  // are 18.75 and give 19. The lower bound turns size 0 into 1. The upper bound cuts 400 points at
  // scale 2 from 800 to 512, and the picture is then stretched to its extent when drawn.
  return std::clamp(static_cast<int>(std::ceil(size * scale)), 1, 512);
}

}  // namespace

// The span looks into the constant table, so it stays valid for the whole run and nobody has to
// free it.
std::span<const IconEntry> icon_table() { return icons; }

const IconEntry& find_icon(std::string_view name) {
  // A linear scan with exact, case-sensitive comparison; if a name stood in the table twice, the
  // earlier entry would win.
  for (const auto& entry : icons) {
    if (entry.name == name) return entry;
  }
  return icons.front();
}

// The icon's picture at that size; none in headless frames (no GL to hold it) or when it fails.
void* icon_texture(std::string_view name, float size) {
  // The render backend sets this name, so null means that no renderer is attached. The check comes
  // first so that such a frame makes no texture call.
  if (ImGui::GetIO().BackendRendererName == nullptr) return nullptr;
  int pixels = icon_pixels(size);
  auto texture = gui::svg_alpha_texture(find_icon(name).svg, pixels, pixels);
  // Only the ImGui id leaves this function, not the texture handle, so the id is good as long as
  // the SVG cache keeps the texture. Callers fetch it again for each drawing instead of storing
  // it.
  return texture ? (*texture)->imgui_id() : nullptr;
}

void icon(std::string_view name, float size, Rgba tint) {
  ImVec2 extent(size, size);
  void* texture = icon_texture(name, size);
  if (!texture) {
    // The placeholder has the same extent as the image, so a layout comes out the same with and
    // without textures.
    ImGui::Dummy(extent);
    return;
  }
  ImGui::Image(texture, extent, ImVec2(0, 0), ImVec2(1, 1), to_imgui_color(tint));
}

// The position is the top left corner in screen coordinates, not relative to the window. Without a
// texture nothing is drawn, and no placeholder is needed because the call takes no layout space.
void paint_icon(std::string_view name, float x, float y, float size, Rgba tint) {
  void* texture = icon_texture(name, size);
  if (!texture) return;
  // GetColorU32 also multiplies in the style's global alpha, so a painted icon fades together with
  // the widgets around it.
  ImGui::GetWindowDrawList()->AddImage(texture, ImVec2(x, y), ImVec2(x + size, y + size), ImVec2(0, 0),
                                       ImVec2(1, 1), ImGui::GetColorU32(to_imgui_color(tint)));
}

}  // namespace wl
