// The devices page: its groups, names, requests and fold states, and a few frames with the pointer.
#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>

#include "app/devices_page.h"
#include "devices_settings/frame_driver.h"
#include "texts/texts.h"

namespace wl {
namespace {

Partner row(std::string id, std::string name = "", bool favourite = false, std::string group = "") {
  Partner p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.favorite = favourite;
  p.group = std::move(group);
  return p;
}

// Reduces the groups to their title keys, so one comparison checks which groups exist and in what
// order.
std::vector<std::string_view> titles(const std::vector<DeviceGroup>& groups) {
  std::vector<std::string_view> keys;
  for (const auto& g : groups) keys.push_back(g.title_key);
  return keys;
}

class DeviceGroups : public ::testing::Test {
 protected:
  // Writes an online entry straight into the presence map, as if the relay had reported the
  // device, so the grouping can be tested without a connection.
  void online(const std::string& id, std::string name = "") {
    presence.presence_entries.with([&](PresenceMap& map) { map[id] = Presence{true, std::move(name), 1}; });
  }
  PresenceState presence{"ws://127.0.0.1:9"};
};

// With three rows there is just the offline group; a fourth brings in the recent group, which
// holds the first three rows in their given order. Those rows appear in their normal group as
// well.
TEST_F(DeviceGroups, RecentGroupNeedsFourRowsAndNoFilter) {
  std::vector<Partner> three = {row("100000001"), row("100000002"), row("100000003")};
  EXPECT_EQ(titles(device_groups(three, "", "", presence)), (std::vector<std::string_view>{"dev.group_offline"}));
  auto four = three;
  four.push_back(row("100000004"));
  auto groups = device_groups(four, "", "", presence);
  ASSERT_EQ(titles(groups), (std::vector<std::string_view>{"dev.group_recent", "dev.group_offline"}));
  EXPECT_EQ(groups[0].rows.size(), 3u);
  EXPECT_EQ(groups[0].rows[2].id, "100000003");
  // "1000" is found in all four ids, so no row is filtered away. The recent group disappears
  // because a search is active, not because rows are lacking.
  EXPECT_EQ(titles(device_groups(four, normalize_search_text("1000"), "", presence)),
            (std::vector<std::string_view>{"dev.group_offline"}));
  // Only separators normalise to nothing and keep the group.
  EXPECT_EQ(titles(device_groups(four, normalize_search_text(" -._"), "", presence))[0], "dev.group_recent");
  // No row belongs to "Arbeit", and a group without rows is left out, so the result is empty.
  EXPECT_EQ(titles(device_groups(four, "", "Arbeit", presence)), std::vector<std::string_view>{});
}

TEST_F(DeviceGroups, FavouritesOnlineAndOfflineFollowPresence) {
  std::vector<Partner> rows = {row("100000001", "A", true), row("100000002", "B"), row("100000003", "C"),
                               row("100000004", "D")};
  online("100000001");
  online("100000003");
  auto groups = device_groups(rows, "", "", presence);
  ASSERT_EQ(titles(groups), (std::vector<std::string_view>{"dev.group_recent", "dev.group_fav", "dev.group_online",
                                                           "dev.group_offline"}));
  // An online favourite shows three times.
  std::size_t seen = 0;
  for (const auto& g : groups)
    for (const auto& r : g.rows) seen += r.id == "100000001";
  // 100000001 is among the first three rows, a favourite and online. Online then holds A and C,
  // offline B and D.
  EXPECT_EQ(seen, 3u);
  EXPECT_EQ(groups[2].rows.size(), 2u);
  EXPECT_EQ(groups[3].rows.size(), 2u);
  // A search that no favourite matches drops the favourites group.
  EXPECT_EQ(titles(device_groups(rows, normalize_search_text("b"), "", presence)),
            (std::vector<std::string_view>{"dev.group_offline"}));
}

// A name that is not blank is returned untouched, spaces included. A blank one gives way to the
// trimmed presence name, and if that is blank as well, to the id. Its digits are grouped in threes
// from the right, so a ten-digit id starts with a single digit.
TEST_F(DeviceGroups, DisplayNameFallsBackToPresenceThenTheFormattedId) {
  online("100000002", "  Vom Relay  ");
  online("100000003", "   ");
  EXPECT_EQ(partner_display_name(presence, row("100000001", " Büro ")), " Büro ");
  EXPECT_EQ(partner_display_name(presence, row("100000002", "  ")), "Vom Relay");
  EXPECT_EQ(partner_display_name(presence, row("100000003")), "100 000 003");
  EXPECT_EQ(partner_display_name(presence, row("1000000004")), "1 000 000 004");
}

// Spaces, dashes and letters are dropped, so a formatted id becomes a plain one and a name leaves
// the field empty.
TEST(DevicesPage, AddDialogTakesTheDigitsOfTheSearch) {
  EXPECT_EQ(digits_of("123 456-789"), "123456789");
  EXPECT_EQ(digits_of("Büro"), "");
  EXPECT_EQ(digits_of("١٢٣ 4"), "4");  // only ASCII digits
}

// Draws real frames of the devices page and operates it through named rectangles. The book goes to
// disk before the app is made, so the app starts with its four devices; the first then gets a
// password, which lets tests tell rows with and without one apart.
class DevicesFrames : public ::testing::Test, protected test::FrameDriver {
 protected:
  void SetUp() override {
    set_ui_language_from("de");
    Book book;
    for (int i = 1; i <= 4; ++i) {
      Partner p = row("10000000" + std::to_string(i), "Gerät " + std::to_string(i));
      // Last uses run from 999 down to 996, so no two devices tie.
      p.last = 1000 - i;
      book.entries.push_back(p);
    }
    book.save();
    app = make_app();
    app->page = Page::Devices;
    app->book.set_password("100000001", std::string("geheim"));
  }
  // Parses the given file itself instead of asking app->book, so a test sees what really reached
  // the main copy or the backup. Returns nothing if the text is no book or the id is not in it.
  std::optional<Partner> stored(const std::filesystem::path& file, const std::string& id) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto book = parse_book_text(text);
    if (!book) return std::nullopt;
    for (const auto& p : book->entries)
      if (p.id == id) return p;
    return std::nullopt;
  }
  std::unique_ptr<App> app;
};

TEST_F(DevicesFrames, ClickSelectsAndDoubleClickConnects) {
  // One frame must be drawn first, since a row has no known rectangle to click before it has been
  // laid out.
  frame(*app);
  click(*app, "row:100000002");
  EXPECT_EQ(app->selected_partner, std::optional<std::string>("100000002"));
  EXPECT_FALSE(app->password_prompt);
  // The second click within the double-click time files the connect request: no stored password,
  // so the password prompt opens for it.
  ImGuiIO& io = ImGui::GetIO();
  // The pointer still rests on the row from the click above. Press and release each get their own
  // frame, because ImGui notices a click as a change between two frames.
  io.MouseDown[0] = true;
  frame(*app);
  io.MouseDown[0] = false;
  frame(*app);
  EXPECT_EQ(app->connect_id, "100000002");
  EXPECT_EQ(app->password_prompt, std::optional<std::string>("100000002"));
}

TEST_F(DevicesFrames, PlusOpensTheAddDialogWithTheSearchDigits) {
  app->search_text = "123 456-789";
  frame(*app);
  ASSERT_TRUE(laid_out("plus"));
  click(*app, "plus");
  ASSERT_TRUE(app->add_device_dialog);
  EXPECT_EQ(app->add_device_dialog->id, "123456789");
}

TEST_F(DevicesFrames, EmptyBookAndNoHitShowTheirTexts) {
  app->search_text = "zzz";
  frame(*app);
  EXPECT_TRUE(laid_out("dev.nohit"));
  EXPECT_FALSE(laid_out("dev.empty"));
  app->book.entries.clear();
  // The rectangles of the earlier frame are dropped, so laid_out() can only report what the next
  // frame draws. The search text is still set, yet an empty book shows its own text.
  rects.clear();
  frame(*app);
  EXPECT_TRUE(laid_out("dev.empty"));
}

TEST_F(DevicesFrames, RemovingTheSelectedDeviceClosesPaneAndEditAndTheBackupKeepsItRemoved) {
  carry_out_device_requests(*app, DeviceRequests{.edit = "100000001"});
  ASSERT_TRUE(app->edit_device_dialog);
  EXPECT_EQ(app->edit_device_dialog->name, "Gerät 1");
  carry_out_device_requests(*app, DeviceRequests{.remove = "100000001"});
  EXPECT_FALSE(app->selected_partner);
  EXPECT_FALSE(app->edit_device_dialog);
  // Both files must hold the device as deleted and without its secret. If the backup still had the
  // old entry, falling back to it would bring the device and its password back.
  for (const auto& file : {partners_path(), partners_backup_path()}) {
    SCOPED_TRACE(file.string());
    auto gone = stored(file, "100000001");
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->deleted);
    EXPECT_FALSE(gone->secret.has_value());
  }
}

