/*
 * Draws the home window's modal dialogs and turns their answers into changes of the app's state. A
 * step leaves at once when its state is not set; otherwise it opens the window, lets a content
 * function fill an answer, closes the window and only then acts. The setup claim spans several
 * frames: `start_claim` hands out a job with the claim's reply slot and busy flag, and
 * `apply_claim_reply` picks up the outcome in a later frame.
 */
#include "app/dialogs.h"

#include "app/dialog_contents.h"
#include "app/widgets.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include "crypto/identity.h"
#include "datafiles/device_name.h"
#include "install/install_paths.h"
#include "platform/system/service_manager.h"
#include "texts/texts.h"
#include "theme/theme.h"

namespace wl {

namespace {

constexpr float dialog_margin = 10.0f;
constexpr float dialog_rounding = 14.0f;

// Built on first use, so the setter works at any point of the start-up. Callers test it first,
// since calling an empty `std::function` throws.
std::function<void()>& exit_after_claim() {
  static std::function<void()> exit;
  return exit;
}

void apply_claim_success(App& app, SetupClaim& claim, const SetupClaimReply& reply) {
  std::string name = sanitize_device_name(claim.name);
  app.shared->device_name.set(name);
  (void)store_device_name(name);
  // An empty password in the reply leaves the session password and `keep_password` as they were.
  if (!reply.password.empty()) {
    app.shared->session_password.set(reply.password);
    (void)store_session_password(reply.password);
    app.keep_password = true;
  }
  claim.result = reply.owner.empty() ? reply.name_hint : reply.owner;
  // Set before the install step, so a failed elevated start leaves a claim that is done and
  // carries an error.
  claim.done = true;
  if (install::is_installed_copy()) return;
  if (auto started = platform::run_elevated({"--install", "--with-service"}); !started) {
    claim.error = started.error_text();
    return;
  }
  // The copy started from the trailer gives way to the installed one.
  if (claim.from_start_link && exit_after_claim()) exit_after_claim()();
}

// Only one claim request at a time: the busy flag decides.
void start_claim(App& app, SetupClaim& claim) {
  SetupClaimJob job{app.shared->relay_url,
                    SetupClaimRequest{claim.code, app.shared->own_id.get(), sanitize_device_name(claim.name)},
                    claim.reply, claim.busy};
  (void)start_claim_setup_code(std::move(job));
}

}  // namespace

// The two colours and three style variables pushed here stay in force until `end_dialog` pops
// them, so it must also run when this returns false; ImGui wants `End` after every `Begin` as
// well.
bool begin_dialog(const std::string& title, const char* id, bool* open, float offset_y) {
  Theme theme = current_theme();
  ImGuiViewport* root = ImGui::GetMainViewport();
  ImVec2 centre(root->Pos.x + root->Size.x / 2, root->Pos.y + root->Size.y / 2 + offset_y);
  ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imgui_color(theme.panel));
  ImGui::PushStyleColor(ImGuiCol_Border, to_imgui_color(theme.accent));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(dialog_margin, dialog_margin));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, dialog_rounding);
  // ImGui takes the window's identity from the part starting at "###", so a changing title, such
  // as a partner's name, keeps the same window.
  std::string label = title + "###" + id;
  return ImGui::Begin(label.c_str(), open,
                      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize |
                          ImGuiWindowFlags_NoSavedSettings);
}

void end_dialog() {
  ImGui::End();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
}

void update_running_dialog(App& app) {
  if (!app.updating) return;
  if (begin_dialog(tr("upd.working"), "update-running", nullptr)) update_notice_content();
  end_dialog();
}

void apply_uninstall_answer(App& app, const UninstallAnswer& answer) {
  if (answer.confirm) {
    app.uninstall_dialog = false;
    auto started = platform::run_elevated({"--uninstall"});
    app.status_text = started ? std::string(tr("set.uninstall_running")) : started.error_text();
    return;
  }
  if (answer.cancel || !answer.open) app.uninstall_dialog = false;
}

void uninstall_dialog_step(App& app) {
  if (!app.uninstall_dialog) return;
  UninstallAnswer answer;
  bool open = true;
  if (begin_dialog(tr("set.uninstall_title"), "uninstall", &open)) answer = uninstall_content();
  // Set after the content ran, because assigning its answer replaces the whole struct, `open`
  // included.
  answer.open = open;
  end_dialog();
  apply_uninstall_answer(app, answer);
}

void password_prompt_dialog(App& app) {
  if (!app.password_prompt) return;
  const Partner* entry = find_partner(app.book.entries, *app.password_prompt);
  std::string shown = entry && !is_blank(entry->name) ? trimmed(entry->name) : format_id(*app.password_prompt);
  bool open = true;
  PasswordPromptAnswer answer;
  if (begin_dialog(tr_fmt("pwask.title", one_line_text(shown)), "password-prompt", &open)) {
    answer = password_prompt_content(app.connect_password);
  }
  end_dialog();
  // Cleared before the action, so a prompt set while `connect` or `ask_access` runs is not wiped.
  if (answer.connect || answer.ask || answer.cancel || !open) app.password_prompt.reset();
  if (answer.connect) {
    app.connect();
  } else if (answer.ask) {
    app.ask_access();
  }
}

void apply_claim_reply(App& app) {
  if (!app.setup_claim) return;
  SetupClaim& claim = *app.setup_claim;
  auto reply = take_outcome(claim.reply);
  if (!reply) return;
  // Two layers: the outer one is empty until a reply is there, the inner one holds the reply or
  // its error.
  if (!*reply) {
    claim.error = reply->error_text();
  } else {
    apply_claim_success(app, claim, **reply);
  }
}

void setup_claim_dialog(App& app) {
  if (!app.setup_claim) return;
  apply_claim_reply(app);
  SetupClaim& claim = *app.setup_claim;
  bool open = true;
  // A start-link claim starts by itself, but a recorded error stops it from repeating each frame;
  // after that only the dialog's answer starts it.
  bool start = claim.from_start_link && !claim.done && claim.error.empty() && !claim.busy->load();
  SetupDialogAnswer answer;
  if (begin_dialog(tr("setup.title"), "setup-claim", &open)) answer = setup_dialog_content(claim);
  end_dialog();
  bool close = answer.close;
  if (answer.start) start = true;
  if (start) start_claim(app, claim);
  // Comes last: `claim` refers into `app.setup_claim` and dangles after the reset.
  if (close || !open) app.setup_claim.reset();
}

void set_exit_after_claim(std::function<void()> exit) { exit_after_claim() = std::move(exit); }

}  // namespace wl
