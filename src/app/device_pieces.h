#pragma once
// The device card, the edit form, the add-device form and a device row's menu. They keep no state:
// each frame they draw from what the page passes and report only through the slots and flags below.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/add_device.h"
#include "app/app.h"
#include "partners/book.h"
#include "theme/theme.h"

struct ImFont;

namespace wl {

// The IDs on which the user chose an action this frame; a piece only fills a slot (replacing an
// earlier value), the page consumes and clears them.
struct DeviceRequests {
  std::optional<std::string> connect;
  std::optional<std::string> ask;
  std::optional<std::string> edit;
  std::optional<std::string> favourite;  // a toggle
  std::optional<std::string> remove;
};

// The colours and the strong font the page chooses for the card.
struct DeviceCardLook {
  Rgba name;
  Rgba secondary;
  ImFont* strong = nullptr;  // none: the body font
};

// The detail card's content: header with icon, name and edit button, badge and ID, connect and ask
// buttons, a rule, four info rows and the note. `now` in Unix seconds dates "last".
void device_details(std::string_view display_name, bool online, const Partner& entry, const DeviceCardLook& look,
                    DeviceRequests& requests, std::uint64_t now);

// The edit form's two answers, set by its buttons.
struct DeviceEditFlags {
  bool save = false;
  bool cancel = false;
};

// The edit form over the buffers. Its "mic-off" button deletes the stored password of `shown_id` in
// the book at once (stamped and saved); nothing else touches the book.
void device_edit_form(DeviceEditDialog& buffers, DeviceEditFlags& flags, Book& book, std::string_view shown_id);

// The add-device dialog's content over the form; the ID field takes the focus while it is empty.
AddDeviceAnswer add_device_form(AddDeviceDialog& form, Rgba error_colour);

// A device row's context menu content, for the inside of an open popup: each entry fills its slot
// with the entry's ID and closes the popup.
void device_menu(const Partner& entry, DeviceRequests& requests);

}  // namespace wl
