/*
 * Draws the app's screens into a headless frame and judges each by how many shapes it produced.
 * UiDemo fills an App with sample data and turns it into a plan of screens whose closures point
 * back into that App. draw_ui_screens runs the plan in order, because later screens rely on state
 * that earlier prepare steps left behind, and then compares the own-tile pairs by index.
 * TestFolder has to come first, so that TN_CONFIG is set before the App is built.
 */
#include "main/ui_selftest.h"

#include <imgui.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

#include "app/app.h"
#include "app/home_frame.h"
#include "app/meet_demo.h"
#include "app/meeting_start.h"
#include "app/session_ops.h"
#include "app/session_window.h"
#include "meetfenster/gallery.h"
#include "meetfenster/meet_window.h"
#include "meetfenster/room_ui.h"
#include "theme/theme.h"

namespace wl {

namespace {

namespace fs = std::filesystem;

constexpr int kHomeWidth = 1100, kHomeHeight = 720;
constexpr int kMeetWidth = 920, kMeetHeight = 640;
constexpr int kInfoWidth = 560, kInfoHeight = 430;
constexpr int kSelfViewWidth = 260, kSelfViewHeight = 330;

// These are floors and not exact counts, so a screen may gain shapes without failing the run.
constexpr std::size_t kLeastHome = 10;
constexpr std::size_t kLeastPrejoin = 30;
constexpr std::size_t kLeastLobby = 12;
constexpr std::size_t kLeastScene = 40;
constexpr std::size_t kLeastSelfView = 12;

constexpr const char* kFirstDevice = "482913570";
constexpr const char* kFirstPassword = "Xq7pzk";
constexpr const char* kSecondDevice = "731502864";
constexpr const char* kOwnId = "615204938";
constexpr const char* kMeetingTitle = "Wochenbesprechung";

struct HomeRow {
  const char* label;
  Page page;
  SettingsPage settings;
};
constexpr std::array kHomeRows{
    HomeRow{"Start", Page::Start, SettingsPage::General},
    HomeRow{"Geraete", Page::Devices, SettingsPage::General},
    HomeRow{"Einstellungen", Page::Settings, SettingsPage::General},
    HomeRow{"Konto", Page::Settings, SettingsPage::Account},
    HomeRow{"Meet", Page::Meetings, SettingsPage::General},
    HomeRow{"Freunde", Page::Friends, SettingsPage::General},
};

// One device gets a name and a password and the other gets neither, so the screens are drawn with
// both kinds of entry.
void fill_demo_data(App& app) {
  app.book.note_connection(kFirstDevice, kFirstPassword, true);
  app.book.rename(kFirstDevice, "Test-PC");
  app.book.note_connection(kSecondDevice, "", false);
  app.connect_id = kFirstDevice;
  app.selected_partner = kFirstDevice;
  app.shared->own_id.set(kOwnId);
  app.shared->pending_request.set(AccessRequest{"Lena-Laptop", "6881", std::chrono::steady_clock::now()});
  // The meetings tab shows the stored list as it is: no check at the meeting server.
  app.my_meetings_started = true;
}

Meeting demo_meeting() {
  Meeting meeting;
  meeting.id = "314-159-265";
  meeting.titel = kMeetingTitle;
  meeting.passwort = "wb7Kq2Ls";
  return meeting;
}

// The meeting window here lists, opens and joins nothing: no camera, microphone, capture or network.
MeetWindowEngine deviceless_engine() {
  MeetWindowEngine engine;
  engine.spawn_camera = [](const std::optional<std::string>&) -> Result<CameraCapture> {
    return fail("im UI-Selbsttest nicht geoeffnet");
  };
  engine.start_audio = [](const std::optional<std::string>&, const std::optional<std::string>&) -> Result<MeetAudio> {
    return fail("im UI-Selbsttest nicht geoeffnet");
  };
  engine.start_session = [](MeetingSessionInputs) -> Result<MeetController> {
    return fail("im UI-Selbsttest kein Beitritt");
  };
  // A poll has no result to fail with, so the stub only clears the busy flag; left set, the poll
  // would look as if it were still running.
  engine.start_poll = [](AttendeesJob job) { job.busy->store(false); };
  engine.own_id = [] { return std::string(kOwnId); };
  engine.server_base = [] { return std::string(); };
  return engine;
}

void open_demo_meeting(App& app) {
  meeting_listings() = MeetingListings{};  // the device-list worker lists nothing
  app.auto_admit = true;
  start_meeting(app, demo_meeting());
  // Must follow start_meeting, as this dereferences app.meet_window.
  app.meet_window->device_list_slot->set(
      DeviceNameLists{{"Mikrofon (Beispiel)"}, {"Kamera (Beispiel)"}, {"Lautsprecher (Beispiel)"}});
}

// Only the prejoin drawer is filled in, so this screen depends on the meeting window still being
// at its prejoin stage.
void draw_prejoin(App& app) {
  MeetWindowDrawers drawers;
  drawers.prejoin = [](PrejoinState& state, const MeetPicture* own) { return prejoin_page(state, own); };
  meeting_window(*app.meet_window, deviceless_engine(), MeetWindowHooks{}, drawers, app.now());
}

// The own-view window's body as the meeting window shows it: the whole small viewport.
void draw_self_view(const GalleryScene& scene, const RoomPictures& pictures, bool own_tile) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imgui_color(current_theme().bg));
  ImGui::Begin("##meetmini", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  // A fresh copy per frame: whatever the window does to it, the next frame starts again from
  // own_tile.
  bool show_me = own_tile;
  mini_meeting_window(scene.view, pictures, show_me);
  ImGui::End();
  ImGui::PopStyleColor();
}

std::string shapes_line(const std::string& label, std::size_t shapes) {
  return label + ": " + std::to_string(shapes) + " Formen gezeichnet\n";
}

// A throwaway data folder of this run alone; removed with everything in it when the run ends.
class TestFolder {
 public:
  TestFolder() {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error) base = "/tmp";
    // mkdtemp overwrites the six X in place, so the name has to be a writable string.
    std::string name = (base / "tn-uitest-XXXXXX").string();
    if (::mkdtemp(name.data())) made_ = name;
    // Without a folder of its own the run still never reaches the user's data folder.
    ::setenv("TN_CONFIG", made_ ? made_->c_str() : name.c_str(), 1);
  }
  ~TestFolder() {
    // made_ is set only after mkdtemp succeeded, so a folder this run did not create is never
    // deleted.
    if (!made_) return;
    std::error_code error;
    // The error_code overload keeps the destructor from throwing when a file cannot be deleted.
    fs::remove_all(*made_, error);
  }
  // A copy would delete the same folder a second time, and the first deletion would pull it away
  // from the other object.
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

