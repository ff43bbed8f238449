/*
 * Draws the about and audio cards anew each frame and acts on clicks in that same pass. Update
 * work runs on detached threads that hold their own handle to the shared host; they and the cards
 * meet in its info status and update offer. On the audio card the defaults and device choices
 * change only the appearance copy passed in, while the toggles and level bars work on the running
 * session through the shared host. Device rows report a choice only in the frame it is made, so
 * the caller must store it at once.
 */
#include "app/about_audio_cards.h"

#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/icons.h"
#include "app/page_card.h"
#include "app/session_toolbar.h"
#include "app/widgets.h"
#include "base/files.h"
#include "datafiles/folders.h"
#include "install/service_setup.h"
#include "texts/texts.h"
#include "update/flags.h"
#include "update/release.h"
#include "update/worker.h"

namespace wl {
namespace {

namespace fs = std::filesystem;

// The file's presence switches automatic updates off; its absence means on. The content is not
// what counts when switching back, since the file is simply removed.
constexpr const char* kUpdateMarker = "noupdate";
constexpr float kBarWidth = 44.0f, kBarHeight = 6.0f, kBarRounding = 3.0f;
constexpr float kLabelCellWidth = 108.0f, kLabelCellHeight = 22.0f;
constexpr float kComboMin = 160.0f, kComboMax = 420.0f;

ImU32 u32(Rgba color) { return ImGui::GetColorU32(to_imgui_color(color)); }

void key_value_row(std::string_view key, std::string_view value) {
  Theme theme = current_theme();
  sized_label(tr(key), 11.5f, theme.muted);
  ImGui::SameLine(0, 8.0f);
  sized_label(value, 12.5f, theme.text);
  note_widget(value);  // the value names itself, as buttons report their label
  vertical_space(2.0f);
}

void e2e_header() {
  Theme theme = current_theme();
  icon("shield", 16.0f, theme.good);
  ImGui::SameLine(0, 6.0f);
  sized_label(tr("set.e2e"), 12.5f, theme.text);
}

// The status is set before the thread starts, so it cannot overwrite anything the worker reports.
// The thread keeps its own copy of the shared handle and may outlive the window.
void start_update_check(const SharedHost& shared) {
  shared->set_info_status(tr("upd.checking"));
  std::thread([shared] { update::update_check_thread(shared); }).detach();
}

// Works only in the frame the box is toggled. The shared switch changes first and holds for this
// run even if the marker cannot be written or removed; both file errors are dropped. Removing a
// marker that does not exist is no error.
void auto_update_box(App& app) {
  bool on = app.shared->auto_update.load();
  if (!check_box(on, tr("upd.auto"))) return;
  app.shared->auto_update = on;
  // The marker's folder is not created here: without a data folder there is nothing to switch off.
  fs::path marker = config_folder() / kUpdateMarker;
  std::error_code ec;
  if (on) {
    fs::remove(marker, ec);
  } else {
    (void)write_file_atomic(marker, "1");
  }
}

// With the service the order goes into the machine folder for the service's runner; a flag that could
// not be written is said, since nothing would ever install the update then.
void install_found_update(App& app, const ReleaseInfo& release) {
  if (install::service_is_installed()) {
    Status ordered = update::store_flag(update::update_now_flag, "1");
    app.shared->set_info_status(ordered ? std::string(tr("upd.by_service"))
                                        : "Update-Auftrag nicht gespeichert: " + ordered.error_text());
    return;
  }
  app.shared->set_info_status("Installiere " + release.version + " ...");
  // The release is captured by value because the caller's copy is a local of about_card and is
  // gone once the frame has been drawn.
  std::thread([release, shared = app.shared] { update::install_update_thread(release, shared); }).detach();
}

void update_controls_row(App& app) {
  bool check = icon_text_button("refresh", tr("upd.check"), false);
  note_widget("update:check");
  if (check) start_update_check(app.shared);
  ImGui::SameLine(0, 10.0f);
  auto_update_box(app);
}

// The Dummy reserves the bar's space in the layout, as draw list shapes take none themselves. The
// empty track is always drawn, the fill over it only when level_fill_width gives a width, so a
// silent level still shows its track.
void level_bar(std::uint32_t level, Rgba fill) {
  Theme theme = current_theme();
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(kBarWidth, kBarHeight));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(at, ImVec2(at.x + kBarWidth, at.y + kBarHeight), u32(theme.surface), kBarRounding);
  float width = level_fill_width(level);
  if (width > 0) draw->AddRectFilled(at, ImVec2(at.x + width, at.y + kBarHeight), u32(fill), kBarRounding);
}

// Each bar sits in a group with a spacer above it, which lowers the bar beside the taller toggles.
// Without the group, SameLine would place the next bar beside the last bar alone and not beside
// spacer and bar together.
void session_audio_row(App& app) {
  Theme theme = current_theme();
  session_audio_toggles(*app.shared, 18.0f);
  ImGui::SameLine(0, 8.0f);
  const AudioSwitches& switches = *app.shared->audio_switches;
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(0, 9.0f));
  level_bar(switches.level_out.load(), theme.accent);
  note_widget("level:mic");
  ImGui::EndGroup();
  ImGui::SameLine(0, 4.0f);
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(0, 9.0f));
  level_bar(switches.level_in.load(), theme.good);
  note_widget("level:playback");
  ImGui::EndGroup();
}

