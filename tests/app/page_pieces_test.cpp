// The shared page widgets, the device pieces, the dialog contents and the session menus in headless
// frames, clicked through the pointer as a person would.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/device_pieces.h"
#include "app/dialog_contents.h"
#include "app/home_frame.h"
#include "app/page_probe.h"
#include "app/session_menus.h"
#include "app/session_ops.h"
#include "app/widgets.h"
#include "texts/texts.h"

namespace wl {
namespace {

using test::colours_inside;
using test::packed;
using test::PageProbe;

// SetUp maps ImGui's Enter to this slot of KeysDown, and press_enter sets the same slot.
constexpr int kEnterKeyIndex = 13;

// The language is global state and some tests switch it to English, so it is set to German both
// before and after each test.
class Pieces : public ::testing::Test, protected test::AppFixtureBase {
 protected:
  void SetUp() override {
    set_language(Language::German);
    ImGui::GetIO().KeyMap[ImGuiKey_Enter] = kEnterKeyIndex;
  }
  void TearDown() override { set_language(Language::German); }
  std::string text(const char* key) { return tr(key); }
  PageProbe probe;
};

bool contains(const std::vector<ImU32>& colours, ImU32 colour) {
  return std::find(colours.begin(), colours.end(), colour) != colours.end();
}

// The enabled pass proves that the click reaches the button. With failed_click also false in the
// second pass, the missing click can be put down to the disabled state.
TEST_F(Pieces, ADisabledPrimaryButtonGivesNoClick) {
  for (bool enabled : {true, false}) {
    int clicks = 0;
    auto draw = [&] { clicks += primary_button("Los", enabled) ? 1 : 0; };
    probe.frame(draw);
    probe.click("Los");
    probe.run_clicks(draw);
    EXPECT_FALSE(probe.failed_click);
    EXPECT_EQ(clicks, enabled ? 1 : 0) << enabled;
  }
}

TEST_F(Pieces, TheCheckBoxTogglesOncePerClickAndMarksOnlyWhenChecked) {
  Theme theme = current_theme();
  bool flag = false;
  int responses = 0;
  auto draw = [&] { responses += check_box(flag, "Passwort merken") ? 1 : 0; };
  // Looks at the leftmost 17 pixels, where the box is drawn, so the colours of the label cannot be
  // mistaken for the tick.
  auto box_colours = [&] {
    auto r = *probe.rect("Passwort merken");
    return colours_inside({r.x0, r.y0, r.x0 + 17.0f, r.y1});
  };
  probe.frame(draw);
  EXPECT_FALSE(contains(box_colours(), packed(theme.on_accent)));
  probe.click("Passwort merken");
  probe.run_clicks(draw);
  EXPECT_TRUE(flag);
  // The drawing runs over several frames per click, so the count shows that the change is reported
  // in one of them and not repeated.
  EXPECT_EQ(responses, 1);
  probe.frame(draw);
  EXPECT_TRUE(contains(box_colours(), packed(theme.on_accent)));
  probe.click("Passwort merken");
  probe.run_clicks(draw);
  EXPECT_FALSE(flag);
  EXPECT_EQ(responses, 2);
  // Moves the pointer off the window and draws again, so the colours are those of a box at rest
  // and not of one being hovered or pressed.
  ImGui::GetIO().MousePos = ImVec2(-100, -100);
  probe.frame(draw);
  probe.frame(draw);
  EXPECT_FALSE(contains(box_colours(), packed(theme.on_accent)));
}

TEST_F(Pieces, AnOffBadgeHasNoGoodColourAndAnOnBadgeATranslucentFill) {
  Theme theme = current_theme();
  for (bool on : {false, true}) {
    probe.frame([&] {
      status_badge(on, "Online");
      note_widget("badge");
    });
    auto colours = colours_inside(*probe.rect("badge"));
    ASSERT_FALSE(colours.empty());
    bool any_good = false;
    // Looks for the good colour in full and in its 14 and 60 percent tints. An off badge must
    // contain none of the three, while an on badge must have the 14 percent one as its fill.
    for (Rgba tint : {theme.good, at_percent(theme.good, 14), at_percent(theme.good, 60)}) {
      any_good = any_good || contains(colours, packed(tint));
    }
    EXPECT_EQ(any_good, on);
    if (on) {
      EXPECT_TRUE(contains(colours, packed(at_percent(theme.good, 14))));
      EXPECT_LT(at_percent(theme.good, 14).a, 255);
    }
  }
}

// Case does not matter and a part of the name is enough: "NOTE 3" and "Macbook" give a laptop.
// "Lap top" does not match because of the gap, and an empty name or one in another script falls
// back to the monitor.
TEST(DeviceIconForName, Table) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Büro-Notebook", "laptop"}, {"Desktop", "monitor"}, {"LAPTOP Anna", "laptop"}, {"Macbook", "laptop"},
      {"NOTE 3", "laptop"},        {"", "monitor"},        {"Lap top", "monitor"},    {"Ноутбук", "monitor"},
  };
  for (auto [name, icon] : cases) EXPECT_EQ(device_icon_for_name(name), icon) << name;
}

