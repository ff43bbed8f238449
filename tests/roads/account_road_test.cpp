// The address book and the account as a person meets them: after a session B's devices page lists A
// with its name and use count; B signs in on its account page and the account carries A to a third
// device C signed in to the same account; a web service answering 500 or garbage shows why in B's
// window and costs nothing in B's partners.json.
//
// The relay serves the fake web service on its own port, as the real relay host does. What the
// windows show is compared with a twin drawn in this process from the same state (the same book, the
// same texts): the same pixels in the same place show the same name, count or line.
#include <algorithm>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "account/account_sync.h"
#include "partners/book.h"
#include "presence/presence.h"
#include "roads/road_fixture.h"
#include "support/webservice/fake_web_service.h"
#include "support/window_harness.h"
#include "texts/texts.h"
#include "theme/theme.h"

namespace wl::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kUser[] = "strasse";
constexpr char kUserPassword[] = "konto-pw-39";
constexpr char kNameOfA[] = "Werkstatt-A";

std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Book book_of(const Side& side) {
  auto book = parse_book_text(content_of(side.folder / "partners.json"));
  return book ? *book : Book{};
}

std::optional<Partner> entry_of(const Side& side, const std::string& id) {
  const Book book = book_of(side);
  const Partner* found = find_partner(book.entries, id);
  return found ? std::optional<Partner>(*found) : std::nullopt;
}

// What the twin drew: where the named widgets are and their pixels (window coordinates, BGRA).
struct TwinView {
  std::map<std::string, WidgetRect> rects;
  std::map<std::string, std::vector<std::uint8_t>> pixels;
  const WidgetRect& at(const std::string& name) const {
    static const WidgetRect none{};
    auto found = rects.find(name);
    if (found == rects.end()) ADD_FAILURE() << "the twin laid out no " << name;
    return found == rects.end() ? none : found->second;
  }
};

bool same_places(const std::map<std::string, WidgetRect>& a, const std::map<std::string, WidgetRect>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [name, r] : a) {
    auto other = b.find(name);
    if (other == b.end() || other->second.x0 != r.x0 || other->second.y0 != r.y0 || other->second.x1 != r.x1 ||
        other->second.y1 != r.y1)
      return false;
  }
  return true;
}

