// A device that arrives through a setup link reaches the address book: the inbox announces it once and
// one account sync against the loopback web service brings it in.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/app_test_support.h"
#include "app/settings_frame.h"
#include "support/webservice/fake_web_service.h"
#include "texts/texts.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

class SetupArrival : public ::testing::Test, protected test::AppFixtureBase {
 protected:
  void SetUp() override {
    folders.env.set("TN_ALLOW_INSECURE_RELAY", "1");
    set_ui_language_from("de");
    web.add_account("anna", "geheim");
    shared->relay_url = web.relay_url();
    app = make_app();
    app->account = Session{"anna", web.issue_token("anna"), 0};
  }
  std::size_t syncs() const { return web.requests_to(web.path("/account/data")).size(); }
  void inbox(std::vector<SetupClaimed> claimed) {
    apply_setup_outcome(*app, SetupOutcome{SetupOutcome::Inbox{{}, std::move(claimed)}});
  }

  test::FakeWebService web;
  std::unique_ptr<App> app;
};

TEST_F(SetupArrival, NewDeviceIsAnnouncedOnceAndOneSyncBringsItIn) {
  inbox({{"400000001", "Alt", "", 1}});
  EXPECT_FALSE(app->account_busy->load());  // a started sync holds the flag from its start
  EXPECT_EQ(syncs(), 0u);
  EXPECT_TRUE(app->status_text.empty());

  // The new machine put itself into the account's list when it was set up.
  web.add_devices("anna", R"([{"id":"400000002","name":"Keller","group":"","note":"","favorite":false,"last":5,)"
                          R"("count":0,"seconds":0,"at":5,"deleted":false}])");
  inbox({{"400000001", "Alt", "", 1}, {"400000002", "Keller", "", 2}});
  EXPECT_EQ(app->status_text, "Keller ist eingerichtet und liegt im Adressbuch.");
  const std::string data_path = web.path("/account/data");
  ASSERT_TRUE(web.wait_for(
      [&](const std::vector<test::WebRequest>& seen) {
        return std::any_of(seen.begin(), seen.end(), [&](const test::WebRequest& r) { return r.path == data_path; });
      },
      30s));
  for (int i = 0; i < 1500 && !find_partner(app->book.entries, "400000002"); ++i) {
    app->poll_account();
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(find_partner(app->book.entries, "400000002"));
  EXPECT_EQ(find_partner(app->book.entries, "400000002")->name, "Keller");
  EXPECT_EQ(app->account_status, tr("acc.updated"));
  // The same inbox again announces nothing and asks nothing.
  app->status_text.clear();
  inbox({{"400000001", "Alt", "", 1}, {"400000002", "Keller", "", 2}});
  EXPECT_TRUE(app->status_text.empty());
  EXPECT_FALSE(app->account_busy->load());
  EXPECT_EQ(syncs(), 1u);
}

}  // namespace
}  // namespace wl
