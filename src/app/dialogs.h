#pragma once
// The home window's modal dialogs, drawn before the frame in a fixed order: update running,
// uninstall confirmation, password prompt, setup claim. Each step acts on its form's answer.
#include <functional>

#include "app/app.h"

namespace wl {

// A dialog window in the dialog frame (fill `panel`, 1-point `accent` stroke, margin 10, radius 14),
// centred on the root viewport plus the offset. Always pair with `end_dialog`.
bool begin_dialog(const std::string& title, const char* id, bool* open, float offset_y = 0);
void end_dialog();

void update_running_dialog(App& app);
void uninstall_dialog_step(App& app);
void password_prompt_dialog(App& app);
void setup_claim_dialog(App& app);

// What the uninstall confirmation did this frame.
struct UninstallAnswer {
  bool confirm = false;
  bool cancel = false;
  bool open = true;
};
void apply_uninstall_answer(App& app, const UninstallAnswer& answer);

// Takes the claim thread's reply and applies it to the open claim.
void apply_claim_reply(App& app);

// What ends this process once a claim from the program file's own trailer has started the installed
// copy; the entry sets it, since the delayed exit belongs to the start-up's threads. Unset: nothing.
void set_exit_after_claim(std::function<void()> exit);

}  // namespace wl
