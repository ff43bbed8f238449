/*
 * Checks the plain logic behind the room window without drawing a frame. Each test fills a view or
 * picks a gallery scene, hands it to one function and compares the returned prompts, tiles, labels
 * or scene fields. Actions are compared through their described text, so a test sees both the kind
 * of action and its arguments.
 */
#include <gtest/gtest.h>

#include "meetfenster/gallery.h"
#include "meetfenster/room_ui.h"

namespace wl {
namespace {

// The initialisers are positional, so a new or moved field in the person struct silently shifts
// these flags. Peer 1 is the own entry; the tile tests rely on it standing first.
RoomView view_with_people() {
  RoomView v;
  v.people = {{"Ich", "", 1, 0, 0, 0, 1, 1, 0}, {"Bea", "111", 2, 0, 0, 0, 0, 0, 0}, {"Cem", "", 3, 0, 0, 0, 0, 0, 0}};
  return v;
}

TEST(MiniPrompts, AtMostThreeControlRequestsFirst) {
  RoomView v;
  // Four people waiting and two control requests make six candidates for three places, so only
  // peer 10 still fits behind Anna and Bernd.
  for (std::uint64_t peer = 10; peer < 14; ++peer) v.waiting.push_back({peer, "Wartend " + std::to_string(peer)});
  v.control_requests = {{20, "Anna"}, {21, "Bernd"}};
  auto prompts = mini_prompts(v);
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_EQ(prompts[0].text, "Anna möchte steuern");
  EXPECT_EQ(describe_action(*prompts[1].allow), "AnswerControl 21 1");
  EXPECT_EQ(describe_action(*prompts[1].refuse), "AnswerControl 21 0");
  EXPECT_EQ(prompts[2].text, "Wartend 10 wartet vor der Tür");
  EXPECT_EQ(describe_action(*prompts[2].allow), "Admit 10");
  EXPECT_EQ(describe_action(*prompts[2].refuse), "Deny 10");
}

TEST(MiniPrompts, NewestForeignChatLineWithoutButtons) {
  RoomView v;
  v.unread = 2;
  // The prompt takes the front line, which is someone else's. The text is cut after 25 characters,
  // at "Nachr", and the ellipsis comes on top.
  v.chat = {{"Bea", "Eine ziemlich lange Nachricht, die gekürzt wird", 2, false}, {"Ich", "meins", 1, true}};
  auto prompts = mini_prompts(v);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].text, "Bea: Eine ziemlich lange Nachr\u2026");
  EXPECT_FALSE(prompts[0].allow);
  // The chat still holds Bea's line here; an unread count of zero alone suppresses the prompt.
  v.unread = 0;
  EXPECT_TRUE(mini_prompts(v).empty());
}

TEST(MiniPrompts, AProgramNoticeNeverBecomesTheChatPrompt) {
  RoomView v;
  v.unread = 1;
  // An empty sender marks a notice. It yields no prompt even though it counts as unread.
  v.chat = {{"", "Bea ist dazugekommen", 0, false}};
  EXPECT_TRUE(mini_prompts(v).empty());
  v.chat.insert(v.chat.begin(), ChatLine{"Bea", "Hallo", 2, false});
  auto prompts = mini_prompts(v);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].text, "Bea: Hallo");
}

TEST(MiniTilesOrder, OthersThenOwnWhenShown) {
  RoomView v = view_with_people();
  auto shown = mini_window_tiles(v, true);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].name, "Bea");
  EXPECT_EQ(shown[2].name, "Du");
  EXPECT_TRUE(shown[2].own);
  EXPECT_EQ(mini_window_tiles(v, false).size(), 2u);
  // Only the own entry is left, so hiding the own tile must give an empty list.
  v.people.resize(1);
  EXPECT_TRUE(mini_window_tiles(v, false).empty());
}

TEST(StageTiles, FromPersonAndScreen) {
  RoomPerson speaker{"Bea", "", 2, 1, 0, 1, 0, 0, 1};
  StageTile t = person_tile(speaker);
  EXPECT_EQ(t.name, "Bea");
  EXPECT_FALSE(t.speaking) << "a muted person is never shown speaking";
  EXPECT_TRUE(t.hand);
  RoomView v = view_with_people();
  EXPECT_TRUE(screen_tile({1, "Ich"}, v.people).own);
  EXPECT_FALSE(screen_tile({2, "Bea"}, v.people).own);
  EXPECT_TRUE(screen_tile({2, "Bea"}, v.people).screen);
}

TEST(PickerLabels, MonitorsAndWindows) {
  EXPECT_EQ(monitor_label({"Generic PnP Monitor", 1920, 1080}), "Generic PnP Monitor  \u00B7  1920\u00D71080");
  // Each label part has its own limit before the ellipsis: 25 for a monitor name, 39 for a window
  // title, 13 for a program name.
  EXPECT_EQ(monitor_label({std::string(30, 'M'), 1, 2}), std::string(25, 'M') + "\u2026  \u00B7  1\u00D72");
  EXPECT_EQ(window_label({std::string(45, 'T'), 7, ""}), std::string(39, 'T') + "\u2026");
  EXPECT_EQ(window_label({"Rechnung", 7, "Tabellenkalkulation"}), "Rechnung  \u00B7  Tabellenkalku\u2026");
}

TEST(Gallery, ScenesFollowTheirTable) {
  struct Row {
    std::size_t index, people;
    bool screen, waiting, side_open;
    std::uint8_t tab, layout;
  };
  // Index 99 expects the same values as index 7, so a large index must still give a usable scene.
  const Row rows[] = {{0, 1, false, false, false, 0, 0}, {3, 6, false, true, true, 1, 0},
                      {5, 4, true, false, true, 0, 1},   {6, 4, true, false, false, 0, 2},
                      {7, 5, false, false, true, 2, 0},  {99, 5, false, false, true, 2, 0}};
  for (const Row& row : rows) {
    GalleryScene s = gallery_scene(row.index);
    EXPECT_EQ(s.view.people.size(), row.people) << row.index;
    EXPECT_EQ(!s.view.screens.empty(), row.screen) << row.index;
    // In these rows a screen on stage goes together with sharing, hence one column for both
    // checks.
    EXPECT_EQ(s.view.sharing, row.screen) << row.index;
    EXPECT_EQ(!s.view.waiting.empty(), row.waiting) << row.index;
    EXPECT_EQ(s.ui.side_open, row.side_open) << row.index;
    EXPECT_EQ(s.ui.side_tab, row.tab) << row.index;
    EXPECT_EQ(s.ui.camera_layout, row.layout) << row.index;
  }
  EXPECT_EQ(gallery_scene(99).name, "Info-Reiter, schmales Fenster");
  GalleryScene sharp = gallery_scene(10);
  EXPECT_TRUE(sharp.view.region_active);
  EXPECT_EQ(sharp.ui.anchor, 2);
  // Participant 3 camera off, 4 hand up, 5 microphone off.
  GalleryScene six = gallery_scene(3);
  EXPECT_TRUE(six.view.people[2].bild_aus);
  EXPECT_TRUE(six.view.people[3].hand);
  EXPECT_TRUE(six.view.people[4].ton_aus);
  // The sixth participant carries none of the three flags, which shows they are not set for
  // everybody.
  EXPECT_FALSE(six.view.people[5].ton_aus || six.view.people[5].bild_aus || six.view.people[5].hand);
  EXPECT_EQ(six.view.chat[0].text, sample_names()[1] + " ist dazugekommen");
}

}  // namespace
}  // namespace wl
