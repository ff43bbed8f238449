// Files from the session window as a person sends them: by real XDND drops onto the session window,
// and a session ended while a file is on its way.
// A real headless host of the program is the partner; what it stored is read back.
#include <signal.h>
#include <sys/stat.h>

#include "support/xserver/xdnd_source.h"
#include "texts/texts.h"
#include "window_fixture.h"

namespace wl::test {
namespace {

constexpr char kHostPassword[] = "dateien-host-pw";
constexpr char kDialogTitlePattern[] = "^Datei\\(en\\) an die Gegenstelle senden$";  // for xdotool search --name
constexpr std::uint32_t kHostColour = 0x3070d0;
constexpr Rgba kHostRgba{0x30, 0x70, 0xd0, 255};
// The file list of the dialog's light theme.
constexpr Rgba kDialogListRgba{0xff, 0xff, 0xff, 255};

std::string content_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SessionFiles : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    if (IsSkipped()) return;
    set_ui_language_from("de");
    env_.set("GSETTINGS_BACKEND", "memory");  // the dialog keeps its settings to itself
    env_.set("GTK_THEME", "Adwaita");
    start_host(kHostPassword);
    std::filesystem::create_directories(root_ / "outgoing");
  }

  std::filesystem::path host_downloads() const { return root_ / "host" / "Downloads" / "Wendloop"; }

  std::filesystem::path outgoing(const std::string& name, const std::string& content) {
    auto path = root_ / "outgoing" / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // The host's screen in one colour, and the session window showing it.
  void open_painted_session() {
    XPainter host(host_x_->display());
    ASSERT_TRUE(host.ok());
    host.fill({0, 0, 1280, 720}, kHostColour);
    open_session();
    ASSERT_TRUE(eventually([&] { return near_rgb(picture_probe(), kHostRgba); })) << "das Bild des Hosts fehlt";
  }

  std::vector<std::uint8_t> picture_probe() {
    return painter_->read_bgra({session_origin_.first + 500, session_origin_.second + 400, 1, 1});
  }

  // Opens the toolbar's files menu and picks its send entry; the window thread then waits for the dialog.
  void choose_send_entry() {
    ASSERT_TRUE(click(tr("sess.files"), session_origin_));
    ASSERT_TRUE(click(tr("sess.send_file"), session_origin_)) << "der Eintrag zum Senden erscheint nicht";
  }

  // The dialog once it takes keys: mapped, drawn (its file list shows) and holding the focus. Keys reach
  // it only through the focus (it ignores sent events), and without a window manager nobody gives it.
  std::string ready_dialog() {
    std::string found;
    EXPECT_TRUE(eventually([&] {
      found = xdotool("search --onlyvisible --name '" + std::string(kDialogTitlePattern) + "'");
      return !found.empty();
    })) << "der Dateidialog erscheint nicht";
    if (found.empty()) return found;
    const auto at = window_origin(found);
    EXPECT_TRUE(eventually([&] {
      return near_rgb(painter_->read_bgra({at.first + 600, at.second + 400, 1, 1}), kDialogListRgba, 12);
    })) << "der Dateidialog zeichnet sich nicht";
    EXPECT_TRUE(eventually([&] {
      xdotool("windowfocus " + found);
      return xdotool("getwindowfocus 2>/dev/null") == found;
    })) << "der Dateidialog bekommt den Fokus nicht";
    return found;
  }

  bool dialog_open() { return !xdotool("search --name '" + std::string(kDialogTitlePattern) + "'").empty(); }

  // Pixels of this colour in a band of the dialog (its own coordinates).
  int pixels_like(const std::string& dialog, const PaintRect& band, const std::function<bool(int, int, int)>& like) {
    const auto at = window_origin(dialog);
    const auto bgra = painter_->read_bgra({at.first + band.x, at.second + band.y, band.width, band.height});
    int count = 0;
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) count += like(bgra[i + 2], bgra[i + 1], bgra[i]) ? 1 : 0;
    return count;
  }