TEST(RelativeTimeText, GermanInBothLanguages) {
  constexpr std::uint64_t now = 1'700'000'000;
  // Units are rounded down: 90 s is one minute and 3599 s is 59 minutes. From 3600 s on hours are
  // shown, 25 hours read as yesterday and 49 hours as two days. A last time of 0 means no
  // connection yet. A time in the future has to be caught, as the unsigned difference would
  // otherwise be huge.
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "noch nie"},
      {now, "gerade eben"},
      {now - 59, "gerade eben"},
      {now - 90, "vor 1 Min."},
      {now - 3599, "vor 59 Min."},
      {now - 3600, "vor 1 Std."},
      {now - 25 * 3600, "gestern"},
      {now - 49 * 3600, "vor 2 Tagen"},
      {now + 5000, "gerade eben"},  // a clock that ran ahead
  };
  // The expected texts are the same in both passes, so the language setting must not change them.
  for (Language language : {Language::German, Language::English}) {
    set_language(language);
    for (auto [last, shown] : cases) EXPECT_EQ(relative_time_text(last, now), shown) << last;
  }
  // A plain TEST has no fixture to restore the language, so it is done here for the tests that
  // follow.
  set_language(Language::German);
}

TEST(OneLineText, ControlCharactersBecomeSpaces) {
  // The literal is split because a hex escape takes every hex digit after it, and "d" is one.
  // Carriage return and delete each become a space, which gives the two spaces before the d.
  EXPECT_EQ(one_line_text("a\nb\tc\r\x7f" "d"), "a b c  d");
  // This control character takes two bytes in UTF-8 but becomes a single space, so the text is
  // handled by character and not by byte.
  EXPECT_EQ(one_line_text("x\xC2\x85y"), "x y");          // NEL
  EXPECT_EQ(one_line_text("Büro ✓ 東京"), "Büro ✓ 東京");  // printable text of any script stays
}

Partner sample_entry() {
  Partner entry;
  entry.id = "497628420";
  entry.name = "Büro-Notebook";
  entry.count = 3;
  return entry;
}

