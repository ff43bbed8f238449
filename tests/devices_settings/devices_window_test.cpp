// The devices page in a real window under a private X server, used as a person uses it: a click on
// a row selects it, a double click connects. The partner is a real headless host of the program,
// paired with the window's viewer by the test relay; the session window that opens is found by title.
#include <gtest/gtest.h>

#include <string>

#include "partners/book.h"
#include "support/window_harness.h"
#include "texts/texts.h"
#include "theme/theme.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

constexpr char kTitle[] = "Wendloop Geraete";
constexpr char kHostPassword[] = "geraete-pw";

class DevicesWindow : public test::RelayWindowTest {
 protected:
  DevicesWindow() : RelayWindowTest({.title = kTitle, .width = 1100, .height = 720, .full_update = true}) {}

  bool session_window_open(const std::string& id) {
    const std::string title = "Wendloop - Sitzung - " + format_id(id);
    return !window_.xdotool("search --name '^" + title + "$'").empty();
  }
};

TEST_F(DevicesWindow, ClickSelectsTheRowAndDoubleClickConnectsToTheRealHost) {
  set_ui_language_from("de");
  start_host(kHostPassword);
  ASSERT_FALSE(host_.id.empty());
  {
    // The partner with its stored password, beside a second device that stays untouched.
    Book book = Book::load();
    book.rename(host_.id, "Werkstatt");
    book.rename("300000001", "Buero");
    book.set_password(host_.id, std::string(kHostPassword));
  }
  const std::string row = "row:" + host_.id;
  window_.run(shared_, [&] {
    Theme theme = current_theme();
    auto label = window_.rect(row);
    ASSERT_TRUE(label);
    // Just above the name, inside the row's top margin: the list's fill, the selection's once chosen.
    const int probe_x = static_cast<int>(label->x0) + 2, probe_y = static_cast<int>(label->y0) - 1;
    const Rgba selected = composite_over(theme.selected, theme.panel);
    EXPECT_TRUE(window_.eventually([&] { return test::near(window_.pixel(probe_x, probe_y), theme.panel, 3); }))
        << "no list fill above the row";

    ASSERT_TRUE(window_.click(row));
    ASSERT_TRUE(window_.eventually([&] {
      return window_.read<std::optional<std::string>>([](wl::App& app) { return app.selected_partner; }) ==
             std::optional<std::string>(host_.id);
    }));
    // The frame that took the single click filed no connection.
    EXPECT_TRUE(window_.read<std::string>([](wl::App& app) { return app.connect_id; }).empty());
    EXPECT_FALSE(shared_->viewer_connected.load());
    EXPECT_TRUE(window_.eventually([&] { return test::near(window_.pixel(probe_x, probe_y), selected, 3); }))
        << "the selected row is not filled";
    window_.save_screenshot("devices_selected.png");

    // The details card beside the list: its edit button and its values end at its inner right edge
    // (276 wide, margin 10), where the value shows in the text colour.
    auto connect = window_.rect(tr("dev.connect"));
    auto edit = window_.rect(std::string("dots|") + tr("dev.edit"));
    auto password = window_.rect(std::string("value:") + tr("start.password"));
    ASSERT_TRUE(connect && edit && password);
    const float inner_right = connect->x0 + 276 - 2 * 10;
    EXPECT_NEAR(edit->x1, inner_right, 2);
    EXPECT_NEAR(password->x1, inner_right, 2);
    auto inked = [&](const WidgetRect& r) {
      for (int x = static_cast<int>(r.x0); x < static_cast<int>(r.x1); ++x) {
        if (test::near(window_.pixel(x, static_cast<int>((r.y0 + r.y1) / 2)), theme.text, 60)) return true;
      }
      return false;
    };
    EXPECT_TRUE(window_.eventually([&] { return inked(*password); })) << "no value beside the password caption";

    // The edit button opens the edit card below: Save, Cancel and the clear button in one row that
    // ends at the same edge.
    ASSERT_TRUE(window_.click(std::string("dots|") + tr("dev.edit")));
    auto clear = window_.rect(std::string("mic-off|") + tr("dev.pw_clear"));
    ASSERT_TRUE(clear) << "no edit card";
    auto save = window_.rect(tr("dev.save")), cancel = window_.rect(tr("dev.cancel"));
    ASSERT_TRUE(save && cancel);
    EXPECT_NEAR(clear->x1, inner_right, 2);
    EXPECT_NEAR(save->x0, connect->x0, 1);
    EXPECT_LT(save->x1, cancel->x0);
    EXPECT_LE(cancel->x1, clear->x0);
    window_.save_screenshot("devices_edit.png");

    ASSERT_TRUE(window_.double_click(row));
    EXPECT_TRUE(window_.eventually([&] { return shared_->viewer_connected.load(); }, 90s))
        << "viewer status: " << shared_->viewer_status.get() << "\n" << host_.process->output();
    EXPECT_EQ(window_.read<std::string>([](wl::App& app) { return app.connect_id; }), host_.id);
    EXPECT_TRUE(window_.eventually([&] { return session_window_open(host_.id); }))
        << "no session window for " << host_.id;
    window_.on_window([](wl::App& app) { app.end_session(); });
    EXPECT_TRUE(window_.eventually([&] { return !session_window_open(host_.id); }));
  }, [](wl::App& app) { app.page = Page::Devices; });
  // The stored password was used, not taken out of the book.
  EXPECT_EQ(Book::load().password(host_.id), std::optional<std::string>(kHostPassword));
}

}  // namespace
}  // namespace wl