  // The location field across the top of the dialog, right of its places (as wide as the name of the
  // working folder): its focus ring far right of them, then the dark glyphs of what was typed.
  static constexpr PaintRect kLocationBand{170, 0, 700, 45};
  static constexpr PaintRect kLocationRingBand{500, 0, 500, 45};
  bool location_field_focused(const std::string& dialog) {
    return pixels_like(dialog, kLocationRingBand, [](int r, int g, int b) {
             return std::abs(r - 0x35) < 24 && std::abs(g - 0x84) < 24 && std::abs(b - 0xe4) < 24;
           }) > 200;
  }
  bool location_field_has_text(const std::string& dialog) {
    return pixels_like(dialog, kLocationBand, [](int r, int g, int b) { return r < 90 && g < 90 && b < 90; }) > 40;
  }

  // Types the path into the dialog's location field and confirms it. The field takes keys only once
  // it shows (keys sent before are dropped), so each step waits for what the dialog shows.
  void choose_in_dialog(const std::string& dialog, const std::filesystem::path& path) {
    ASSERT_TRUE(eventually([&] {
      xdotool("key ctrl+l");
      return eventually([&] { return location_field_focused(dialog); }, 5s);
    })) << "das Ortsfeld des Dateidialogs erscheint nicht";
    ASSERT_TRUE(eventually([&] {
      xdotool("key ctrl+a");
      xdotool("type --delay 20 '" + path.string() + "'");
      return eventually([&] { return location_field_has_text(dialog); }, 5s);
    })) << "der getippte Pfad erscheint nicht im Dateidialog";
    // The dialog may take the confirmation only once it has looked the typed path up.
    EXPECT_TRUE(answer_dialog("Return")) << "der Dateidialog schliesst nicht";
  }

  // Sends the key until the dialog has closed: a key that comes while it is busy can get lost.
  bool answer_dialog(const std::string& key) {
    auto sent_at = std::chrono::steady_clock::now() - 1h;
    return eventually(
        [&] {
          if (!dialog_open()) return true;
          if (std::chrono::steady_clock::now() - sent_at < 5s) return false;
          xdotool("key " + key);
          sent_at = std::chrono::steady_clock::now();
          return false;
        },
        120s);
  }

  // A dialog left open by a failed check holds the window thread: it is ended, so the test ends.
  struct DialogCloser {
    SessionFiles& test;
    ~DialogCloser() {
      const std::string open = test.xdotool("search --name '" + std::string(kDialogTitlePattern) + "'");
      if (open.empty()) return;
      const std::string pid = test.xdotool("getwindowpid " + open);
      if (!pid.empty() && std::stoi(pid) > 1) ::kill(std::stoi(pid), SIGTERM);
    }
  };

  std::size_t outgoing_rows() {
    std::size_t count = 0;
    for (const TransferEntry& row : rows()) count += row.incoming ? 0 : 1;
    return count;
  }

  std::vector<TransferEntry> rows() { return shared_->transfers.with([](auto& list) { return list; }); }

  bool arrived(const std::string& name, const std::string& content) {
    return std::filesystem::exists(host_downloads() / name) && content_of(host_downloads() / name) == content;
  }
};

TEST_F(SessionFiles, ThreeDropsSendThreeFilesInDropOrder) {
  run([&] {
    open_session();
    const std::vector<std::pair<std::string, std::string>> files = {
        {"erste.txt", "eins\n"}, {"zweite mit Leerzeichen.txt", "zwei\n"}, {"dritte-\xC3\xA4.txt", "drei\n"}};
    std::vector<std::string> uris;
    for (const auto& [name, content] : files) uris.push_back(file_uri(outgoing(name, content).string()));
    std::string why;
    ASSERT_TRUE(drop_uris(server_->display(), std::stoul(session_), session_origin_.first + 500,
                          session_origin_.second + 400, uris, &why))
        << why;
    for (const auto& [name, content] : files)
      EXPECT_TRUE(eventually([&] { return arrived(name, content); })) << name;
    std::vector<std::string> order;
    for (const TransferEntry& row : rows())
      if (!row.incoming) order.push_back(row.name);
    EXPECT_EQ(order, (std::vector<std::string>{files[0].first, files[1].first, files[2].first}));
    std::string status;
    on_window([&](wl::App& app) { status = app.status_text; });
    EXPECT_EQ(status, "3 Datei(en) werden übertragen");
  });
}

