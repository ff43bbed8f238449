// The access page's fixed-password card on a real App record: the add row's checks, editing a revealed
// password and what reaches the file.
#include <gtest/gtest.h>

#include <fstream>

#include "app/app_test_support.h"
#include "pages/fixed_passwords_card.h"
#include "texts/texts.h"

namespace wl {
namespace {

class FixedPasswordsCard : public testing::Test, protected test::AppFixtureBase {
 protected:
  FixedPasswordsCard() { app_ = make_app(); }

  bool add(const std::string& password, const std::string& label = "") {
    app_->new_fixed_password = password;
    app_->new_fixed_label = label;
    bool added = submit_fixed_password(*app_);
    if (added) save_fixed_passwords_noting(*app_);
    return added;
  }
  std::vector<std::string> stored() {
    std::vector<std::string> out;
    for (const auto& entry : load_fixed_passwords()) out.push_back(entry.pw);
    return out;
  }
  // Types into the revealed field and applies it as the card does.
  bool edit_revealed(const std::string& text) {
    app_->shown_fixed_edit = text;
    bool changed = apply_revealed_password(*app_);
    if (changed) save_fixed_passwords_noting(*app_);
    return changed;
  }

  std::unique_ptr<App> app_;
};

TEST_F(FixedPasswordsCard, AddRowChecksInOrder) {
  set_language(Language::German);
  EXPECT_FALSE(add("  abcde  "));
  EXPECT_EQ(app_->status_text, "Mindestens 6 Zeichen.");
  EXPECT_EQ(app_->new_fixed_password, "  abcde  ");  // a refusal keeps the inputs
  app_->status_text = "vorher";
  EXPECT_TRUE(add(" \xE2\x80\x83" "erstes1 "));  // trimmed of Unicode white space (EM SPACE too)
  EXPECT_EQ(app_->status_text, "vorher");                // a success leaves the notice alone
  EXPECT_EQ(app_->new_fixed_password, "");
  EXPECT_EQ(app_->fixed_passwords.back().pw, "erstes1");
  EXPECT_EQ(app_->fixed_passwords.back().label, "#1");
  EXPECT_FALSE(add("erstes1"));
  EXPECT_EQ(app_->status_text, "Das Passwort steht schon in der Liste.");
  EXPECT_TRUE(add("ERSTES1", "  Handy "));  // letter case differs: another password
  EXPECT_EQ(app_->fixed_passwords.back().label, "Handy");
  EXPECT_TRUE(add("drittes3"));
  EXPECT_TRUE(add("viertes4", " "));
  EXPECT_EQ(app_->fixed_passwords.back().label, "#4");
  for (int i = 5; i <= 10; ++i) EXPECT_TRUE(add("nummer-" + std::to_string(i)));
  EXPECT_FALSE(add("elftes11"));
  EXPECT_EQ(app_->status_text, "Mehr als 10 feste Passwörter sind nicht sinnvoll.");
  EXPECT_FALSE(add("kurz"));  // too short is checked before the room
  EXPECT_EQ(app_->status_text, "Mindestens 6 Zeichen.");
  EXPECT_FALSE(add("erstes1"));  // no room is checked before a duplicate
  EXPECT_EQ(app_->status_text, "Mehr als 10 feste Passwörter sind nicht sinnvoll.");
  EXPECT_EQ(stored().size(), 10u);
  EXPECT_EQ(stored()[1], "ERSTES1");
}

// An edit of the revealed password counts only once it passes the add row's checks.
TEST_F(FixedPasswordsCard, RevealedEditTakesEffectOnlyOnceItPasses) {
  set_language(Language::German);
  ASSERT_TRUE(add("erstes1"));
  ASSERT_TRUE(add("zweites2"));
  toggle_revealed_password(*app_, 0);
  EXPECT_EQ(app_->shown_fixed_edit, "erstes1");
  struct Step {
    std::string typed;
    std::string notice;  // empty: accepted
    std::string first;   // the first entry's password afterwards, in memory and in the file
  };
  const Step steps[] = {
      {"e", "Mindestens 6 Zeichen.", "erstes1"},
      {"", "Mindestens 6 Zeichen.", "erstes1"},   // emptied: kept, not dropped from the file
      {"zweites2", "Das Passwort steht schon in der Liste.", "erstes1"},
      {"neues-1", "", "neues-1"},
      {" neues-1  ", "", "neues-1"},  // trimmed like the add row
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.typed);
    app_->status_text.clear();
    edit_revealed(step.typed);
    EXPECT_EQ(app_->status_text, step.notice);
    EXPECT_EQ(app_->fixed_passwords[0].pw, step.first);
    EXPECT_EQ(stored(), (std::vector<std::string>{step.first, "zweites2"}));
  }
}

TEST_F(FixedPasswordsCard, OneRevealedRowAtMostAndAnyDeleteHides) {
  for (std::string pw : {"erstes1", "zweites2", "drittes3"}) ASSERT_TRUE(add(pw));
  toggle_revealed_password(*app_, 0);
  toggle_revealed_password(*app_, 2);
  EXPECT_EQ(app_->shown_fixed_password, 2u);
  EXPECT_EQ(app_->shown_fixed_edit, "drittes3");
  toggle_revealed_password(*app_, 2);
  EXPECT_FALSE(app_->shown_fixed_password);
  toggle_revealed_password(*app_, 2);
  delete_fixed_password(*app_, 0);  // another row than the revealed one
  EXPECT_FALSE(app_->shown_fixed_password);
  EXPECT_EQ(app_->shown_fixed_edit, "");
  save_fixed_passwords_noting(*app_);
  EXPECT_EQ(stored(), (std::vector<std::string>{"zweites2", "drittes3"}));
}

TEST_F(FixedPasswordsCard, SaveFailureBecomesTheNotice) {
  ASSERT_TRUE(add("erstes1"));
  folders.env.set("TN_CONFIG", (config / "datei").string());
  std::ofstream(config / "datei") << "x";
  ASSERT_TRUE(add("zweites2"));
  EXPECT_FALSE(app_->status_text.empty());
  EXPECT_EQ(app_->fixed_passwords.size(), 2u);  // the list keeps the change
}

}  // namespace
}  // namespace wl