void card_rule() {
  vertical_space(6.0f);
  horizontal_rule();
  vertical_space(6.0f);
}

// One list entry whose name may be long or broken: a full-width selectable with the clipped name on it.
bool device_entry(const char* id, std::string_view shown, bool marked, float width, const std::string& widget,
                  const char* tip = nullptr) {
  // The selectable carries only an ID and takes the click over the full width. The cursor then
  // goes back to lay the clipped name over it, and forward again so the next entry starts below.
  // Showing the name separately also keeps a "##" within it from being read as an ImGui ID marker.
  ImVec2 at = ImGui::GetCursorScreenPos();
  bool chosen = ImGui::Selectable(id, marked, 0, ImVec2(width, 0));
  note_widget(widget);
  if (tip && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tip);
  ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(at);
  clipped_label(shown, ImGui::GetFontSize(), current_theme().text, width);
  ImGui::SetCursorScreenPos(after);
  return chosen;
}

// The result has two layers: an empty outer optional means nothing was clicked, an outer one
// holding an empty DeviceChoice means the system default was chosen. Flattening them would make
// "no click" look like "default" and reset the stored device.
std::optional<DeviceChoice> device_choices(const DeviceChoice& stored, const std::string& default_name,
                                           const std::vector<std::string>& names, float width) {
  std::optional<DeviceChoice> chosen;
  if (device_entry("##default", device_choice_shown(std::nullopt, default_name), !stored, width, "device-default",
                   tr("set.dev_default_tip")))
    chosen = DeviceChoice{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Entries share the ID "##device", so the index keeps them apart, even when two devices have
    // the same name.
    ImGui::PushID(static_cast<int>(i));
    if (device_entry("##device", names[i], stored && *stored == names[i], width, "device-entry:" + names[i]))
      chosen = DeviceChoice{names[i]};
    ImGui::PopID();
  }
  return chosen;
}

}  // namespace

// One percent gives 0.44 points and is dropped; two percent gives 0.88 and is drawn. A level of
// 250 is cut to 100 and fills all 44 points.
float level_fill_width(std::uint32_t level) {
  float width = static_cast<float>(std::min<std::uint32_t>(level, 100)) / 100.0f * kBarWidth;
  return width > 0.5f ? width : 0.0f;
}

std::string device_choice_shown(const DeviceChoice& stored, const std::string& default_name) {
  if (stored) return *stored;
  return std::string(tr("set.dev_default")) + " (" + default_name + ")";
}

