// What a headless frame counts as shapes, and the headless screen's sizes and fonts.
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <string>

#include "platform/gui/gui_window.h"

namespace wl::gui {
namespace {

// Draws known content on a headless screen and compares the shape count that render() returns with
// the number expected for it. The ShapeCase entries run one after another on the same screen, so a
// count that carried over from the frame before would show up in the next case. The other tests
// measure an ImGui window by difference and follow display and font size over successive frames.
constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kRed = IM_COL32(230, 40, 40, 255);

struct ShapeCase {
  const char* name;
  std::size_t shapes;
  std::function<void(ImDrawList&)> draw;
};

TEST(HeadlessShapes, OnePerPrimitiveAndPerTextRun) {
  // Only its address is used, as a texture id that differs from the font's.
  int picture_tag = 0;
  const ShapeCase cases[] = {
      {"nothing", 0, [](ImDrawList&) {}},
      {"rectangle", 1, [](ImDrawList& d) { d.AddRectFilled({10, 10}, {90, 40}, kWhite); }},
      {"rounded rectangle", 1, [](ImDrawList& d) { d.AddRectFilled({10, 10}, {90, 40}, kWhite, 8); }},
      {"outline", 1, [](ImDrawList& d) { d.AddRect({10, 10}, {90, 40}, kWhite, 6, 0, 1.5f); }},
      {"circle", 1, [](ImDrawList& d) { d.AddCircleFilled({50, 50}, 12, kWhite); }},
      {"line", 1, [](ImDrawList& d) { d.AddLine({10, 10}, {90, 60}, kWhite, 1); }},
      {"picture", 1, [&](ImDrawList& d) { d.AddImage(&picture_tag, {10, 10}, {170, 100}); }},
      {"one text", 1, [](ImDrawList& d) { d.AddText({10, 10}, kWhite, "Hallo Welt, zwei Woerter"); }},
      {"two lines of one colour", 2,
       [](ImDrawList& d) {
         d.AddText({10, 10}, kWhite, "Erste Zeile");
         // Same colour and same left edge, but 30 pixels lower, so it counts as a run of its own.
         d.AddText({10, 40}, kWhite, "Zweite Zeile");
       }},
      {"two colours on one line", 2,
       [](ImDrawList& d) {
         d.AddText({10, 10}, kWhite, "Name:");
         d.AddText({60, 10}, kRed, "Test-PC");
       }},
      {"two columns far apart", 2,
       [](ImDrawList& d) {
         d.AddText({10, 10}, kWhite, "Geraet");
         // One line and one colour; the wide gap from x = 10 to x = 300 is what splits the two.
         d.AddText({300, 10}, kWhite, "Zuletzt");
       }},
      {"texts around a rectangle", 3,
       [](ImDrawList& d) {
         d.AddText({10, 10}, kWhite, "links");
         d.AddRectFilled({50, 10}, {60, 20}, kRed);
         // Continues the first text's line and colour, but the rectangle drawn between them keeps
         // the two apart: 1 + 1 + 1 = 3.
         d.AddText({62, 10}, kWhite, "rechts");
       }},
      {"a fill drawn under content made before it", 3,
       [](ImDrawList& d) {
         // Channel 0 is filled last but comes first after the merge, so the card lies under its
         // text and circle. The count must follow the merged list: card, text and circle make 3.
         d.ChannelsSplit(2);
         d.ChannelsSetCurrent(1);
         d.AddText({20, 20}, kWhite, "Inhalt der Karte");
         d.AddCircleFilled({200, 26}, 5, kRed);
         d.ChannelsSetCurrent(0);
         d.AddRectFilled({10, 10}, {220, 50}, kRed, 12);
         d.ChannelsMerge();
       }},
  };
  HeadlessScreen screen;
  for (const ShapeCase& c : cases) {
    // The foreground list belongs to no window, so no frame or background adds to the count.
    const std::size_t shapes = screen.render(400, 300, [&](Frame&) { c.draw(*ImGui::GetForegroundDrawList()); });
    EXPECT_EQ(shapes, c.shapes) << c.name;
  }
}

TEST(HeadlessShapes, AWindowCountsItsFrameAndItsWidgets) {
  HeadlessScreen screen;
  auto window = [](bool widgets) {
    return [widgets](Frame&) {
      ImGui::SetNextWindowPos({20, 20});
      ImGui::SetNextWindowSize({300, 200});
      ImGui::Begin("Fenster", nullptr, ImGuiWindowFlags_NoSavedSettings);
      if (widgets) {
        ImGui::TextUnformatted("Ein Text");
        ImGui::Button("Knopf");
      }
      ImGui::End();
    };
  };
  // How many shapes an empty window takes depends on its style, so it is measured here instead of
  // written down as a number.
  const std::size_t frame_only = screen.render(400, 300, window(false));
  // A button is its fill and its label; the text stands alone.
  EXPECT_EQ(screen.render(400, 300, window(true)), frame_only + 3);
  EXPECT_GT(frame_only, 0u);
}

TEST(HeadlessScreen, EachFrameHasItsSizeAndAskedFontSizesComeNextFrame) {
  HeadlessScreen screen;
  ImVec2 size;
  float body = 0;
  auto probe = [&](Frame& frame) {
    size = ImGui::GetIO().DisplaySize;
    body = frame.fonts().ui->FontSize;
  };
  screen.render(560, 430, probe);
  EXPECT_EQ(size.x, 560);
  EXPECT_EQ(size.y, 430);
  const float first_body = body;
  screen.render(260, 330, [&](Frame& frame) {
    // Asked for before the probe reads the size in the same frame, so a change that took effect at
    // once would be caught. The third render must then show it.
    frame.set_font_sizes({.body = first_body + 6});
    probe(frame);
  });
  EXPECT_EQ(size.x, 260);
  EXPECT_EQ(body, first_body);  // never inside a frame
  screen.render(1100, 720, probe);
  EXPECT_EQ(body, first_body + 6);
}

}  // namespace
}  // namespace wl::gui
