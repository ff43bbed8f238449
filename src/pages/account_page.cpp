/*
 * Draws the account card and carries out what its buttons ask for. Each frame account_page looks
 * at app.account and draws either the sign-in form or the signed-in view. Signing in hands the
 * typed texts to a login job together with account_result and account_busy, while signing out
 * works on local state alone. Both actions report through account_status.
 */
#include "pages/account_page.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include "account/account_sync.h"
#include "app/app.h"
#include "app/icons.h"
#include "app/widgets.h"
#include "base/unicode_text.h"
#include "datafiles/device_name.h"
#include "freunde/friends_state.h"
#include "pages/card_text.h"
#include "texts/texts.h"

namespace wl {
namespace {

constexpr float kFieldWidth = 240.0f;

void signed_out_form(App& app, Rgba muted) {
  card_text_wrapped(12.0f, muted, tr("acc.why"));
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  small_label(tr("acc.user"));
  ImGui::SetNextItemWidth(kFieldWidth);
  ImGui::InputText("##account_user", &app.account_user);
  note_widget("account.user");
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  small_label(tr("acc.pass"));
  ImGui::SetNextItemWidth(kFieldWidth);
  // With EnterReturnsTrue the call returns true only when Enter is pressed, not on each edit.
  bool entered = ImGui::InputText("##account_password", &app.account_password,
                                  ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
  note_widget("account.password");
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  bool clicked = primary_button(tr("acc.login"), true);
  // Field and button have both been drawn by now, so the short-circuit skips no widget.
  if (entered || clicked) start_sign_in(app);
}

void signed_in_view(App& app, const Session& session, Rgba accent, Rgba muted) {
  icon("user", 16.0f, accent);
  ImGui::SameLine(0.0f, 4.0f);
  sized_label(session.user, 15.0f, current_theme().text);
  ImGui::Dummy(ImVec2(0.0f, 2.0f));
  sized_label(std::string(tr("acc.last_sync")) + ": " + last_sync_text(session, app.unix_millis()), 12.0f, muted);
  ImGui::Dummy(ImVec2(0.0f, 10.0f));
  // The button is disabled while account_busy is set, so no second sync starts from here during a
  // running job.
  if (primary_button(tr("acc.sync_now"), !app.account_busy->load())) app.start_account_sync(true);
  ImGui::SameLine();
  if (secondary_button(tr("acc.logout"))) sign_out(app);
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  sized_label(tr_fmt("acc.count", std::to_string(live_entry_count(app.book))), 12.0f, muted);
}

}  // namespace

void account_page(App& app, Rgba accent, Rgba muted) {
  if (app.account) {
    Session session = *app.account;  // a click below may drop it
    signed_in_view(app, session, accent, muted);
  } else {
    signed_out_form(app, muted);
  }
}

bool start_sign_in(App& app) {
  std::string user(trim_white_space(app.account_user));
  // Empties the field before the check below, so a refused attempt also loses its password, while
  // the user name stays in its field.
  std::string password = std::exchange(app.account_password, std::string());
  // Only the name was trimmed; a name of nothing but spaces is refused, but spaces in a password
  // count.
  if (user.empty() || password.empty()) {
    app.account_status = tr("acc.need_both");
    return false;
  }
  app.account_status = tr("acc.logging_in");
  return start_login(LoginJob{app.shared->relay_url, std::move(user), std::move(password), app.account_result,
                              app.account_busy});
}

void sign_out(App& app) {
  delete_session();
  // With the session gone, the next account_page call draws the sign-in form.
  app.account.reset();
  app.account_status = tr("acc.logged_out");
}

// Counts what sorted_partners keeps, so the number shown follows the same filter as that list.
std::size_t live_entry_count(const Book& book) { return sorted_partners(book.entries).size(); }

std::string last_sync_text(const Session& session, std::int64_t now_ms) {
  // Zero stands for never synced. Other values are seconds and are widened to 64 bits before the
  // multiplication: 1700 becomes 1,700,000 ms.
  if (session.synced == 0) return tr("acc.never");
  return relative_time_text(static_cast<std::int64_t>(session.synced) * 1000, now_ms);
}

AccountScope account_scope(bool relay_reached, bool has_account) {
  // Tested first, because without the relay the account makes no difference to the note; the
  // accent is set only when the relay was reached and an account exists.
  if (!relay_reached) return {"Relay nicht erreicht", false};
  if (has_account) return {"mit Konto – auf allen Geräten", true};
  return {"ohne Konto – nur dieses Gerät", false};
}

void account_scope_note(const FriendsState& friends, Rgba accent, Rgba muted) {
  AccountScope scope = account_scope(friends.relay_reached(), friends.has_account());
  sized_label(scope.text, 11.0f, scope.accent ? accent : muted);
}

}  // namespace wl