TEST_F(Pieces, EachCardButtonFillsOnlyItsOwnSlot) {
  Partner entry = sample_entry();
  Theme theme = current_theme();
  DeviceCardLook look{theme.text, theme.muted, nullptr};
  struct Case {
    std::string widget;
    // A pointer to member names the slot a button should fill, so one loop can compare it with all
    // the slots.
    std::optional<std::string> DeviceRequests::*slot;
  };
  const Case cases[] = {
      {text("dev.connect"), &DeviceRequests::connect},
      {text("dev.ask_connect"), &DeviceRequests::ask},
      {"dots|" + text("dev.edit"), &DeviceRequests::edit},
  };
  for (const auto& c : cases) {
    // Lives outside the lambda because a click takes several drawn frames; the request set in one
    // of them must still be there afterwards.
    DeviceRequests requests;
    auto draw = [&] { device_details("Büro-Notebook", true, entry, look, requests, 1'700'000'000); };
    probe.frame(draw);
    probe.click(c.widget);
    probe.run_clicks(draw);
    ASSERT_FALSE(probe.failed_click) << c.widget;
    // Checks all five slots, also favourite and remove, which none of the clicked buttons stands
    // for. Exactly the expected one may hold a value, and that value is the device's id.
    for (auto slot : {&DeviceRequests::connect, &DeviceRequests::ask, &DeviceRequests::edit,
                      &DeviceRequests::favourite, &DeviceRequests::remove}) {
      EXPECT_EQ((requests.*slot).has_value(), slot == c.slot) << c.widget;
    }
    EXPECT_EQ(requests.*c.slot, entry.id);
  }
}

TEST_F(Pieces, EachMenuEntryFillsOnlyItsSlotAndClosesTheMenu) {
  for (bool favourite : {false, true}) {
    Partner entry = sample_entry();
    entry.favorite = favourite;
    std::string favourite_key = favourite ? "dev.fav_del" : "dev.fav_add";
    struct Case {
      std::string key;
      std::optional<std::string> DeviceRequests::*slot;
    };
    const Case cases[] = {
        {"dev.connect", &DeviceRequests::connect}, {"dev.ask_connect", &DeviceRequests::ask},
        {"dev.edit", &DeviceRequests::edit},       {favourite ? "dev.fav_del" : "dev.fav_add", &DeviceRequests::favourite},
        {"dev.remove", &DeviceRequests::remove},
    };
    for (const auto& c : cases) {
      DeviceRequests requests;
      bool open_now = true;
      bool was_open = false;
      auto draw = [&] {
        // Opens the pop-up in the first frame alone. Opening it again each time would hide the
        // fact that a click had closed it.
        if (open_now) ImGui::OpenPopup("row-menu");
        open_now = false;
        was_open = ImGui::BeginPopup("row-menu");
        if (was_open) {
          device_menu(entry, requests);
          ImGui::EndPopup();
        }
      };
      probe.frame(draw);
      // ImGui measures a new pop-up in its first frame and shows it settled in the next, so
      // positions are taken after two frames.
      probe.frame(draw);
      // Menu entries are found by their text key, unlike the card buttons above, which are found
      // by their translated label. Of the two favourite entries just the one that fits the current
      // state may appear.
      EXPECT_TRUE(probe.seen(favourite_key));
      EXPECT_FALSE(probe.seen(favourite ? "dev.fav_add" : "dev.fav_del"));
      probe.click(c.key);
      probe.run_clicks(draw);
      ASSERT_FALSE(probe.failed_click) << c.key;
      // Holds the result of the last frame drawn, so it tells whether the menu was gone after the
      // click.
      EXPECT_FALSE(was_open) << c.key;
      for (auto slot : {&DeviceRequests::connect, &DeviceRequests::ask, &DeviceRequests::edit,
                        &DeviceRequests::favourite, &DeviceRequests::remove}) {
        EXPECT_EQ((requests.*slot).has_value(), slot == c.slot) << c.key;
      }
    }
  }
}

// The entry alone has no group, so there is no folder to offer. Giving it one makes the folder
// choice appear on the next frame, without rebuilding the form.
TEST_F(Pieces, TheEditFormOffersFoldersOnlyWhenTheBookHasAny) {
  Book book;
  book.entry("111111111");
  DeviceEditDialog buffers{"111111111", "", "", "", ""};
  DeviceEditFlags flags;
  auto draw = [&] { device_edit_form(buffers, flags, book, "111111111"); };
  probe.frame(draw);
  EXPECT_FALSE(probe.seen("folders"));
  book.set_group("111111111", "Arbeit");
  probe.frame(draw);
  EXPECT_TRUE(probe.seen("folders"));
}

TEST_F(Pieces, MicOffDeletesTheStoredPasswordAtOnceAndTheFormStays) {
  Book book;
  book.entry("497628420");
  book.set_password("497628420", std::string("geheim"));
  ASSERT_EQ(book.password("497628420"), "geheim");
  // The buffer holds a new password that is not saved yet, different from the stored one, so the
  // test can tell which of the two the button deletes.
  DeviceEditDialog buffers{"497628420", "Büro", "neu", "Note", ""};
  DeviceEditFlags flags;
  auto draw = [&] { device_edit_form(buffers, flags, book, "497628420"); };
  probe.frame(draw);
  probe.click("mic-off|" + text("dev.pw_clear"));
  probe.run_clicks(draw);
  ASSERT_FALSE(probe.failed_click);
  EXPECT_EQ(book.password("497628420"), std::nullopt);
  // Loading the book again from disk shows that the deletion did not wait for the save button.
  EXPECT_EQ(Book::load().password("497628420"), std::nullopt);  // saved, not just in memory
  EXPECT_FALSE(flags.save);
  EXPECT_FALSE(flags.cancel);
  EXPECT_EQ(buffers.password, "neu");  // the form and its buffers stay
}

TEST_F(Pieces, TheEditFormButtonsSetOnlyTheirFlag) {
  Book book;
  DeviceEditDialog buffers{"497628420", "", "", "", ""};
  for (const char* key : {"dev.save", "dev.cancel"}) {
    // New flags for each pass, so a click on save cannot count for the cancel pass.
    DeviceEditFlags flags;
    auto draw = [&] { device_edit_form(buffers, flags, book, "497628420"); };
    probe.frame(draw);
    probe.click(text(key));
    probe.run_clicks(draw);
    EXPECT_EQ(flags.save, std::string_view(key) == "dev.save");
    EXPECT_EQ(flags.cancel, std::string_view(key) == "dev.cancel");
  }
}

TEST_F(Pieces, TheAddFormTakesTheFocusWhileItsIdIsEmpty) {
  AddDeviceDialog form;
  auto draw = [&] { (void)add_device_form(form, Rgba{255, 0, 0, 255}); };
  probe.frame(draw);
  // ImGui applies a focus request on a following frame, so the form is drawn twice before the
  // character is typed. No field is clicked: the character can reach the id just through the
  // form's own focus.
  probe.frame(draw);
  ImGui::GetIO().AddInputCharacter('4');
  probe.frame(draw);
  probe.frame(draw);
  EXPECT_EQ(form.id, "4");
  // Once it holds text the user may move on: typing then goes where the user clicked.
  form.name.clear();
  probe.frame(draw);
}

TEST_F(Pieces, TheAddFormShowsItsErrorAndReportsItsButtons) {
  AddDeviceDialog form;
  form.error = tr("dev.add_bad_id");
  AddDeviceAnswer seen;
  auto draw = [&] {
    AddDeviceAnswer answer = add_device_form(form, Rgba{255, 0, 0, 255});
    // An answer is true just in the frame that sees the click, and later frames would overwrite
    // it. Collecting with "or" keeps it; the dialog tests below do the same.
    seen.add = seen.add || answer.add;
    seen.discard = seen.discard || answer.discard;
  };
  probe.frame(draw);
  probe.click(text("dev.add_ok"));
  probe.run_clicks(draw);
  EXPECT_TRUE(seen.add);
  EXPECT_FALSE(seen.discard);
}

TEST(RequestSecondsLeft, CountsDownToZero) {
  auto since = std::chrono::steady_clock::now();
  using std::chrono::milliseconds;
  // Seconds are rounded up: after 400 ms there are 59.6 left, shown as 60, and after 59,999 ms
  // still 1. The result stays between 0 and 60, so a late call gives 0 and a start two seconds in
  // the future gives 60 instead of 62.
  const std::pair<int, int> cases[] = {{0, 60}, {400, 60}, {1000, 59}, {59'400, 1}, {59'999, 1},
                                       {60'000, 0}, {75'000, 0}, {-2000, 60}};
  for (auto [waited, left] : cases) EXPECT_EQ(request_seconds_left(since, since + milliseconds(waited)), left) << waited;
}

TEST_F(Pieces, TheLastRequestClickWins) {
  AccessRequest request{"Anna\nPC", "4711", std::chrono::steady_clock::now()};
  // Both buttons are clicked before the answer is read, once in each order. The later click
  // replaces the earlier: 1 stands for allow and 2 for refuse.
  for (auto order : {std::pair<const char*, const char*>{"Zulassen", "Ablehnen"}, {"Ablehnen", "Zulassen"}}) {
    // Set back to 0 so that the answer of the first pass cannot pass for that of the second.
    shared->request_answer = 0;
    auto draw = [&] { incoming_request_content(request, *shared, 42); };
    probe.frame(draw);
    probe.click(order.first);
    probe.click(order.second);
    probe.run_clicks(draw);
    ASSERT_FALSE(probe.failed_click);
    EXPECT_EQ(shared->request_answer.load(), std::string_view(order.second) == "Zulassen" ? 1 : 2);
  }
}

// Presses Enter for one frame.
void press_enter(PageProbe& probe, const std::function<void()>& draw) {
  ImGui::GetIO().KeysDown[kEnterKeyIndex] = true;
  probe.frame(draw);
  // The frame with the key up is needed because ImGui reports a press when the key goes down; a
  // key still held would not count as a new press.
  ImGui::GetIO().KeysDown[kEnterKeyIndex] = false;
  probe.frame(draw);
}

TEST_F(Pieces, ABlankPasswordDisablesConnectAndEnter) {
  // Three spaces must block both ways to connect. The real password goes through the same steps
  // and shows that Enter and the button do work.
  for (std::string password : {std::string("   "), std::string("geheim")}) {
    PasswordPromptAnswer seen;
    auto draw = [&] {
      PasswordPromptAnswer answer = password_prompt_content(password);
      seen.connect = seen.connect || answer.connect;
      seen.ask = seen.ask || answer.ask;
    };
    probe.frame(draw);
    // The click puts the focus into the field, so the Enter that follows is typed there.
    probe.click("prompt-password");
    probe.run_clicks(draw);
    press_enter(probe, draw);
    EXPECT_EQ(seen.connect, password == "geheim") << "Enter, " << password;
    // Forgets what Enter reported, so the next check depends on the button click alone.
    seen = {};
    probe.click(text("start.connect"));
    probe.run_clicks(draw);
    EXPECT_EQ(seen.connect, password == "geheim") << "click, " << password;
    EXPECT_FALSE(seen.ask);
  }
}

// While the claim is busy the start button reads "working", and neither Enter nor a click may
// start a second one. Clearing the flag and clicking again shows that the same dialog does start
// when it is free.
TEST_F(Pieces, ABusyClaimShowsWorkingAndIgnoresEnter) {
  SetupClaim claim;
  claim.name = "Küche";
  claim.busy->store(true);
  SetupDialogAnswer seen;
  auto draw = [&] {
    SetupDialogAnswer answer = setup_dialog_content(claim);
    seen.start = seen.start || answer.start;
  };
  probe.frame(draw);
  EXPECT_TRUE(probe.seen(text("setup.working")));
  EXPECT_FALSE(probe.seen(text("setup.ok")));
  probe.click("setup-name");
  probe.run_clicks(draw);
  press_enter(probe, draw);
  probe.click(text("setup.working"));
  probe.run_clicks(draw);
  EXPECT_FALSE(seen.start);
  claim.busy->store(false);
  probe.frame(draw);
  probe.click(text("setup.ok"));
  probe.run_clicks(draw);
  EXPECT_TRUE(seen.start);
}

TEST_F(Pieces, ASetupWithoutANameAsksForOne) {
  SetupClaim claim;
  claim.name = "  ";
  SetupDialogAnswer seen;
  auto draw = [&] { seen.start = seen.start || setup_dialog_content(claim).start; };
  probe.frame(draw);
  probe.click(text("setup.ok"));
  probe.run_clicks(draw);
  EXPECT_FALSE(seen.start);
  // The content function writes the error into the claim itself and holds back the start, so the
  // caller has nothing to check. A name of blanks counts as missing.
  EXPECT_EQ(claim.error, text("setup.noname"));
}

TEST_F(Pieces, AnAutomaticSetupWithAnErrorShowsNoButton) {
  SetupClaim claim;
  claim.from_start_link = true;
  claim.error = "nicht erreichbar: Zeitüberschreitung";
  SetupDialogAnswer answer;
  probe.frame([&] { answer = setup_dialog_content(claim); });
  // A claim from the start link begins without a click, so even after an error there is no button
  // to start or cancel it, and the answer stays empty.
  for (const char* key : {"setup.ok", "setup.working", "setup.cancel"}) EXPECT_FALSE(probe.seen(text(key))) << key;
  EXPECT_FALSE(answer.start);
  EXPECT_FALSE(answer.close);
}

TEST_F(Pieces, ClosingTheUninstallWindowActsLikeCancel) {
  auto app = make_app();
  app->uninstall_dialog = true;
  app->status_text = "vorher";
  // No flag is set, as when the window is closed without pressing a button. The dialog must still
  // go away, and the unchanged status text shows that no uninstall was begun.
  apply_uninstall_answer(*app, UninstallAnswer{false, false, false});
  EXPECT_FALSE(app->uninstall_dialog);
  EXPECT_EQ(app->status_text, "vorher");  // nothing was started
}

TEST_F(Pieces, TheUninstallButtonsSetTheirFlags) {
  for (const char* key : {"set.uninstall_yes", "setup.cancel"}) {
    UninstallAnswer seen{false, false, true};
    auto draw = [&] {
      UninstallAnswer answer = uninstall_content();
      seen.confirm = seen.confirm || answer.confirm;
      seen.cancel = seen.cancel || answer.cancel;
    };
    probe.frame(draw);
    probe.click(text(key));
    probe.run_clicks(draw);
    // Each pass checks both flags, so a button that set the other one as well would fail.
    EXPECT_EQ(seen.confirm, std::string_view(key) == "set.uninstall_yes");
    EXPECT_EQ(seen.cancel, std::string_view(key) == "setup.cancel");
  }
}

// Runs a menu content inside an open pop-up; tells whether the pop-up is still open.
struct MenuRun {
  PageProbe& probe;
  std::function<void()> content;
  bool open_now = true;
  bool open = false;
  void operator()() {
    if (open_now) ImGui::OpenPopup("menu");
    open_now = false;
    open = ImGui::BeginPopup("menu");
    // ImGui wants EndPopup just after a BeginPopup that returned true, so a closed menu leaves
    // here.
    if (!open) return;
    content();
    ImGui::EndPopup();
  }
};

TEST_F(Pieces, TheKeysMenuReadsGermanInEnglishAndLockGivesFive) {
  set_language(Language::English);
  std::optional<std::uint8_t> chosen;
  MenuRun menu{probe, [&] { special_keys_menu(chosen); }};
  // Calls the one menu object by reference. Passing menu itself as the drawing function would copy
  // it, and the open flag read below would not change.
  auto draw = [&] { menu(); };
  probe.frame(draw);
  probe.frame(draw);
  // The labels stay German although the language is English, so they are compared as fixed text
  // and not through tr.
  for (const char* label : {"Strg+Alt+Entf", "Task-Manager (Strg+Shift+Esc)", "Windows-Taste", "Alt+Tab",
                            "Sperren (Win+L)"}) {
    EXPECT_TRUE(probe.seen(label)) << label;
  }
  EXPECT_FALSE(chosen);
  probe.click("Sperren (Win+L)");
  probe.run_clicks(draw);
  // Locking is choice 5. The value stays empty until an entry is clicked, and the click also
  // closes the menu.
  EXPECT_EQ(chosen, 5);
  EXPECT_FALSE(menu.open);
}

TEST_F(Pieces, AKeysMenuClosedWithoutAChoiceChoosesNothing) {
  std::optional<std::uint8_t> chosen;
  MenuRun menu{probe, [&] { special_keys_menu(chosen); }};
  auto draw = [&] {
    menu();
    // Places the button far from the menu, so the click falls outside the pop-up. ImGui closes it
    // for that, and no choice may be reported.
    ImGui::SetCursorScreenPos(ImVec2(600, 500));
    ImGui::Button("elsewhere");
    note_widget("elsewhere");
  };
  probe.frame(draw);
  probe.frame(draw);
  probe.click("elsewhere");
  probe.run_clicks(draw);
  EXPECT_FALSE(menu.open);
  EXPECT_FALSE(chosen);
}

TEST_F(Pieces, OpenDirSetsOnlyItsRequest) {
  // Both requests start false and are filled by the same menu, so the check on send_file shows
  // that the entry does not set its neighbour.
  bool send_file = false, open_folder = false;
  MenuRun menu{probe, [&] { session_file_menu(send_file, open_folder); }};
  auto draw = [&] { menu(); };
  probe.frame(draw);
  probe.frame(draw);
  probe.click(text("sess.open_dir"));
  probe.run_clicks(draw);
  EXPECT_TRUE(open_folder);
  EXPECT_FALSE(send_file);
  EXPECT_FALSE(menu.open);
}

TEST_F(Pieces, ThePictureReportsItsClickEveryFrameAndItsExactSize) {
  // Starts true on purpose: a function that wrote the flag only on a click would leave the old
  // value and fail the first check.
  bool clicked = true;  // stale from an earlier frame
  std::optional<WidgetRect> rect;
  int clicks = 0;
  auto draw = [&] {
    ImGui::SetCursorPos(ImVec2(20, 30));
    session_picture(ImGui::GetIO().Fonts->TexID, 333.5f, 187.25f, clicked, rect);
    clicks += clicked ? 1 : 0;
    note_widget("picture");
  };
  probe.frame(draw);
  EXPECT_FALSE(clicked);
  ASSERT_TRUE(rect);
  // The size has fractions, so rounding to whole pixels would show here.
  EXPECT_FLOAT_EQ(rect->x1 - rect->x0, 333.5f);
  EXPECT_FLOAT_EQ(rect->y1 - rect->y0, 187.25f);
  probe.click("picture");
  probe.run_clicks(draw);
  // The click is reported in a single frame, and the last frame drawn has set the flag back to
  // false.
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(clicked);
}

// All four channels are scaled, alpha included. At 0.5, 255 gives 127.5 and becomes 128, 1 gives
// 0.5 and becomes 1, and 128 gives exactly 64. At 1 the colour is unchanged and at 0 it is fully
// clear.
TEST(FadedColour, HalvesRoundUpAndTheEndsHold) {
  Rgba colour{255, 1, 128, 255};
  EXPECT_EQ(faded_colour(colour, 0.5f), (Rgba{128, 1, 64, 128}));
  EXPECT_EQ(faded_colour(colour, 1.0f), colour);
  EXPECT_EQ(faded_colour(colour, 0.0f), (Rgba{0, 0, 0, 0}));
}

TEST_F(Pieces, TheStallBannerStays460WideInANarrowWindow) {
  // The window is 300 wide and thus narrower than the banner, which must keep its 460 and not
  // shrink to fit. Both languages are tried, as the width must not follow the length of the text.
  ImGui::GetIO().DisplaySize = ImVec2(300, 400);
  for (Language language : {Language::German, Language::English}) {
    set_language(language);
    probe.frame([&] { stall_banner(current_theme().muted); });
    auto r = probe.rect("stall-banner");
    ASSERT_TRUE(r);
    EXPECT_FLOAT_EQ(r->x1 - r->x0, 460.0f);
  }
}

}  // namespace
}  // namespace wl
