// Files from the session window as a person sends them: by real XDND drops onto the session window,
// and a session ended while a file is on its way.
// A real headless host of the program is the partner; what it stored is read back.
#include <sys/stat.h>

#include "app/session_window.h"
#include "support/xserver/xdnd_source.h"
#include "texts/texts.h"
#include "window_fixture.h"

namespace wl::test {
namespace {

constexpr char kHostPassword[] = "dateien-host-pw";

std::string content_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SessionFiles : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    if (IsSkipped()) return;
    set_ui_language_from("de");
    host_ = start_program("host", {"--headless"}, {{"TN_PASSWORD", kHostPassword}});
    auto id = host_->wait_for_line(std::regex(R"(^ID (\d{9,10}) \| )"), 60s);
    ASSERT_TRUE(id) << host_->output();
    host_id_ = (*id)[1];
    std::filesystem::create_directories(root_ / "outgoing");
  }

  std::filesystem::path host_downloads() const { return root_ / "host" / "Downloads" / "Wendloop"; }

  std::filesystem::path outgoing(const std::string& name, const std::string& content) {
    auto path = root_ / "outgoing" / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Connects from the window and waits for the session window with the host's picture.
  void open_session() {
    on_window([&](wl::App& app) {
      app.connect_id = host_id_;
      app.connect_password = kHostPassword;
      app.connect();
    });
    const std::string title = session_window_title(host_id_);
    ASSERT_TRUE(eventually([&] {
      session_ = xdotool("search --name '^" + title + "$'");
      return !session_.empty() && shared_->file_sender.get() != nullptr;
    })) << host_->output();
    session_origin_ = window_origin(session_);
  }

  std::vector<TransferEntry> rows() { return shared_->transfers.with([](auto& list) { return list; }); }

  bool arrived(const std::string& name, const std::string& content) {
    return std::filesystem::exists(host_downloads() / name) && content_of(host_downloads() / name) == content;
  }

  std::unique_ptr<ChildProcess> host_;
  std::string host_id_, session_;
  std::pair<int, int> session_origin_;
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
