/*
 * Draws the settings cards with ImGui and carries out each change in the frame in which the
 * control reports it. The cards are redrawn every frame from the App state. A control works either
 * on a copy, which is compared or applied afterwards, or directly on the App field. Simple
 * settings go to shared state and to disk. Installation and service changes are handed to an
 * elevated run of the program, and their start is reported through app.status_text.
 */
#include "app/settings_cards.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/widgets.h"
#include "base/files.h"
#include "base/text.h"
#include "crypto/identity.h"
#include "datafiles/device_name.h"
#include "datafiles/folders.h"
#include "install/autostart.h"
#include "install/install_paths.h"
#include "platform/system/service_manager.h"
#include "texts/texts.h"

namespace wl {
namespace {

namespace fs = std::filesystem;

constexpr float kNameFieldWidth = 240.0f;
constexpr float kLanguageWidth = 160.0f;
// A marker file in the config folder: its presence stands for clipboard sync being off, and
// switching sync on deletes it.
constexpr const char* kClipMarker = "noclip";

// Must directly follow the widget it explains, because ImGui's hover test looks at the last
// submitted item.
void hover_tip(std::string_view key) {
  // The text goes through "%s" so that a percent sign in a translation is not read as a format.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(key));
}

// Keeps the field's own buffer to the characters a name may hold while it is typed in, so a refused
// character vanishes at once; trailing spaces stay until the name is stored (trimmed).
int keep_name_characters(ImGuiInputTextCallbackData* data) {
  std::string_view typed(data->Buf, static_cast<std::size_t>(data->BufTextLen));
  std::string kept = keep_device_name_characters(typed);
  if (kept == typed) return 0;
  // The new cursor is the filtered length of the text before the old one. With a refused character
  // typed between "ab" and "c", the cursor stands at 3, the prefix filters down to 2 bytes, and
  // the cursor ends up between "ab" and "c" again. This has to be worked out before DeleteChars,
  // since `typed` is only a view into the buffer being emptied.
  int cursor = static_cast<int>(keep_device_name_characters(typed.substr(0, data->CursorPos)).size());
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, kept.c_str());
  // DeleteChars and InsertChars move the cursor themselves, so it is set last. Setting both
  // selection ends to it leaves nothing selected.
  data->CursorPos = data->SelectionStart = data->SelectionEnd = std::min(cursor, data->BufTextLen);
  return 0;
}

void name_field(App& app) {
  std::string name = app.shared->device_name.get();
  if (is_blank(name)) {
    // The default is shown and used, but name.txt stays as it is.
    name = device_display_name();
    // Only the shared name takes the default here; storing it happens further down and needs an
    // edit by the user.
    app.shared->device_name.set(name);
  }
  ImGui::SetNextItemWidth(kNameFieldWidth);
  bool changed = ImGui::InputTextWithHint("##device_name", tr("set.name_hint"), &name, ImGuiInputTextFlags_CallbackEdit,
                                          keep_name_characters);
  note_widget("set.name");
  if (!changed) return;
  // While the field is active ImGui edits its own copy of the text, so trimming the shared name
  // here does not take a space away from under the typing user.
  std::string clean = sanitize_device_name(name);
  app.shared->device_name.set(clean);
  (void)store_device_name(clean);
}

void language_box(App& app) {
  Appearance copy = app.appearance;
  ImGui::SetNextItemWidth(kLanguageWidth);
  bool open = ImGui::BeginCombo("##language", language_shown(copy.lang));
  note_widget("set.lang");
  if (open) {
    language_choices(copy.lang);
    ImGui::EndCombo();
  }
  // The combo edits a copy, so the old and new appearance can be compared and saving happens only
  // in a frame that changed something.
  if (!copy.eq(app.appearance)) save_appearance(app.appearance, ImGui::GetCurrentContext(), copy);
}

bool file_exists(const fs::path& path) {
  // The error_code overload keeps an unreadable path from throwing inside the frame; such a path
  // does not count as existing.
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

void install_status_line(bool installed, bool here) {
  status_dot(here);
  note_widget("install:dot");
  ImGui::SameLine(0, 6.0f);
  std::string folder = install::program_folder().string();
  // `here` is tested first, because a running installed copy normally makes `installed` true as
  // well. A portable copy started beside an installation has only `installed` set and gets the
  // "other" text.
  std::string text = here        ? tr_fmt("set.install_here", folder)
                     : installed ? tr_fmt("set.install_other", folder)
                                 : std::string(tr("set.install_portable"));
  sized_label(text, 12.5f, current_theme().text);
}

std::vector<std::string> install_arguments(bool with_service) {
  if (with_service) return {"--install", "--with-service"};
  return {"--install"};
}

// Starts the elevated command; the notice tells that it runs or why it did not start.
void start_elevated(App& app, const std::vector<std::string>& arguments, std::string_view started_key) {
  Status started = platform::run_elevated(arguments);
  app.status_text = started ? std::string(tr(started_key)) : started.error_text();
}

void installation_buttons(App& app, bool installed) {
  if (installed) {
    // A repair asks for the service only if it is running now, whereas a first install follows the
    // check box below.
    if (secondary_button(tr("set.repair"))) start_elevated(app, install_arguments(app.service_running), "set.repair_running");
    ImGui::SameLine(0, 8.0f);
    // Only raises the flag for the uninstall dialog; nothing is removed from here.
    if (secondary_button(tr("set.uninstall_do"))) app.uninstall_dialog = true;
    return;
  }
  if (secondary_button(tr("set.install_do")))
    start_elevated(app, install_arguments(app.install_with_service), "set.install_running");
  ImGui::SameLine(0, 8.0f);
  check_box(app.install_with_service, tr("set.install_with_service"));
  hover_tip("set.service_tip");
}

void autostart_switch(App& app) {
  bool wanted = app.autostart_on;
  bool toggled = check_box(wanted, tr("set.autostart"));
  hover_tip("set.autostart_tip");
  if (!toggled) return;
  // The box toggles a local copy, and app.autostart_on follows only when the system accepted the
  // change. After a failure the next frame therefore draws the old state again, with the error in
  // the status text.
  Status set = install::set_autostart(wanted);
  if (set) {
    app.autostart_on = wanted;
  } else {
    app.status_text = set.error_text();
  }
}

void service_switch(App& app) {
  // The switch shows the service's state, which only the periodic check changes.
  bool wanted = app.service_running;
  bool toggled = check_box(wanted, tr("set.service"));
  hover_tip("set.service_tip");
  if (!toggled) return;
  start_elevated(app, {wanted ? "--install-service" : "--uninstall-service"}, "set.service_tip");
}

void clipboard_switch(App& app) {
  bool on = app.shared->clipboard_sync.load();
  bool toggled = check_box(on, tr("set.clip"));
  hover_tip("set.clip_tip");
  if (!toggled) return;
  app.shared->clipboard_sync = on;
  std::error_code ec;
  if (on) {
    // Removing a marker that does not exist is no error, so switching on works in either state.
    fs::remove(config_folder() / kClipMarker, ec);
  } else {
    (void)write_file_atomic(ensure_config_folder() / kClipMarker, "1");
  }
}

void keep_password_switch(App& app) {
  bool toggled = check_box(app.keep_password, tr("start.keep_pw"));
  hover_tip("start.keep_pw_tip");
  if (!toggled) return;
  std::optional<std::string> kept;
  // The check box has already written the new value, so this reads the choice just made. Switched
  // off, `kept` stays empty and no password is passed on.
  if (app.keep_password) kept = app.shared->session_password.get();
  (void)store_session_password(kept);
}

}  // namespace

const char* language_shown(const std::string& lang) { return lang == "en" ? "English" : "Deutsch"; }

// Changes only the string it is given; noticing the change and saving it is up to the caller.
void language_choices(std::string& lang) {
  if (ImGui::Selectable("Deutsch", lang == "de")) lang = "de";
  note_widget("lang:Deutsch");
  if (ImGui::Selectable("English", lang == "en")) lang = "en";
  note_widget("lang:English");
}

void name_and_language_card(App& app) {
  small_label(tr("set.name"));
  name_field(app);
  vertical_space(8.0f);
  small_label(tr("set.lang"));
  language_box(app);
}

void installation_card(App& app) {
  // The two facts are independent: whether an executable lies at the install path, and whether
  // this process is that copy. The buttons depend only on the first, so a portable copy can also
  // repair or uninstall an existing installation.
  bool installed = file_exists(install::installed_exe_path());
  bool here = install::is_installed_copy();
  install_status_line(installed, here);
  vertical_space(6.0f);
  wrapped_label(tr("set.install_note"), 11.5f, current_theme().muted);
  vertical_space(8.0f);
  installation_buttons(app, installed);
}

void access_switches_card(App& app) {
  autostart_switch(app);
  vertical_space(4.0f);
  service_switch(app);
  vertical_space(4.0f);
  clipboard_switch(app);
  vertical_space(4.0f);
  keep_password_switch(app);
}

}  // namespace wl