std::optional<DeviceChoice> device_choice_row(std::string_view label_key, const DeviceChoice& stored,
                                              const std::string& default_name, const std::vector<std::string>& names) {
  Theme theme = current_theme();
  // The label key scopes the combo's fixed ID, so the microphone and speaker rows on one card do
  // not clash. Both ends are passed because a string_view need not end in a zero.
  ImGui::PushID(label_key.data(), label_key.data() + label_key.size());
  ImVec2 cell = ImGui::GetCursorScreenPos();
  // The label is painted into a cell of fixed width so that the combo boxes of all rows start at
  // the same x. The text is centred by hand: (22 - 12.5) / 2 puts it 4.75 points below the cell's
  // top.
  ImGui::Dummy(ImVec2(kLabelCellWidth, kLabelCellHeight));
  ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), 12.5f, ImVec2(cell.x, cell.y + (kLabelCellHeight - 12.5f) * 0.5f),
                                      u32(theme.muted), tr(label_key));
  ImGui::SameLine(0, 0);
  // Leaves 8 points free on the right within the limits: 300 points available give 292, 100 give
  // 160 and 600 give 420.
  float width = std::clamp(ImGui::GetContentRegionAvail().x - 8.0f, kComboMin, kComboMax);
  ImGui::SetNextItemWidth(width);
  std::string closed = one_line_text(device_choice_shown(stored, default_name));
  std::optional<DeviceChoice> chosen;
  bool open = ImGui::BeginCombo("##choice", closed.c_str());
  note_widget(std::string("device:") + std::string(label_key));
  if (open) {
    chosen = device_choices(stored, default_name, names, width);
    ImGui::EndCombo();
  }
  ImGui::PopID();
  // An empty list proves nothing about the stored device, for instance right after the refresh
  // button cleared it, so the line stays away. The stored name is kept either way; only a new
  // choice replaces it.
  if (stored && !names.empty() && std::find(names.begin(), names.end(), *stored) == names.end()) {
    sized_label(one_line_text(*stored + " - " + tr("set.dev_gone")), 11.0f, theme.accent2);
    note_widget(std::string("gone:") + std::string(label_key));
  }
  return chosen;
}

void about_card(App& app) {
  Theme theme = current_theme();
  e2e_header();
  card_rule();
  key_value_row("set.version", update::own_version());
  key_value_row("set.relay", app.shared->relay_url);
  vertical_space(3.0f);
  wrapped_label(tr("set.e2e_note"), 11.0f, theme.muted);
  key_value_row("set.config", config_folder().string());
  vertical_space(6.0f);
  // Offer and status are copied out once, so the rest of the frame works on one consistent value
  // while workers may set new ones. A status set by a click below therefore appears in the next
  // frame.
  std::optional<ReleaseInfo> pending = app.shared->update_offer.get();
  std::string info = app.shared->info_status.get();
  update_controls_row(app);
  if (pending) {
    vertical_space(4.0f);
    if (secondary_button("Update " + pending->version + " installieren")) install_found_update(app, *pending);
  }
  if (!info.empty()) {
    vertical_space(2.0f);
    sized_label(info, 11.5f, theme.muted);
    note_widget("info-line");
  }
}

void audio_settings_card(App& app, Appearance& copy) {
  Theme theme = current_theme();
  small_label(tr("set.audio_default"));
  check_box(copy.mic_on, tr("set.mic_default"));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("set.mic_default_tip"));
  check_box(copy.snd_on, tr("set.snd_default"));
  card_rule();
  small_label(tr("set.audio_now"));
  session_audio_row(app);
  vertical_space(6.0f);
  wrapped_label(tr("set.audio_note"), 11.5f, theme.muted);
  card_rule();
  small_label(tr("set.dev_pick"));
  // The outer optional decides whether to assign, the inner value is what gets stored. Assigning
  // an empty inner value is intended: it returns the device to the system default.
  if (auto chosen = device_choice_row("set.mic_dev", copy.mic_dev, app.default_microphone, app.microphone_names))
    copy.mic_dev = *chosen;
  vertical_space(4.0f);
  if (auto chosen = device_choice_row("set.spk_dev", copy.spk_dev, app.default_speaker, app.speaker_names))
    copy.spk_dev = *chosen;
  vertical_space(6.0f);
  if (secondary_button(tr("set.dev_refresh"))) {
    app.microphone_names.clear();
    app.speaker_names.clear();
  }
}

}  // namespace wl
