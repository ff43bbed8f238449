// The viewer's input, clipboard text and a file travelling through a real session over the loopback relay
// to a host with a (virtual) screen.
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "base/files.h"
#include "input/x_test_display.h"
#include "session/session_fixture.h"
#include "support/xserver/x_server.h"
#include "wire/wire_message.h"

namespace wl::test {
namespace {

using namespace std::chrono_literals;

// The X server outlives each test's host: the host's session threads end a little after the session.
class InputSession : public RemoteSession {
 protected:
  // A failed start leaves server_ null and its reason in why_, which SetUp turns into a skip.
  // release() gives up ownership, so TearDownTestSuite has to delete the server.
  static void SetUpTestSuite() { server_ = XServer::start({.width = 640, .height = 480}, &why_).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "kein X-Server fuer den Test: " << why_;
    if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip fehlt";
    server_->use_for_process();
    window_ = std::make_unique<RecordingWindow>(server_->display());
    ASSERT_TRUE(window_->ok());
    host->download_folder.set(folders_.root / "host-downloads");
    env_.set("TN_NOP2P", "");
  }
  // The window goes last, so it still exists while the base class teardown runs.
  void TearDown() override {
    RemoteSession::TearDown();
    window_.reset();
  }

  // Searches the whole list it is handed, so an event recorded before the call counts too, and
  // order is not checked. Key events are expected with button 0, button events with keysym 0.
  bool saw(int type, unsigned long keysym, unsigned button = 0) {
    return window_->wait_until([&](const std::vector<SeenEvent>& events) {
      for (const SeenEvent& e : events) {
        if (e.type == type && e.keysym == keysym && e.button == button) return true;
      }
      return false;
    }, 20s);
  }
  // What the window saw so far, for a failure message: "type/keysym/button" each.
  std::string seen_events() {
    std::string text;
    for (const SeenEvent& e : window_->events()) {
      text += std::to_string(e.type) + "/" + std::to_string(e.keysym) + "/" + std::to_string(e.button) + " ";
    }
    return text.empty() ? "(nichts)" : text;
  }
  std::string host_clipboard() { return xclip_read(server_->display()); }
  void send(WireMessage message) { viewer->send_to_session(std::move(message)); }

  static inline XServer* server_ = nullptr;
  static inline std::string why_;
  std::unique_ptr<RecordingWindow> window_;
};

TEST_F(InputSession, InputClipboardAndFilesReachTheHostAndHeldInputIsReleasedAtTheEnd) {
  start_host();
  auto session = connect("sitzung-pw");
  ASSERT_TRUE(eventually([&] { return viewer->viewer_connected.load(); })) << viewer->viewer_status.get();

  send(wire::MouseAbsolute{5000, 5000});
  // Key and button go down and are not let go by the test, so the releases checked after the stop
  // must come from the end of the session. Raw key 0x41 arrives as the unshifted XK_a, wire button
  // 0 as X button 1.
  send(wire::RawKey{0x41, false, true});
  send(wire::MouseButton{0, true});
  ASSERT_TRUE(saw(KeyPress, XK_a)) << seen_events() << "\n" << host->session_status.get();
  ASSERT_TRUE(saw(ButtonPress, 0, 1)) << seen_events();

  send(wire::ClipboardText{"über das Relay"});
  EXPECT_TRUE(eventually([&] { return host_clipboard() == "über das Relay"; }, 20s)) << host_clipboard();

  const std::uint32_t whole = 0x8000'0001u, partial = 0x8000'0002u;
  // The parent step in the name must not lead out of the download folder: the five bytes are
  // looked for directly in it, as gruss.txt.
  send(wire::FileStart{whole, 5, "../gruss.txt"});
  send(wire::FileData{whole, 0, Bytes{'h', 'a', 'l', 'l', 'o'}});
  send(wire::FileEnd{whole, true, ""});
  // Ten of 100 announced bytes and no FileEnd, so this transfer is still open when the session
  // stops.
  send(wire::FileStart{partial, 100, "halb.bin"});
  send(wire::FileData{partial, 0, Bytes(10, 'x')});
  const auto folder = folders_.root / "host-downloads";
  // The ten bytes must have been counted before the stop, or the checks on the unfinished file
  // would depend on timing.
  ASSERT_TRUE(eventually([&] {
    auto rows = host->host_transfers.get();
    return rows.size() == 2 && rows[0].finished && rows[1].done == 10;
  }, 20s));
  EXPECT_EQ(read_file(folder / "gruss.txt").value_or(""), "hallo");

  viewer_stop->stop();
  ASSERT_TRUE(finished(session));
  EXPECT_TRUE(saw(KeyRelease, XK_a));
  EXPECT_TRUE(saw(ButtonRelease, 0, 1));
  // What arrived is left under a marked name and not under the announced one, so a cut-off file
  // cannot be mistaken for a complete one.
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(folder / "halb.bin.unvollstaendig"); }, 20s));
  EXPECT_FALSE(std::filesystem::exists(folder / "halb.bin"));
  EXPECT_EQ(host->host_transfers.get().at(1).error, "Sitzung beendet");
  EXPECT_TRUE(eventually([&] { return session_line() == "Keine aktive Sitzung"; })) << session_line();
}

}  // namespace
}  // namespace wl::test
