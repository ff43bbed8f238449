#pragma once
// The add-device dialog: a device is added to the address book by its ID, without a connection.
#include <string>

#include "app/app.h"

namespace wl {

// What the form and the frame's keys asked for.
struct AddDeviceAnswer {
  bool add = false;
  bool discard = false;  // cancel, Escape or the close button
};

// The digits of a typed ID.
std::string id_digits(std::string_view typed);

// Checks the dialog's ID and adds the device; the dialog closes on success and keeps its error otherwise.
void apply_add_device(App& app, AddDeviceDialog edited, const AddDeviceAnswer& answer);

// Draws the dialog and applies what its form and this frame's Enter and Escape keys asked for.
void add_device_dialog_step(App& app, gui::Frame& frame);

}  // namespace wl
