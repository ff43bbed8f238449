/*
 * Runs the dialog that adds a device to the address book by ID. Each frame edits a copy of the
 * dialog's state, gathers the wishes of form and keys in one answer, and then either writes the
 * copy back or closes the dialog. An ID must pass the refusal checks before the book is touched,
 * so a refused one leaves the book unchanged and the typed fields in place.
 */
#include "app/add_device.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include "app/device_pieces.h"
#include "app/dialogs.h"
#include "texts/texts.h"

namespace wl {

namespace {

constexpr float add_device_offset_y = -40.0f;
constexpr float add_device_width = 340.0f;
constexpr Rgba add_device_error{0xef, 0x44, 0x44, 0xff};
constexpr unsigned long key_return = 0xff0d;     // XK_Return
constexpr unsigned long key_pad_enter = 0xff8d;  // XK_KP_Enter
constexpr unsigned long key_escape = 0xff1b;     // XK_Escape

bool key_pressed(const gui::Frame& frame, std::initializer_list<unsigned long> keysyms) {
  for (const auto& event : frame.events()) {
    if (event.kind != gui::InputEvent::Kind::KeyDown) continue;
    for (unsigned long keysym : keysyms) {
      if (event.keysym == keysym) return true;
    }
  }
  return false;
}

// The reason the ID cannot be added; none when it can.
std::optional<std::string> refusal(const App& app, const std::string& digits) {
  if (digits.size() != 9 && digits.size() != 10) return tr("dev.add_bad_id");
  if (app.is_own_id(digits)) return tr("dev.add_self");
  if (find_partner(app.book.entries, digits)) return tr("dev.add_known");
  return std::nullopt;
}

// Expects digits that passed refusal. The entry is made first and the optional fields are then set
// on it by ID; blank names and groups are skipped. The password is tested for empty only, so one
// made of blanks is stored. One save at the end covers all these changes.
void add_device(App& app, const AddDeviceDialog& dialog, const std::string& digits) {
  // A new entry: no connection counted, never used, stamped with the current time.
  (void)app.book.entry(digits);
  if (!is_blank(dialog.name)) app.book.rename(digits, dialog.name);
  if (!is_blank(dialog.group)) app.book.set_group(digits, dialog.group);
  if (!dialog.password.empty()) app.book.set_password(digits, dialog.password);
  app.book.save();
  set_presence_ids(*app.presence, {digits});
  app.search_text.clear();
  app.selected_partner = digits;
}

}  // namespace

std::string id_digits(std::string_view typed) {
  std::string digits;
  for (char c : typed) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

void apply_add_device(App& app, AddDeviceDialog edited, const AddDeviceAnswer& answer) {
  // Discard is tested first and wins when Enter and Escape arrive in the same frame.
  if (answer.discard) {
    app.add_device_dialog.reset();
    return;
  }
  if (answer.add) {
    std::string digits = id_digits(edited.id);
    if (auto why = refusal(app, digits)) {
      edited.error = *why;
    } else {
      add_device(app, edited, digits);
      app.add_device_dialog.reset();
      return;
    }
  }
  // Reached when nothing was asked for or the ID was refused: the copy, with its edits and any
  // error, becomes the state for the next frame.
  app.add_device_dialog = std::move(edited);
}

void add_device_dialog_step(App& app, gui::Frame& frame) {
  if (!app.add_device_dialog) return;
  AddDeviceDialog copy = *app.add_device_dialog;
  bool open = true;
  AddDeviceAnswer answer;
  if (begin_dialog(tr("dev.add_title"), "add-device", &open, add_device_offset_y)) {
    ImGui::Dummy(ImVec2(add_device_width, 0));
    answer = add_device_form(copy, add_device_error);
  }
  end_dialog();
  // The keys are read from the frame's events and not from a widget, so Enter submits from
  // whichever field has the focus.
  if (key_pressed(frame, {key_return, key_pad_enter})) answer.add = true;
  if (key_pressed(frame, {key_escape}) || !open) answer.discard = true;
  apply_add_device(app, std::move(copy), answer);
}

}  // namespace wl