 private:
  std::optional<fs::path> made_;
};

}  // namespace

// Headless frames have no GL: then the pictures are handles of their sizes, never sampled.
struct UiDemo::Pictures {
  RoomPictures room;
  // The numbers mean nothing; only the addresses serve, as two distinct non-null picture handles.
  // They point into this object, so it must stay where it is while room is in use.
  int camera_tag = 0, screen_tag = 0;
  Pictures() {
    if (auto loaded = load_test_pictures()) {
      room = std::move(*loaded);
      return;
    }
    MeetPicture camera{&camera_tag, 640, 360, nullptr};
    room.own_camera = camera;
    // Peers 1 to 6 share one camera handle, and peer 1 also gets a 1920x1080 screen.
    for (std::uint64_t peer = 1; peer <= 6; ++peer) room.cameras[peer] = camera;
    room.screens[1] = MeetPicture{&screen_tag, 1920, 1080, nullptr};
  }
};

UiDemo::UiDemo(gui::HeadlessScreen& screen, SharedHost shared) {
  install_fonts(screen.frame(), true);
  connect_meet_look(screen.frame());
  app_ = std::make_unique<App>(std::move(shared), false, std::nullopt);
  fill_demo_data(*app_);
  pictures_ = std::make_unique<Pictures>();
}

// Defined here because unique_ptr needs the complete App and Pictures types to delete them, and
// the header only declares both.
UiDemo::~UiDemo() = default;