TEST_F(SessionFiles, TheFileDialogSendsTheChosenFileByteExact) {
  run([&] {
    open_painted_session();
    std::string content;
    for (int i = 0; i < 70000; ++i) content.push_back(char(i * 7 + i / 256));
    const auto path = outgoing("gewaehlt.bin", content);
    DialogCloser closer{*this};
    choose_send_entry();
    const std::string chooser = ready_dialog();
    ASSERT_FALSE(chooser.empty());
    EXPECT_FALSE(near_rgb(picture_probe(), kHostRgba)) << "der Dateidialog deckt das Bild nicht";
    choose_in_dialog(chooser, path);
    ASSERT_FALSE(dialog_open());
    EXPECT_TRUE(eventually([&] { return arrived("gewaehlt.bin", content); })) << host_->output();
    on_window([](wl::App&) {});
    EXPECT_EQ(outgoing_rows(), 1u);
    EXPECT_TRUE(eventually([&] { return near_rgb(picture_probe(), kHostRgba); })) << "das Bild kommt nicht wieder";
  });
}

TEST_F(SessionFiles, ACancelledFileDialogSendsNothing) {
  run([&] {
    open_painted_session();
    outgoing("nicht-gewaehlt.bin", "bleibt hier\n");
    DialogCloser closer{*this};
    choose_send_entry();
    const std::string chooser = ready_dialog();
    ASSERT_FALSE(chooser.empty());
    ASSERT_TRUE(answer_dialog("Escape")) << "Escape schliesst den Dateidialog nicht";
    // The window draws again only once the dialog has ended; by then a send would have its row.
    on_window([](wl::App&) {});
    EXPECT_TRUE(eventually([&] { return near_rgb(picture_probe(), kHostRgba); })) << "das Bild kommt nicht wieder";
    EXPECT_EQ(outgoing_rows(), 0u);
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(host_downloads(), ec) || ec) << "beim Host kam etwas an";
    std::string status;
    on_window([&](wl::App& app) { status = app.status_text; });
    EXPECT_EQ(status.find("Datei"), std::string::npos) << status;
  });
}

TEST_F(SessionFiles, AnEndMidTransferKeepsThePartOnTheHostAndEndsTheRow) {
  run([&] {
    open_session();
    relay_.set_forward_rate(256 * 1024);
    const std::string big(16 * 1024 * 1024, 'x');
    const auto path = outgoing("gross.bin", big);
    std::string why;
    ASSERT_TRUE(drop_uris(server_->display(), std::stoul(session_), session_origin_.first + 500,
                          session_origin_.second + 400, {file_uri(path.string())}, &why))
        << why;
    ASSERT_TRUE(eventually([&] {
      std::error_code ec;
      return std::filesystem::file_size(host_downloads() / "gross.bin", ec) > 0 && !ec;
    })) << host_->output();
    ASSERT_TRUE(click(tr("sess.disconnect"), session_origin_));
    EXPECT_TRUE(eventually([&] {
      std::error_code ec;
      const auto size = std::filesystem::file_size(host_downloads() / "gross.bin.unvollstaendig", ec);
      return !ec && size > 0 && size < big.size();
    })) << host_->output();
    EXPECT_FALSE(std::filesystem::exists(host_downloads() / "gross.bin"));
    EXPECT_TRUE(eventually([&] {
      for (const TransferEntry& row : rows())
        if (row.name == "gross.bin" && row.finished && !row.error.empty()) return true;
      return false;
    })) << "die Zeile des Senders endet nicht";
  });
}

}  // namespace
}  // namespace wl::test
