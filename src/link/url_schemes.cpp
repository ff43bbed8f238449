/*
 * Makes a program the handler of a link scheme by writing a hidden Desktop Entry and then naming
 * that entry as the default in mimeapps.list, and takes both back on removal. The checks walk the
 * same path the other way: from the scheme's default in the list to the entry's text and on to its
 * Exec line. Nothing is remembered between calls, so the files themselves are the only state. The
 * root picks the pair of folders, and an entry and its default are written below the same root.
 */
#include "link/url_schemes.h"

#include <array>

#include "base/text.h"
#include "datafiles/folders.h"
#include "link/desktop_entry.h"
#include "platform/system/acting_user.h"
#include "platform/system/system.h"

namespace wl::link {
namespace fs = std::filesystem;
namespace {

std::string mime_of(std::string_view scheme) { return "x-scheme-handler/" + std::string(scheme); }

fs::path applications_folder(SchemeRoot root) {
  return root == SchemeRoot::Machine ? machine_applications_folder() : user_applications_folder();
}

std::string scheme_entry_text(std::string_view scheme, const fs::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + std::string(app_name) + "\n"
         "Comment=URL:" + std::string(app_name) + "\n"
         "Exec=" + exec_argument(program.string()) + " %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=" + mime_of(scheme) + ";\n";
}

// Where a desktop id is looked up: the user's folder, the menu folder, the distribution's folder.
std::optional<std::string> find_entry_text(std::string_view desktop_id, bool look_at_user) {
  std::vector<fs::path> folders;
  if (look_at_user) folders.push_back(user_applications_folder());
  folders.push_back(machine_applications_folder());
  folders.push_back(system_root() / "usr/share/applications");
  for (const auto& folder : folders) {
    auto text = read_optional_file(folder / std::string(desktop_id));
    // A file that is empty or can't be read falls through to the next folder, so the first entry
    // with text hides those of the same id further down.
    if (text && !text->empty()) return *text;
  }
  return std::nullopt;
}

std::optional<std::string> default_for(SchemeRoot root, std::string_view scheme) {
  auto text = read_optional_file(mimeapps_path(root));
  // A list that can't be read counts as having no default, so the callers treat the scheme as
  // unclaimed there.
  if (!text) return std::nullopt;
  return mimeapps_default(*text, mime_of(scheme));
}

}  // namespace

std::string scheme_entry_id(std::string_view scheme) { return "wendloop-scheme-" + std::string(scheme) + ".desktop"; }

fs::path scheme_entry_path(SchemeRoot root, std::string_view scheme) {
  return applications_folder(root) / scheme_entry_id(scheme);
}

fs::path mimeapps_path(SchemeRoot root) {
  return root == SchemeRoot::Machine ? machine_applications_folder() / "mimeapps.list" : user_config_home() / "mimeapps.list";
}

Status register_url_scheme(SchemeRoot root, std::string_view scheme, const fs::path& program) {
  // The entry comes first: if it can't be written, the list stays untouched and no default names
  // an entry that was never created.
  if (auto written = write_entry_file(scheme_entry_path(root, scheme), scheme_entry_text(scheme, program)); !written) {
    return written;
  }
  auto list = read_optional_file(mimeapps_path(root));
  // The list is rewritten as a whole from the text just read. Going on after a failed read would
  // replace the other programs' lines with ours alone.
  if (!list) return list.error();
  return write_entry_file(mimeapps_path(root), mimeapps_with_default(*list, mime_of(scheme), scheme_entry_id(scheme)));
}

bool scheme_claimed_by_other(std::string_view scheme, bool look_at_user) {
  std::vector<SchemeRoot> roots{SchemeRoot::Machine};
  if (look_at_user) roots.push_back(SchemeRoot::User);
  for (auto root : roots) {
    auto id = default_for(root, scheme);
    // A default alone is no claim. It must name a foreign entry that can be found and has a
    // non-blank Exec, so a default left over from a removed program doesn't block us.
    if (!id || *id == scheme_entry_id(scheme)) continue;
    auto entry = find_entry_text(*id, look_at_user);
    if (!entry) continue;
    auto exec = entry_value(*entry, "Exec");
    if (exec && !is_blank(*exec)) return true;
  }
  return false;
}

Status register_url_schemes(const fs::path& program, bool machine_wide) {
  auto root = machine_wide ? SchemeRoot::Machine : SchemeRoot::User;
  if (auto own = register_url_scheme(root, own_scheme, program); !own) return own;
  // Root acting for another user never reads that user's files.
  bool look_at_user = !platform::requesting_user().has_value();
  if (!scheme_claimed_by_other(product_scheme, look_at_user)) {
    (void)register_url_scheme(root, product_scheme, program);
  }
  return {};
}

bool url_handler_points_here() {
  auto running = platform::running_program_path();
  if (!running) return false;
  auto id = default_for(SchemeRoot::User, own_scheme);
  if (!id) return false;
  auto entry = read_optional_file(user_applications_folder() / *id);
  if (!entry || entry->empty()) return false;
  auto exec = entry_value(*entry, "Exec");
  if (!exec) return false;
  auto arguments = exec_arguments(*exec);
  // The first Exec argument is compared as plain text with the running path. Another spelling of
  // the same file, such as a symbolic link, counts as a different program.
  return arguments && !arguments->empty() && arguments->front() == running->string();
}

Status ensure_url_schemes() {
  auto running = platform::running_program_path();
  if (!running) return fail("Programmpfad unbekannt");
  return register_url_schemes(*running, false);
}

Status remove_url_schemes(SchemeRoot root) {
  Status outcome;
  for (auto scheme : std::array{own_scheme, product_scheme}) {
    // A failure doesn't stop the clean-up: the other entry and the list still get their turn, and
    // outcome keeps the first failure from these steps.
    if (auto removed = remove_entry_file(scheme_entry_path(root, scheme)); !removed && outcome) outcome = removed;
  }
  auto list = read_optional_file(mimeapps_path(root));
  if (!list) return list.error();
  if (list->empty()) return outcome;
  std::string edited = *list;
  for (auto scheme : std::array{own_scheme, product_scheme}) {
    edited = mimeapps_without(edited, mime_of(scheme), scheme_entry_id(scheme));
  }
  // Without a change the list isn't written at all.
  if (edited != *list) {
    if (auto written = write_entry_file(mimeapps_path(root), edited); !written && outcome) outcome = written;
  }
  return outcome;
}

}  // namespace wl::link
