// Files from the session window as a person sends them: by real XDND drops onto the session window,
// and a session ended while a file is on its way.
// A real headless host of the program is the partner; what it stored is read back.
#include <sys/stat.h>

#include "support/xserver/xdnd_source.h"
#include "texts/texts.h"
#include "window_fixture.h"

namespace wl::test {
namespace {

constexpr char kHostPassword[] = "dateien-host-pw";
constexpr char kDialogTitlePattern[] = "^Datei\\(en\\) an die Gegenstelle senden$";  // for xdotool search --name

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
    start_host(kHostPassword);
    std::filesystem::create_directories(root_ / "outgoing");
  }

  std::filesystem::path host_downloads() const { return root_ / "host" / "Downloads" / "Wendloop"; }

  std::filesystem::path outgoing(const std::string& name, const std::string& content) {
    auto path = root_ / "outgoing" / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Opens the toolbar's files menu and picks its send entry; the window thread then waits for the dialog.
  void choose_send_entry() {
    ASSERT_TRUE(click(tr("sess.files"), session_origin_));
    ASSERT_TRUE(click(tr("sess.send_file"), session_origin_)) << "der Eintrag zum Senden erscheint nicht";
  }

  // The file dialog as a person answers it: its window found by title, then keys typed into it.
  std::string dialog() {
    std::string found;
    EXPECT_TRUE(eventually([&] {
      found = xdotool("search --onlyvisible --name '" + std::string(kDialogTitlePattern) + "'");
      return !found.empty();
    })) << "der Dateidialog erscheint nicht";
    return found;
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

TEST_F(SessionFiles, TheFileDialogSendsTheChosenFileAndItsCancelSendsNothing) {
  run([&] {
    open_session();
    std::string content;
    for (int i = 0; i < 70000; ++i) content.push_back(char(i * 7 + i / 256));
    const auto path = outgoing("gewaehlt.bin", content);
    choose_send_entry();
    const std::string chooser = dialog();
    ASSERT_FALSE(chooser.empty());
    // Keys reach the dialog through the focus (it ignores sent events); ctrl+l opens its location field.
    xdotool("windowfocus --sync " + chooser);
    xdotool("key ctrl+l");
    xdotool("type --delay 20 '" + path.string() + "'");
    xdotool("key Return");
    EXPECT_TRUE(eventually([&] { return arrived("gewaehlt.bin", content); })) << host_->output();

    choose_send_entry();
    const std::string second = dialog();
    ASSERT_FALSE(second.empty());
    xdotool("windowfocus --sync " + second);
    xdotool("key Escape");
    EXPECT_TRUE(eventually([&] { return xdotool("search --name '" + std::string(kDialogTitlePattern) + "'").empty(); }));
    // The window draws again only once the dialog has ended; by then a send would have its row.
    on_window([](wl::App&) {});
    std::size_t outgoing_rows = 0;
    for (const TransferEntry& row : rows()) outgoing_rows += row.incoming ? 0 : 1;
    EXPECT_EQ(outgoing_rows, 1u);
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