class AccountRoad : public RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    relay_->serve_web(&web_);
    web_.add_account(kUser, kUserPassword);
  }

  void TearDown() override {
    if (c_.program) {
      c_.program->kill(15);
      c_.program->wait_exit(15s);
      if (HasFailure()) std::fprintf(stderr, "---- %s ----\n%s\n", c_.name.c_str(), c_.program->output().c_str());
    }
    RoadTest::TearDown();
    relay_.reset();  // it hands requests to web_, which goes first otherwise
  }

  // A started again under its own ID with a device name of its own in its data folder.
  void name_a() {
    a_.program->kill(15);
    a_.program->wait_exit(15s);
    std::ofstream(a_.folder / "name.txt") << kNameOfA;
    const std::string id = a_.id;
    ASSERT_TRUE(eventually([&] { return !relay_->online_hosts().contains(id); })) << "A stays online";
    start_side(a_);
    ASSERT_EQ(a_.id, id);
  }

  void start_c() {
    std::string why;
    c_.x = XServer::start({.width = kScreenWidth, .height = kScreenHeight}, &why);
    ASSERT_TRUE(c_.x) << why;
    c_.painter = std::make_unique<XPainter>(c_.x->display());
    ASSERT_TRUE(c_.painter->ok());
    // start_side takes the ID that is neither A's nor B's.
    start_side(c_);
  }

  // The home window of a side drawn in this process at its size, in the state `prepare` gives it;
  // `settled` (on the window thread) tells when that state has come in.
  TwinView twin_view(const Side& side, const std::vector<std::string>& names, const std::function<void(App&)>& prepare,
                     const std::function<bool(App&)>& settled = {}, bool with_dialogs = false) {
    TwinView view;
    WindowHarness twin({.title = "Wendloop Zwilling " + side.name, .width = side.home.width,
                        .height = side.home.height, .screen_width = kScreenWidth, .screen_height = kScreenHeight,
                        .full_update = with_dialogs, .bound = 60s});
    EXPECT_TRUE(twin.ready()) << twin.why();
    if (!twin.ready()) return view;
    auto shared = twin_host_state(side);
    twin.run(shared, [&] {
      twin.move_to(kScreenWidth - 2, kScreenHeight - 2);  // no hover anywhere in the window
      if (settled) EXPECT_TRUE(twin.eventually([&] { return twin.read<bool>(settled); })) << "the twin never settled";
      // A dialog lays itself out unseen in its first frame and moves to its place after: the places
      // count once two readings some frames apart agree.
      std::map<std::string, WidgetRect> before;
      for (int reading = 0; reading < 100; ++reading) {
        view.rects.clear();
        for (const std::string& name : names)
          if (auto r = twin.rect(name)) view.rects[name] = *r;
        if (reading > 0 && same_places(before, view.rects)) break;
        before = view.rects;
        for (int frame = 0; frame < 5; ++frame) twin.on_window([](App&) {});
      }
      for (const auto& [name, r] : view.rects)
        view.pixels[name] = twin.bgra(int(r.x0), int(r.y0), unsigned(std::max(1.0f, r.x1 - r.x0)),
                                      unsigned(std::max(1.0f, r.y1 - r.y0)));
    }, prepare);
    return view;
  }

  // The side's window shows what the twin shows at the widget.
  bool shows_as_twin(const Side& side, const TwinView& view, const std::string& name) {
    auto expected = view.pixels.find(name);
    if (expected == view.pixels.end()) return false;
    return eventually([&] { return side.pixels(view.at(name)) == expected->second; });
  }

  // The program started a second time on a side's machine with these arguments, as a person's
  // click on a link starts it; it hands the link to the running window and ends.
  void start_again(const Side& side, const std::string& argument) {
    auto env = common_;
    for (const char* name : {"TN_CONFIG", "HOME", "USERPROFILE", "ProgramData"}) env[name] = side.folder.string();
    env["TN_REGISTRY_DIR"] = (side.folder / "registry").string();
    env["TN_MACHINE_ID_FILE"] = (side.folder / "machine_id").string();
    env["DISPLAY"] = side.x->display();
    ChildProcess second({WENDLOOP_BINARY, argument}, env);
    EXPECT_TRUE(second.wait_exit(60s)) << "the second start did not end:\n" << second.output();
  }

  // The devices page of a side with its book as on disk, the device selected when given.
  TwinView devices_twin(const Side& side, const std::string& device, bool selected) {
    const Book book = book_of(side);
    std::vector<std::string> names = {"nav:nav.devices", "row:" + device};
    if (selected) names.push_back("value:" + std::string(tr("dev.stats")));
    return twin_view(side, names, [&](App& app) {
      app.book = book;
      app.page = Page::Devices;
      if (selected) app.selected_partner = device;
    }, [device](App& app) {
      auto presence = presence_of(*app.presence, device);
      return presence && presence->online && presence->name == kNameOfA;
    });
  }

  // Signs in on the side's account page as a person does: user name and password typed, "Anmelden".
  void sign_in(Side& side) {
    const TwinView form = twin_view(side, {"nav:nav.settings", "nav:set.account", "account.user",
                                           "account.password", tr("acc.login")},
                                    [](App& app) {
                                      app.page = Page::Settings;
                                      app.settings_page = SettingsPage::Account;
                                    });
    side.click(form.at("nav:nav.settings"));
    side.click(form.at("nav:set.account"));
    side.click(form.at("account.user"));
    side.type(kUser);
    side.click(form.at("account.password"));
    side.type(kUserPassword);
    side.click(form.at(tr("acc.login")));
  }

  // The signed-in account page with this status line, as the twin draws it.
  TwinView account_twin(const Side& side, const std::string& status) {
    return twin_view(side, {tr("acc.sync_now"), "account.status"}, [status](App& app) {
      app.page = Page::Settings;
      app.settings_page = SettingsPage::Account;
      app.account = Session{kUser, "twin", 0};
      app.account_status = status;
    });
  }

  // A click on a button the pointer may rest on already: xdotool's synchronous move waits long
  // for a motion that never comes when the pointer is there.
  void click_again(const Side& side, const WidgetRect& rect) {
    side.xdotool("mousemove 1590 990");
    side.click(rect);
  }

  void session_from_b_to_a() {
    connect_from_home(format_id(a_.id), a_.password);
    std::optional<unsigned long> session = wait_for_session_window();
    ASSERT_TRUE(session) << "B shows no session window with A's screen";
    click_disconnect(*session);
    ASSERT_TRUE(eventually([&] { return !b_.window_named(session_title()).has_value(); })) << "B's session stays";
    ASSERT_TRUE(eventually([&] { return entry_of(b_, a_.id).has_value(); })) << "B's book has no A";
  }

  // The line a sync answered so shows: the same answer scripted for a sync from this process first.
  std::string failure_text(const WebReply& reply) {
    web_.script(web_.path("/account/data"), reply);
    auto synced = sync_devices(relay_->url(), web_.issue_token(kUser), {});
    EXPECT_FALSE(synced) << "a sync so answered went through";
    return synced ? std::string() : synced.error().text;
  }

  FakeWebService web_;
  Side c_{.name = "Rechner-C", .password = "strasse-c-pw"};
};

