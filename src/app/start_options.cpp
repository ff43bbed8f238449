/*
 * Turns command-line arguments into the state that a window picture shows, in two steps.
 * picture_options_from reads them into a PictureOptions, and apply_picture_options then writes the
 * result into an App. The options carry the whole argument list along, because --dialog, --tab and
 * --shotwait are looked up only in the second step. Page or tab text that matches nothing falls
 * back to a default page instead of failing.
 */
#include "app/start_options.h"

#include <algorithm>
#include <utility>

namespace wl {

namespace {

// The fixed sample data of --demo and --knock.
constexpr const char* demo_device = "123456789";
constexpr const char* demo_device_name = "Buero-PC";
constexpr const char* demo_device_password = "wolkig";
constexpr const char* demo_second_device = "987654321";
constexpr const char* demo_own_id = "497628420";
constexpr const char* knock_device_name = "Laptop von Jana";
constexpr const char* knock_code = "4711";

bool has_argument(const std::vector<std::string>& args, std::string_view option) {
  return std::find(args.begin(), args.end(), option) != args.end();
}

// Adds two devices, one noted with a password and renamed, the other noted with an empty password
// and no rename. The first is also put into the selection and the connect field.
void add_demo_devices(App& app) {
  app.book.note_connection(demo_device, demo_device_password, true);
  app.book.rename(demo_device, demo_device_name);
  app.book.note_connection(demo_second_device, "", false);
  app.selected_partner = demo_device;
  app.connect_id = demo_device;
  app.shared->own_id.set(demo_own_id);
}

void knock(App& app) {
  app.shared->pending_request.set(AccessRequest{knock_device_name, knock_code, app.now()});
}

// `--dialog prompt|setup|uninstall`: the picture shows that dialog open over the page.
void open_dialog(App& app, std::string_view name) {
  if (name == "prompt") app.password_prompt = demo_second_device;
  if (name == "uninstall") app.uninstall_dialog = true;
  // Only the code and the name are filled in; the claim's other fields keep their defaults.
  if (name == "setup") {
    SetupClaim claim;
    claim.code = "BILDCODE";
    claim.name = demo_device_name;
    app.setup_claim = std::move(claim);
  }
}

}  // namespace

Page page_from_view(const std::optional<std::string>& text) {
  if (!text) return Page::Start;
  if (*text == "meet") return Page::Meetings;
  if (*text == "devices") return Page::Devices;
  if (*text == "freunde" || *text == "friends") return Page::Friends;
  if (*text == "settings" || *text == "settings2") return Page::Settings;
  return Page::Start;
}

SettingsPage settings_page_from_tab(std::string_view text) {
  // The general sub-page has no row here: its text, like a mistyped one, runs through the loop to
  // the return below.
  static const std::pair<std::string_view, SettingsPage> tabs[] = {
      {"access", SettingsPage::Access}, {"account", SettingsPage::Account},   {"deploy", SettingsPage::Deploy},
      {"audio", SettingsPage::Audio},   {"look", SettingsPage::Look},         {"feedback", SettingsPage::Feedback},
      {"about", SettingsPage::About},
  };
  for (const auto& [name, page] : tabs) {
    if (name == text) return page;
  }
  return SettingsPage::General;
}

std::optional<std::string> argument_after(const std::vector<std::string>& args, std::string_view option) {
  auto at = std::find(args.begin(), args.end(), option);
  // The next argument is taken as it stands, even if it is an option itself: with "--shot --demo"
  // the file name becomes "--demo", and has_argument still finds --demo on its own.
  if (at == args.end() || at + 1 == args.end()) return std::nullopt;
  return *(at + 1);
}

PictureOptions picture_options_from(const std::vector<std::string>& args) {
  PictureOptions options;
  options.file = argument_after(args, "--shot").value_or(default_picture_file);
  options.view = argument_after(args, "--view");
  options.arguments = args;
  options.demo = has_argument(args, "--demo");
  options.knock = has_argument(args, "--knock");
  return options;
}

void apply_picture_options(App& app, const PictureOptions& options) {
  if (options.demo) add_demo_devices(app);
  if (options.knock) knock(app);
  if (auto dialog = argument_after(options.arguments, "--dialog")) open_dialog(app, *dialog);
  // The page is set on each call, so without --view it becomes the start page, while a missing
  // --tab leaves settings_page as it was.
  app.page = page_from_view(options.view);
  if (auto tab = argument_after(options.arguments, "--tab")) app.settings_page = settings_page_from_tab(*tab);
  app.shot_path = options.file;
  if (auto wait = argument_after(options.arguments, "--shotwait")) {
    // Text that does not parse leaves shot_wait_frames unchanged. The limit passed in matches the
    // 32-bit type of the cast.
    if (auto frames = parse_unsigned(*wait, UINT32_MAX)) app.shot_wait_frames = static_cast<std::uint32_t>(*frames);
  }
}

}  // namespace wl
