/*
 * Lays out the settings window as a navigation column and the chosen page beside it, redrawn each
 * frame. The column writes the selected page into the App, and the content side reads it
 * afterwards to pick the cards. Pages that depend on background work collect its results before
 * drawing. Setup results pass through one function that sorts them into a message, an inbox of
 * devices or an error. The clipboard access used there sits behind a replaceable function.
 */
#include "app/settings_frame.h"

#include <imgui.h>

#include <algorithm>
#include <array>

#include "app/about_audio_cards.h"
#include "app/appearance_page.h"
#include "app/home_frame.h"
#include "app/icons.h"
#include "app/page_card.h"
#include "app/settings_cards.h"
#include "app/widgets.h"
#include "audio/session_audio.h"
#include "base/text.h"
#include "feedback/feedback.h"
#include "pages/account_page.h"
#include "pages/fixed_passwords_card.h"
#include "pages/setup_cards.h"
#include "platform/audio/audio_device.h"
#include "platform/gui/clipboard.h"
#include "texts/texts.h"

namespace wl {

namespace {

constexpr float kNavWidth = 178.0f;
const ImVec2 kNavEntrySize(166.0f, 32.0f);
constexpr float kNavRounding = 7.0f;

// The key serves three purposes: text lookup, ImGui ID and the name noted for the widget. It must
// therefore be unique among the entries.
struct NavEntry {
  std::string_view icon;
  std::string_view key;
  SettingsPage page;
};
// The order here is the order on screen. A new page needs the array size raised, an entry here and
// a case in settings_content.
constexpr std::array<NavEntry, 8> kNavEntries{{
    {"settings", "set.general", SettingsPage::General},
    {"shield", "set.access", SettingsPage::Access},
    {"user", "set.account", SettingsPage::Account},
    {"laptop", "set.deploy", SettingsPage::Deploy},
    {"mic", "set.audio", SettingsPage::Audio},
    {"palette", "set.look", SettingsPage::Look},
    {"chat", "set.feedback", SettingsPage::Feedback},
    {"eye", "set.about", SettingsPage::About},
}};

ImU32 u32(Rgba color) { return ImGui::GetColorU32(to_imgui_color(color)); }
// Stands for "no fill", which lets nav_entry skip the rectangle for a row that is neither selected
// nor hovered.
bool all_zero(Rgba c) { return c.r == 0 && c.g == 0 && c.b == 0 && c.a == 0; }
void space(float points) { ImGui::Dummy(ImVec2(0, points)); }

// The function-local static is created on first use and returned by reference, so
// set_clipboard_writer can assign a replacement through it.
ClipboardWriter& clipboard_writer() {
  static ClipboardWriter writer = [](const std::string& text) { return gui::set_clipboard_text(text); };
  return writer;
}

// An invisible button provides the layout space and the input, and the row's look is then painted
// over it through the draw list.
void nav_entry(const NavEntry& entry, SettingsPage& page) {
  Theme theme = current_theme();
  // All rows share the label "##nav", so the pushed key is what gives each its own ID. The begin
  // and end pointers are passed because a string_view need not end in a zero.
  ImGui::PushID(entry.key.data(), entry.key.data() + entry.key.size());
  // Read before the button is submitted, as that moves the layout cursor to the next row.
  ImVec2 at = ImGui::GetCursorScreenPos();
  bool clicked = ImGui::InvisibleButton("##nav", kNavEntrySize);
  bool hovered = ImGui::IsItemHovered();
  note_widget(std::string("nav:") + std::string(entry.key));
  ImGui::PopID();
  bool selected = page == entry.page;
  ImVec2 max(at.x + kNavEntrySize.x, at.y + kNavEntrySize.y);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  Rgba fill = selected ? scaled_color(theme.accent, 0.14f) : hovered ? theme.surface : Rgba{0, 0, 0, 0};
  if (!all_zero(fill)) draw->AddRectFilled(at, max, u32(fill), kNavRounding);
  Rgba tint = selected ? theme.accent : hovered ? theme.text : theme.muted;
  // Centres the icon vertically: in a 32 point row, (32 - 16) / 2 puts it 8 points below the top.
  // The 13 point text below gets 9.5 the same way.
  paint_icon(entry.icon, at.x + 9.0f, at.y + (kNavEntrySize.y - 16.0f) * 0.5f, 16.0f, tint);
  const char* text = tr(entry.key);
  Rgba ink = selected ? theme.text : tint;
  draw->AddText(ImGui::GetFont(), 13.0f, ImVec2(at.x + 34.0f, at.y + (kNavEntrySize.y - 13.0f) * 0.5f), u32(ink), text);
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // This row was painted with the old selection, so its highlight follows in the next frame.
  if (clicked) page = entry.page;
  space(2.0f);
}

// In a very narrow window the cards keep 200 points and reach past the visible area instead of
// collapsing.
float content_width() { return std::max(200.0f, ImGui::GetContentRegionAvail().x); }

void heading(std::string_view key) { small_label(tr(key)); }

void general_page(App& app, float width) {
  settings_card("##name", width, [&] { name_and_language_card(app); });
  heading("set.install");
  settings_card("##install", width, [&] { installation_card(app); });
}

void access_page(App& app, float width) {
  settings_card("##access", width, [&] { access_switches_card(app); });
  space(10.0f);
  heading("set.pw_perm");
  settings_card("##fixed", width, [&] { fixed_passwords_card(app); });
}

void account_sub_page(App& app, float width) {
  // Runs before the drawing, so what it changes in the App already shows in this frame.
  app.poll_account();
  Theme theme = current_theme();
  heading("acc.title");
  settings_card("##account", width, [&] { account_page(app, theme.accent, theme.muted); });
  if (!app.account_status.empty()) {
    space(8.0f);
    sized_label(app.account_status, 12.0f, theme.accent);
    note_widget("account.status");
  }
}

void deploy_page(App& app, gui::Frame& frame, float width) {
  // Taken first, so that a new message or device list reaches the cards below in the same frame.
  // Without an account only the login card is drawn.
  take_setup_result(app);
  Theme theme = current_theme();
  heading("dep.title");
  if (app.account) {
    settings_card("##setup_form", width, [&] { setup_link_form(app, theme.accent, theme.muted); });
    space(10.0f);
    heading("dep.status");
    settings_card("##setup_list", width, [&] { setup_status_card(app, frame, theme.accent, theme.muted); });
  } else {
    settings_card("##setup_login", width, [&] { setup_need_login_card(app, theme.muted); });
  }
}

void audio_page(App& app, float width) {
  // The card edits a copy, and the comparison after it limits saving to frames with a real change.
  Appearance copy = app.appearance;
  fill_audio_lists(app);
  settings_card("##audio", width, [&] { audio_settings_card(app, copy); });
  if (!copy.eq(app.appearance)) save_appearance(app.appearance, ImGui::GetCurrentContext(), copy);
}

void feedback_sub_page(App& app, float width) {
  Theme theme = current_theme();
  settings_card("##feedback", width, [&] {
    feedback_page(*app.shared, app.feedback_kind, app.feedback_text, app.feedback_contact, theme.good, theme.muted);
  });
}

std::vector<std::string> sorted_names(const std::vector<platform::AudioDeviceInfo>& devices) {
  std::vector<std::string> names;
  for (const auto& device : devices)
    if (!is_blank(device.name)) names.push_back(device.name);
  // std::unique drops only neighbouring duplicates, so the sort has to come first. "B", "A", "B"
  // becomes "A", "B"; two devices of the same name share one entry.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string default_name(platform::AudioBackend& backend, platform::AudioDirection direction) {
  auto device = backend.default_device(direction);
  // A failed query, a system without a default device and a blank name all end in "-".
  if (!device || !*device || is_blank((*device)->name)) return "-";
  return (*device)->name;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

void apply_inbox(App& app, SetupOutcome::Inbox inbox) {
  // The first inbox only records the known ids, so devices claimed earlier are not announced as
  // new. If it held a and b, and the next one holds a, b and c, only c is inserted freshly, gets
  // named in the status text and starts an account sync.
  if (!app.setup_seen_seeded) {
    for (const SetupClaimed& device : inbox.claimed) app.setup_seen_ids.insert(device.id);
    app.setup_seen_seeded = true;
  } else {
    std::vector<std::string> arrived;
    for (const SetupClaimed& device : inbox.claimed)
      if (app.setup_seen_ids.insert(device.id).second) arrived.push_back(device.name);
    if (!arrived.empty()) {
      app.status_text = tr_fmt("dep.arrived", joined(arrived));
      app.start_account_sync(false);
    }
  }
  // The lists are moved only now, because the loops above still read the claimed devices. Each
  // inbox replaces the previous lists completely.
  app.setup_pending = std::move(inbox.pending);
  app.setup_claimed = std::move(inbox.claimed);
}

}  // namespace

void set_clipboard_writer(ClipboardWriter writer) {
  // An empty function restores the real clipboard, so the stored writer can always be called.
  clipboard_writer() = writer ? std::move(writer) : [](const std::string& text) { return gui::set_clipboard_text(text); };
}

void apply_setup_outcome(App& app, SetupOutcome outcome) {
  if (auto* created = std::get_if<SetupOutcome::Created>(&outcome.value)) {
    // The web address is preferred, and the plain link is used only when there is none.
    const std::string& text = created->web.empty() ? created->link : created->web;
    // A copy that did not happen says so and shows the link to copy by hand.
    app.setup_message = clipboard_writer()(text) ? std::string(tr("dep.copied")) : tr_fmt("dep.copy_failed", text);
  } else if (auto* inbox = std::get_if<SetupOutcome::Inbox>(&outcome.value)) {
    apply_inbox(app, std::move(*inbox));
  } else if (auto* failed = std::get_if<SetupOutcome::Failed>(&outcome.value)) {
    app.setup_message = std::move(failed->text);
  }
}

void take_setup_result(App& app) {
  // Without a waiting outcome this does nothing, which makes it cheap to call every frame.
  if (auto outcome = take_outcome(app.setup_result)) apply_setup_outcome(app, std::move(*outcome));
}

void fill_audio_lists(App& app) {
  // One filled list is enough to skip the device query, which keeps it from running each frame.
  // While both are empty, every call asks again.
  if (!app.microphone_names.empty() || !app.speaker_names.empty()) return;
  auto backend = platform::audio_backend();
  app.microphone_names = list_audio_endpoint_names();
  auto outputs = backend->devices(platform::AudioDirection::Output);
  // A failed query counts as having no speakers.
  app.speaker_names = outputs ? sorted_names(*outputs) : std::vector<std::string>{};
  app.default_microphone = default_name(*backend, platform::AudioDirection::Input);
  app.default_speaker = default_name(*backend, platform::AudioDirection::Output);
}

void settings_nav(SettingsPage& page) {
  ImGui::BeginGroup();
  // The empty item fixes the column at 178 points, although the rows are only 166 wide, so the
  // content beside it starts at a constant place.
  ImGui::Dummy(ImVec2(kNavWidth, 0));
  for (const NavEntry& entry : kNavEntries) nav_entry(entry, page);
  ImGui::EndGroup();
}

void settings_content(App& app, gui::Frame& frame) {
  // The group turns the whole page into a single layout item that can stand beside the navigation.
  ImGui::BeginGroup();
  float width = content_width();
  ImGui::PushItemWidth(width);
  ImGui::Dummy(ImVec2(width, 0));
  // There is no default case, so a page value without a case here would show an empty content
  // area.
  switch (app.settings_page) {
    case SettingsPage::Access: access_page(app, width); break;
    case SettingsPage::Account: account_sub_page(app, width); break;
    case SettingsPage::Deploy: deploy_page(app, frame, width); break;
    case SettingsPage::Audio: audio_page(app, width); break;
    case SettingsPage::Look: appearance_page(app, frame, width); break;
    case SettingsPage::Feedback: feedback_sub_page(app, width); break;
    case SettingsPage::General: general_page(app, width); break;
    case SettingsPage::About: settings_card("##about", width, [&] { about_card(app); }); break;
  }
  ImGui::PopItemWidth();
  ImGui::EndGroup();
}

void settings_frame(App& app, gui::Frame& frame) {
  // The navigation comes first, so a click shows the new page within the same frame. SameLine then
  // works on the whole column, because settings_nav closes it as one group.
  settings_nav(app.settings_page);
  ImGui::SameLine(0, 14.0f);
  settings_content(app, frame);
}

}  // namespace wl