TEST_F(AccountRoad, AfterASessionBsDevicesShowAAndTheAccountCarriesItToC) {
  name_a();
  if (HasFatalFailure()) return;
  session_from_b_to_a();
  if (HasFatalFailure()) return;
  const std::optional<Partner> a_in_b = entry_of(b_, a_.id);
  ASSERT_TRUE(a_in_b);
  EXPECT_EQ(a_in_b->count, 1u);
  // The book keeps no name of its own for A: the list shows the name A is online under.
  EXPECT_EQ(relay_->online_hosts()[a_.id], kNameOfA);

  // B's devices page: A's row with its name; selected, its use count.
  const TwinView devices = devices_twin(b_, a_.id, true);
  b_.click(devices.at("nav:nav.devices"));
  b_.click(devices.at("row:" + a_.id));
  b_.xdotool("mousemove 1590 990");
  EXPECT_TRUE(shows_as_twin(b_, devices, "row:" + a_.id)) << "B's list does not show A by its name";
  EXPECT_TRUE(shows_as_twin(b_, devices, "value:" + std::string(tr("dev.stats")))) << "B shows not A's use count";
  b_.save_screen("devices");

  // B signs in; its first sync puts A on the account.
  sign_in(b_);
  EXPECT_TRUE(eventually([&] { return web_.devices_json(kUser).find(a_.id) != std::string::npos; }))
      << "B's sync never brought A to the account";
  // The sync after the sign-in found the account holding what B has.
  EXPECT_TRUE(shows_as_twin(b_, account_twin(b_, tr("acc.uptodate")), "account.status"))
      << "B's account page does not say the list is up to date";
  b_.save_screen("account");

  // C, signed in to the same account, finds A in its list.
  start_c();
  if (HasFatalFailure()) return;
  sign_in(c_);
  ASSERT_TRUE(eventually([&] { return entry_of(c_, a_.id).has_value(); })) << "C's book never got A";
  const TwinView c_devices = devices_twin(c_, a_.id, false);
  c_.click(c_devices.at("nav:nav.devices"));
  c_.xdotool("mousemove 1590 990");
  EXPECT_TRUE(shows_as_twin(c_, c_devices, "row:" + a_.id)) << "C's list does not show A by its name";
  c_.save_screen("devices");
}

TEST_F(AccountRoad, AServiceAnswering500OrGarbageShowsWhyInBsWindowAndKeepsItsBook) {
  session_from_b_to_a();
  if (HasFatalFailure()) return;
  sign_in(b_);
  ASSERT_TRUE(eventually([&] { return web_.devices_json(kUser).find(a_.id) != std::string::npos; }))
      << "B's sync never brought A to the account";
  const TwinView up_to_date = account_twin(b_, tr("acc.uptodate"));
  ASSERT_TRUE(shows_as_twin(b_, up_to_date, "account.status")) << "B's account page does not say it is up to date";
  const std::string book_before = content_of(b_.folder / "partners.json");

  const struct {
    const char* what;
    WebReply reply;
  } answers[] = {
      {"500", WebReply::json(500, R"({"error":"intern"})")},
      {"HTML instead of JSON", WebReply{200, "<html><body>Wartung</body></html>", {{"content-type", "text/html"}}}},
      {"a device list of the wrong shape", WebReply::json(200, R"({"rev":3,"devices":[{"id":7,"name":null}]})")},
      {"a cut-off body", WebReply::json(200, R"({"rev":3,"devices":[{"id":")")},
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.what);
    const std::string line = failure_text(answer.reply);
    ASSERT_FALSE(line.empty());
    const TwinView failed = account_twin(b_, line);
    web_.script(web_.path("/account/data"), answer.reply);
    click_again(b_, up_to_date.at(tr("acc.sync_now")));
    EXPECT_TRUE(shows_as_twin(b_, failed, "account.status")) << "B's window does not show \"" << line << "\"";
    b_.save_screen(std::string("failed-") + answer.what);
    EXPECT_EQ(content_of(b_.folder / "partners.json"), book_before) << "the failed sync changed B's book";
    // The next good sync finds it all in place.
    click_again(b_, up_to_date.at(tr("acc.sync_now")));
    EXPECT_TRUE(shows_as_twin(b_, up_to_date, "account.status")) << "B does not recover from \"" << line << "\"";
  }
  EXPECT_EQ(content_of(b_.folder / "partners.json"), book_before);
  EXPECT_TRUE(entry_of(b_, a_.id).has_value());
}