TEST_F(DevicesFrames, FavouriteToggleLeavesTheBackupEqualToTheNewState) {
  carry_out_device_requests(*app, DeviceRequests{.favourite = "100000003"});
  auto main_copy = stored(partners_path(), "100000003");
  auto backup = stored(partners_backup_path(), "100000003");
  ASSERT_TRUE(main_copy && backup);
  EXPECT_TRUE(main_copy->favorite);
  // Compares the whole entries, so a backup that is one save behind would fail even if the flag
  // alone matched.
  EXPECT_EQ(*main_copy, *backup);
}

TEST_F(DevicesFrames, SaveWithAnEmptyPasswordKeepsTheStoredOne) {
  // The third field is the password. Left empty it means "unchanged", so editing a name does not
  // wipe the secret; the second save shows that any other text replaces it. The note is trimmed on
  // the way.
  save_device_edit(app->book, DeviceEditDialog{"100000001", "Neu", "", "  Notiz  ", "Arbeit"});
  EXPECT_EQ(app->book.password("100000001"), std::optional<std::string>("geheim"));
  const Partner* p = find_partner(app->book.entries, "100000001");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "Neu");
  EXPECT_EQ(p->note, "Notiz");
  EXPECT_EQ(p->group, "Arbeit");
  save_device_edit(app->book, DeviceEditDialog{"100000001", "Neu", "anders", "", "Arbeit"});
  EXPECT_EQ(app->book.password("100000001"), std::optional<std::string>("anders"));
}

