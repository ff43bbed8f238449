// The shared widgets: search normalisation, the device filter, the friends order and the flat buttons.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/widgets.h"
#include "platform/gui/gui_window.h"

namespace wl {
namespace {

// Pins down the text and order rules behind the device and friend lists, and the colours of the
// flat button. Normalising comes first because the device filter is given a search text that has
// already been through it; the online and offline walks take the same search and folder and add
// presence. Friend order is checked with a small local type, and the button by drawing it in
// headless frames and reading the vertices it left in the draw list. Expected strings are compared
// as UTF-8 bytes, so an accent or a replacement character counts with its exact encoding.
TEST(NormalizeSearchText, Table) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"123 456 789", "123456789"},
      {"Büro-Note_book", "büronotebook"},
      {"BÜRO.PC", "büropc"},
      {"Ärger Öl Über", "ärgerölüber"},
      {"İ", "i\xCC\x87"},           // one code point becomes two: i and the combining dot above
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},      // one code point at a time: no final-sigma context
      {"Straße", "straße"},
      {"", ""},
      {" -._", ""},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},  // a stray byte becomes U+FFFD, nothing else is lost
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_search_text(c.in), c.out) << c.in;
}

// An empty group means the device is in no folder. Partner fields not set here keep their
// defaults.
Partner row(std::string id, std::string name, std::string group = "") {
  Partner p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.group = std::move(group);
  return p;
}

TEST(DeviceMatchesFilter, Table) {
  struct Case {
    std::string search;  // as typed; normalised below
    std::string folder;
    Partner device;
    bool match;
  };
  // An empty search and an empty folder each let everything through, and a device must pass both.
  // A name made only of spaces counts as blank, so "123 45" is normalised to "12345" and finds the
  // device by its ID.
  const Case cases[] = {
      {"", "", row("123456789", "Buero"), true},
      {"12345", "", row("123456789", ""), true},           // blank name: shown as "123 456 789"
      {"12345", "", row("123456789", "Buero-PC"), true},   // named: matched against the stored ID
      {"123 45", "", row("123456789", "   "), true},
      {"büro", "", row("987654321", "Büro-Note_book"), true},
      {"NOTEBOOK", "", row("987654321", "Büro-Note_book"), true},
      {"laptop", "", row("987654321", "Büro-Note_book"), false},
      {"12345", "Arbeit", row("123456789", "Buero", "Privat"), false},  // another folder never matches
      {"", "Arbeit", row("123456789", "Buero", "Privat"), false},
      {"", "Arbeit", row("123456789", "Buero", "Arbeit"), true},
      {"", "arbeit", row("123456789", "Buero", "Arbeit"), false},  // folder compared byte for byte
      {"", "", row("123456789", "Buero", "Arbeit"), true},
  };
  for (const auto& c : cases) {
    // Only the search is normalised by the caller; the folder goes in as it is, which is why
    // "arbeit" does not find "Arbeit".
    EXPECT_EQ(device_matches_filter(normalize_search_text(c.search), c.folder, c.device), c.match)
        << c.search << " / " << c.folder << " / " << c.device.name;
  }
}

TEST(FilteredDevices, SplitByPresenceKeepingOrder) {
  PresenceState presence("");
  // The third device, 333333333, gets no entry at all: unknown presence has to count as offline.
  presence.presence_entries.set({{"111111111", Presence{true, "", 0}}, {"222222222", Presence{false, "", 0}}});
  std::vector<Partner> rows = {row("111111111", "Alpha"), row("222222222", "Beta"), row("333333333", "Gamma"),
                               row("444444444", "Alphorn")};
  // Adds one entry without replacing the map, so the two set above remain.
  presence.presence_entries.with([](PresenceMap& map) { map["444444444"] = Presence{true, "", 0}; });
  // Takes the walk by value because next() moves it forward; the loop ends when next() returns
  // nothing.
  auto names = [](FilteredDevices walk) {
    std::vector<std::string> out;
    while (auto next = walk.next()) out.push_back(next->name);
    return out;
  };
  EXPECT_EQ(names(online_filtered_devices(rows, "", "", presence)), (std::vector<std::string>{"Alpha", "Alphorn"}));
  EXPECT_EQ(names(offline_filtered_devices(rows, "", "", presence)), (std::vector<std::string>{"Beta", "Gamma"}));
  EXPECT_EQ(names(online_filtered_devices(rows, "alph", "", presence)),
            (std::vector<std::string>{"Alpha", "Alphorn"}));
  // Both devices that match "alph" are online, so the offline walk must end at once instead of
  // returning a row that fails the filter.
  EXPECT_EQ(names(offline_filtered_devices(rows, "alph", "", presence)), std::vector<std::string>{});
}

struct TestFriend {
  bool online;
  std::string name;
};
// Supplies the name for friend_order by argument-dependent lookup, so it has to stay in the same
// namespace as TestFriend.
std::string friend_display_name(const TestFriend& f) { return f.name; }

