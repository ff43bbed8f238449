#pragma once
// What the five modal dialogs show. The shell opens each window (`begin_dialog`) and acts on the
// answer; these only draw and fill the answer of one frame.
#include <chrono>
#include <string>

#include "app/app.h"
#include "app/dialogs.h"
#include "shared/host_state.h"

namespace wl {

// The incoming request: name, code, note, "Zulassen" / "Ablehnen" (each writes `request_answer`, the
// last click wins) and the countdown.
void incoming_request_content(const AccessRequest& request, SharedHostState& shared, int seconds_left);

struct PasswordPromptAnswer {
  bool connect = false;  // only with a password of more than white space
  bool ask = false;
  bool cancel = false;
};
// The password prompt over the connect form's password; Enter in the field counts as connect.
PasswordPromptAnswer password_prompt_content(std::string& password);

struct SetupDialogAnswer {
  bool start = false;  // start a claim with the dialog's name
  bool close = false;
};
// The setup dialog over the claim: automatic (spinner, error, no buttons), normal (lead, name, error,
// set-up button) or done. A set-up request without a name sets `setup.noname` instead.
SetupDialogAnswer setup_dialog_content(SetupClaim& claim);

// The uninstall confirmation: confirm and cancel flags (the window's close button is the shell's).
UninstallAnswer uninstall_content();

// The update notice: a spinner and `upd.restart_soon`, no buttons.
void update_notice_content();

// A drawn spinner of this radius in the text colour, turning with the toolkit's clock.
void spinner(float radius);

}  // namespace wl