TEST_F(DevicesFrames, BadNamesAndTwoHundredRowsDrawWithoutTrouble) {
  app->book.entries.clear();
  for (int i = 0; i < 200; ++i) {
    Partner p = row(std::to_string(200000000 + i));
    // Four kinds of name take turns: far too long, with control characters, right-to-left with an
    // emoji, and bytes that are not valid UTF-8. Row 199 is of the last kind, since 199 % 4 = 3.
    p.name = i % 4 == 0 ? std::string(500, 'W') : i % 4 == 1 ? "tab\there\x01\x7f" : i % 4 == 2 ? "עברית 😀" : "\xff\xfe";
    app->book.entries.push_back(p);
  }
  for (int i = 0; i < 3; ++i) frame(*app);
  // The last of the 200 rows was laid out, so no earlier name stopped the list.
  EXPECT_TRUE(laid_out("row:200000199"));
}

// Fold states in the page window's storage, keyed by title text.
class FoldStates : public ::testing::Test {
 protected:
  // Runs body inside one complete frame. Fold states live in the storage of the current window, so
  // they must be read and set between Begin and End, and under the same window name each time to
  // be found again.
  void in_page(ImGuiContext* context, const std::function<void()>& body) {
    ImGui::SetCurrentContext(context);
    ImGui::NewFrame();
    ImGui::Begin("##page");
    body();
    ImGui::End();
    ImGui::Render();
  }
  ImGuiContext* fresh() {
    // The atlas is handed in and so remains owned by the fixture; it outlives both contexts when
    // they are destroyed.
    ImGuiContext* context = ImGui::CreateContext(&atlas);
    ImGui::SetCurrentContext(context);
    // Stops ImGui from reading or writing a settings file. The test passes the settings on as text
    // instead.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(800, 600);
    ImGui::GetIO().DeltaTime = 1.0f / 60;
    unsigned char* pixels;
    int w, h;
    // Asking for the pixels builds the font atlas, which NewFrame() requires when no renderer does
    // it. The pixels themselves are not used.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    // Has to happen before settings are loaded, because ImGui skips sections that no handler
    // claims.
    register_fold_state_handler(context);
    return context;
  }
  ImFontAtlas atlas;
};

TEST_F(FoldStates, FoldBelongsToTheTitleTextAndSurvivesARestart) {
  ImGuiContext* first = fresh();
  in_page(first, [] {
    set_group_folded("Favoriten", true);
    set_group_folded("Online", true);
  });
  // A second frame reads the states, which shows that they last beyond the frame that set them.
  in_page(first, [] {
    EXPECT_TRUE(group_folded("Favoriten"));
    EXPECT_FALSE(group_folded("Favourites"));  // the English title has its own state
    EXPECT_TRUE(group_folded("Online"));       // the same text in both languages
  });
  std::string ini = ImGui::SaveIniSettingsToMemory();
  // Destroying the first context leaves the saved text as the only way for the states to reach the
  // second one.
  ImGui::DestroyContext(first);

  ImGuiContext* second = fresh();
  ImGui::LoadIniSettingsFromMemory(ini.c_str(), ini.size());
  in_page(second, [] {
    EXPECT_TRUE(group_folded("Favoriten"));
    EXPECT_TRUE(group_folded("Online"));
    // A title that was never set counts as unfolded.
    EXPECT_FALSE(group_folded("Offline"));
    set_group_folded("Online", false);
  });
  std::string again = ImGui::SaveIniSettingsToMemory();
  ImGui::DestroyContext(second);
  // Online was folded and then opened again. The search expects that to be written out as a zero
  // and not left out of the text.
  EXPECT_NE(again.find("=0"), std::string::npos);
}

}  // namespace
}  // namespace wl