TEST_F(AccountRoad, ASetupLinkMadeOnBIsClaimedOnCAndBringsCIntoBsBook) {
  sign_in(b_);
  ASSERT_TRUE(eventually([&] { return web_.revision(kUser) > 0 || !web_.requests_to(web_.path("/account/data")).empty(); }))
      << "B never synced";
  // B's setup page: a link made with the password it suggests, copied to B's clipboard.
  const TwinView deploy = twin_view(b_, {"nav:set.deploy", tr("dep.make")}, [](App& app) {
    app.page = Page::Settings;
    app.settings_page = SettingsPage::Deploy;
    app.account = Session{kUser, "twin", 0};
  });
  click_again(b_, deploy.at("nav:set.deploy"));
  click_again(b_, deploy.at(tr("dep.make")));
  std::string link;
  ASSERT_TRUE(eventually([&] { return (link = b_.clipboard()).starts_with("wendloop://setup/"); })) << b_.clipboard();
  b_.save_screen("link");

  // C, a new machine without an account, opens the link; its window asks for a name.
  common_["TN_ELEVATOR"] = "true";  // the installation the claim starts stays out of this machine
  start_c();
  if (HasFatalFailure()) return;
  const std::string code = link.substr(std::string("wendloop://setup/").size());
  const TwinView dialog = twin_view(c_, {"setup-name", tr("setup.ok")}, [code](App& app) {
    SetupClaim claim;
    claim.code = code;
    app.setup_claim = std::move(claim);
  }, {}, true);
  // C's home window shows its copy button beside its ID only while it has one.
  const WidgetRect copy_id = learn_layout(c_).at("copy-id");
  ASSERT_FALSE(blank(c_.pixels(copy_id))) << "C shows no ID before the link";
  start_again(c_, link);
  // The second start registers under C's identity before it finds the window running, which puts
  // C's window off the relay ("replaced"); it watches a minute for a service that took over, then
  // registers again. Without an ID it could claim nothing.
  ASSERT_TRUE(eventually([&] { return blank(c_.pixels(copy_id)); }, 30s)) << "C's window kept its ID";
  ASSERT_TRUE(eventually([&] { return !blank(c_.pixels(copy_id)); }, 150s)) << "C's window never came back";
  ASSERT_TRUE(eventually([&] { return !blank(c_.pixels(dialog.at("setup-name"))); })) << "C shows no setup dialog";
  c_.save_screen("setup");
  c_.click(dialog.at("setup-name"));
  c_.xdotool("key --delay 40 ctrl+a BackSpace");
  c_.type("Kasse-C");
  click_again(c_, dialog.at(tr("setup.ok")));
  EXPECT_TRUE(eventually([&] { return content_of(c_.folder / "name.txt") == "Kasse-C"; })) << "C kept no name";
  const auto made = web_.requests_to(web_.path("/setup/create"));
  ASSERT_EQ(made.size(), 1u);
  const std::string password_from_b = nlohmann::json::parse(made[0].body).value("password", std::string());
  ASSERT_FALSE(password_from_b.empty());
  EXPECT_TRUE(eventually([&] {
    const std::string password = content_of(c_.folder / "password.txt");
    return password.starts_with(password_from_b) && password.find_first_not_of("\r\n", password_from_b.size()) == std::string::npos;
  })) << "C did not take the password B made: " << content_of(c_.folder / "password.txt");
  c_.save_screen("claimed");

  // B's setup page sees C claimed; its quiet sync brings C into B's book.
  EXPECT_TRUE(eventually([&] { return entry_of(b_, c_.id).has_value(); })) << "C never came into B's book";
  b_.save_screen("arrived");
}

}  // namespace
}  // namespace wl::test