TEST(FriendOrder, OnlineFirstThenNameIgnoringCase) {
  struct Case {
    TestFriend a, b;
    bool a_first;
  };
  // Presence outweighs the name, so "Zora" online precedes "anna" offline. Names equal apart from
  // case must give false, as sorting needs a strict order; the accented pairs show that case is
  // ignored beyond ASCII too.
  const Case cases[] = {
      {{true, "Zora"}, {false, "anna"}, true},
      {{false, "anna"}, {true, "Zora"}, false},
      {{false, "bernd"}, {false, "Anna"}, false},
      {{false, "Anna"}, {false, "bernd"}, true},
      {{false, "Ann"}, {false, "anna"}, true},  // a prefix comes first
      {{false, "anna"}, {false, "Ann"}, false},
      {{false, "Anna"}, {false, "anna"}, false},  // equal: neither first
      {{true, "Örjan"}, {true, "öz"}, true},
      {{true, "ÉMILE"}, {true, "émile"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(friend_order(c.a, c.b), c.a_first) << c.a.name << " / " << c.b.name;
  }
  std::vector<TestFriend> list = {{false, "bernd"}, {true, "Zora"}, {false, "Anna"}, {true, "alf"}, {false, "anna"}};
  // The stable sort keeps equal names in input order: "Anna" stood before "anna" in the list and
  // stays there.
  std::stable_sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return friend_order(x, y); });
  std::vector<std::string> order;
  for (const auto& f : list) order.push_back(f.name);
  EXPECT_EQ(order, (std::vector<std::string>{"alf", "Zora", "Anna", "anna", "bernd"}));
}

// Runs three headless frames; the pointer sits on the button from the second frame on.
struct ButtonProbe {
  bool hovered = false;
  // Colours of the button's own vertices that lie inside its rectangle, taken from the third frame
  // only.
  std::vector<ImU32> colours_inside;
};

ButtonProbe probe_icon_text_button(bool active) {
  ButtonProbe probe;
  class Probe : public gui::App {
   public:
    // Results go through a reference into the caller's ButtonProbe, which outlives the app object
    // that the headless run owns.
    Probe(bool active, ButtonProbe& out) : active_(active), out_(out) {}
    void update(gui::Frame& frame) override {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 200));
      ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::SetCursorPos(ImVec2(40, 40));
      ImDrawList* list = ImGui::GetWindowDrawList();
      // The window's background is already in the draw list at this point. Starting from this
      // index leaves its vertices out, even those that might fall inside the button.
      int first_vertex = list->VtxBuffer.Size;
      icon_text_button("star", "Fehler melden", active_);
      ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      // The rectangle is known only once the button has been submitted, so the pointer can be
      // placed after the first drawing and takes effect from the next frame.
      if (frame.frame_number() == 1) ImGui::GetIO().MousePos = rect.GetCenter();
      // By now two frames have begun with the pointer in place, so the hover state has settled
      // before colours are recorded.
      if (frame.frame_number() == 3) {
        out_.hovered = ImGui::IsItemHovered();
        for (int i = first_vertex; i < list->VtxBuffer.Size; ++i) {
          // Contains leaves out the right and bottom edges, so vertices exactly on them are not
          // counted.
          if (rect.Contains(list->VtxBuffer[i].pos)) out_.colours_inside.push_back(list->VtxBuffer[i].col);
        }
      }
      ImGui::End();
    }

   private:
    bool active_;
    ButtonProbe& out_;
  };
  auto ran = gui::run_headless({.width = 400, .height = 200, .frames = 3},
                               [&](gui::Frame&) -> Result<std::unique_ptr<gui::App>> {
                                 return std::unique_ptr<gui::App>(new Probe(active, probe));
                               });
  // A failed run is reported but still returns the empty probe; the hover assertion in the test
  // then stops it.
  EXPECT_TRUE(ran) << ran.error_text();
  return probe;
}

TEST(IconTextButton, InactiveHasNoFillEvenWhenHovered) {
  Theme theme = current_theme();
  // Expected colours are packed with the same ImGui conversion into the 32-bit form that vertices
  // hold, so they can be compared exactly.
  ImU32 fill = ImGui::ColorConvertFloat4ToU32(to_imgui_color(at_percent(theme.accent, 16)));
  ImU32 muted = ImGui::ColorConvertFloat4ToU32(to_imgui_color(theme.muted));

  ButtonProbe inactive = probe_icon_text_button(false);
  // Without a real hover, the missing fill below would prove nothing about the hovered state.
  ASSERT_TRUE(inactive.hovered);
  ASSERT_FALSE(inactive.colours_inside.empty());  // the text is there
  // Each recorded vertex must have the muted colour, so a hover fill in another colour fails here.
  for (ImU32 colour : inactive.colours_inside) EXPECT_EQ(colour, muted);

  ButtonProbe active = probe_icon_text_button(true);
  ASSERT_TRUE(active.hovered);
  // For the active button it is enough that the fill occurs somewhere, because its icon and text
  // add colours of their own.
  EXPECT_NE(std::find(active.colours_inside.begin(), active.colours_inside.end(), fill), active.colours_inside.end());
}

}  // namespace
}  // namespace wl