// Builds the list without drawing anything. The closures hold references to the App and the
// pictures, so the plan must not outlive this UiDemo.
UiSelftestPlan UiDemo::plan() {
  App& app = *app_;
  const RoomPictures& pictures = pictures_->room;
  UiSelftestPlan plan;
  auto add = [&plan](UiScreen screen) { plan.screens.push_back(std::move(screen)); };
  for (const HomeRow& row : kHomeRows) {
    add({row.label, kHomeWidth, kHomeHeight, kLeastHome, 1,
         [&app, row] {
           app.page = row.page;
           app.settings_page = row.settings;
         },
         [&app](gui::Frame& frame) {
           incoming_request_window(app, frame);
           draw_home_frame(app, frame);
         }});
  }
  for (const bool full : {false, true}) {
    add({full ? "Sitzung Vollbild" : "Sitzung", kHomeWidth, kHomeHeight, kLeastHome, 2,
         [&app, full] {
           app.shared->viewer_connected = true;
           app.shared->remote_screen.set(ScreenSize{1920, 1080});
           app.fullscreen = full;
         },
         [&app](gui::Frame& frame) { session_view(app, frame); }});
  }
  add({"Meet Beitritt", kMeetWidth, kMeetHeight, kLeastPrejoin, 2,
       [&app] {
         // Takes back what the session screens set, so the meeting opens from an app with no
         // viewer connected and no fullscreen.
         app.shared->viewer_connected = false;
         app.fullscreen = false;
         open_demo_meeting(app);
       },
       [&app](gui::Frame&) { draw_prejoin(app); }});
  add({"Meet Warteschirm", kMeetWidth, kMeetHeight, kLeastLobby, 2, nullptr,
       [](gui::Frame&) { lobby_page(kMeetingTitle, "Gleich gehts los.", ImGui::GetTime()); }});
  // Shared because the closures run after plan() has returned; the small self-view screens further
  // down read the same scenes as the gallery screens.
  auto scenes = std::make_shared<std::vector<GalleryScene>>();
  for (std::size_t i = 0; i < kGallerySceneCount; ++i) scenes->push_back(gallery_scene(i));
  for (std::size_t i = 0; i < kGallerySceneCount; ++i) {
    // Scenes whose name starts with "Info" are drawn at 560x430 in place of 1100x720.
    const bool info = (*scenes)[i].name.starts_with("Info");
    add({"Meet " + (*scenes)[i].name, info ? kInfoWidth : kHomeWidth, info ? kInfoHeight : kHomeHeight, kLeastScene, 1, nullptr,
         [scenes, i, &pictures](gui::Frame&) {
           GalleryScene& scene = (*scenes)[i];
           meeting_room_ui(scene.view, scene.ui, pictures);
         }});
  }
  std::array<OwnTileCheck, 2> checks{};  // drawn for scene 2 first, compared for scene 0 first
  for (const std::size_t scene : {std::size_t{2}, std::size_t{0}}) {
    // Both indexes are taken before the inner loop adds its two screens: with 30 screens so far,
    // with_own is 30 and without_own is 31. The loop must therefore add the true variant first.
    checks[scene == 0 ? 0 : 1] = OwnTileCheck{scene, plan.screens.size(), plan.screens.size() + 1};
    for (const bool own : {true, false}) {
      add({"Meet Bild-im-Bild (Beispiel " + std::to_string(scene) + ", eigen " + (own ? "true" : "false") + ")",
           kSelfViewWidth, kSelfViewHeight, kLeastSelfView, 2, nullptr,
           [scenes, scene, own, &pictures](gui::Frame&) { draw_self_view((*scenes)[scene], pictures, own); }});
    }
  }
  plan.own_tile_checks.assign(checks.begin(), checks.end());
  return plan;
}

bool draw_ui_screens(gui::HeadlessScreen& screen, const UiSelftestPlan& plan, std::FILE* out) {
  // A failure only clears this flag and the loop goes on, so one run prints the count of every
  // screen. counts gets one entry per screen in plan order, which is what the own-tile indexes
  // refer to.
  bool ok = true;
  std::vector<std::size_t> counts;
  for (const UiScreen& s : plan.screens) {
    if (s.prepare) s.prepare();
    std::size_t shapes = 0;
    for (int i = 0; i < s.frames; ++i) shapes = screen.render(s.width, s.height, s.draw);
    counts.push_back(shapes);
    ok = ok && shapes >= s.least;
    std::fputs(shapes_line(s.label, shapes).c_str(), out);
  }
  for (const OwnTileCheck& check : plan.own_tile_checks) {
    // Strictly more is needed: 15 against 15 means the own tile added nothing, and the check
    // fails. at() throws on an index outside the plan.
    if (counts.at(check.with_own) > counts.at(check.without_own)) continue;
    ok = false;
    std::fprintf(out, "FEHLER: eigene Kachel im Bild-im-Bild fehlt (Beispiel %zu)\n", check.scene);
  }
  return ok;
}

int print_ui_verdict(bool ok, std::FILE* out) {
  std::fputs(ok ? "UITEST OK\n" : "UITEST FAIL\n", out);
  std::fflush(out);
  return ok ? 0 : 1;
}

int run_ui_selftest(const SharedHost& shared) {
  bool ok = false;
  {
    TestFolder folder;
    gui::HeadlessScreen screen;
    UiDemo demo(screen, shared);
    ok = draw_ui_screens(screen, demo.plan(), stdout);
  }  // the record and the context go before the folder, and the folder before the verdict
  return print_ui_verdict(ok, stdout);
}

}  // namespace wl
