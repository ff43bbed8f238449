#pragma once
// The general and access sub-pages' cards: device name and language, where the program runs from with
// install, repair and uninstall, and the four access switches. Every control acts at once.
#include <string>

#include "app/app.h"

namespace wl {

void name_and_language_card(App& app);
void installation_card(App& app);
void access_switches_card(App& app);

// The language combo box's entries on `lang`: "Deutsch" marked for "de", "English" for "en"; a click
// sets that code.
void language_choices(std::string& lang);
// The closed text of the language combo box: "English" for "en", "Deutsch" for anything else.
const char* language_shown(const std::string& lang);

}  // namespace wl
