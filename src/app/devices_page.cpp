/*
 * Draws the address book every frame from a freshly sorted copy and applies what the user picked
 * once drawing is done. devices_page draws the folder column, the grouped list and, with a device
 * selected, the details pane; rows, menus and the card fill one DeviceRequests, which
 * carry_out_device_requests works through at the end. The edit card is different: it writes to the
 * book while it is drawn. Search text and folder filter are copied before drawing, so a folder
 * click reaches the list in the next frame. Fold states live in the toolkit's window storage,
 * backed by the values read from the ini file.
 */
#include "app/devices_page.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "app/home_frame.h"
#include "app/icons.h"
#include "app/page_card.h"
#include "app/widgets.h"
#include "base/text.h"
#include "texts/texts.h"

namespace wl {

namespace {

constexpr float kFolderColumnWidth = 148.0f;
const ImVec2 kFolderButtonSize(140.0f, 28.0f);
constexpr float kListMinWidth = 320.0f;
// The pane's 276 points plus the 12 points devices_page leaves between list and pane; change the
// three together.
constexpr float kPaneReserve = 288.0f;
constexpr float kPaneWidth = 276.0f;
constexpr std::size_t kRecentRows = 3;
// With three rows or fewer the recent group would only repeat the whole list, so it starts at
// four.
constexpr std::size_t kRecentMinRows = 4;
// fold_write_all looks up the window by this name to read the current fold values from its
// storage.
constexpr const char* kPageWindow = "##page";
constexpr const char* kGroupListId = "##device_groups";
constexpr const char* kFoldSection = "DeviceGroups";

// GetColorU32 also multiplies in the style's alpha, so hand-drawn shapes fade together with the
// toolkit's own widgets.
ImU32 u32(Rgba color) { return ImGui::GetColorU32(to_imgui_color(color)); }
// The Dummy is an item of its own, so the style's item spacing comes on top of `points`.
void space(float points) { ImGui::Dummy(ImVec2(0, points)); }
// Passes the end pointer because a string_view need not be null-terminated; FLT_MAX switches
// wrapping off, so the result is the width of the unwrapped text.
float text_width(float size, std::string_view text) {
  return ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}
// An ID that presence knows nothing about counts as offline.
bool is_online(const PresenceState& presence, std::string_view id) {
  auto seen = presence_of(presence, id);
  return seen && seen->online;
}

std::vector<std::string> ids_of(const std::vector<Partner>& rows) {
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const Partner& row : rows) ids.push_back(row.id);
  return ids;
}

// --- fold states ---------------------------------------------------------------------------------

// Values read from the ini file before the list first asked for them.
std::map<ImGuiID, bool>& loaded_folds() {
  static std::map<ImGuiID, bool> folds;
  return folds;
}
// The keys fold_write_all writes: those read from the ini file and those toggled since. A group
// that is in neither stays out of the file.
std::set<ImGuiID>& known_fold_keys() {
  static std::set<ImGuiID> keys;
  return keys;
}

// Seeds the title's hash with the list's ID, which depends on the current window and ID stack.
// Reading and writing a fold state must therefore happen at the same stack level, or they use
// different keys. As the title is the translated text, each wording of it has its own state.
ImGuiID fold_key(std::string_view title) {
  ImGuiID list = ImGui::GetID(kGroupListId);
  return ImHashStr(title.data(), title.size(), list);
}

// The toolkit skips the lines of a section whose open function returns null. The 1 is only a
// non-null marker; fold_read_line ignores it and nothing dereferences it.
void* fold_read_open(ImGuiContext*, ImGuiSettingsHandler*, const char* name) {
  return std::string_view(name) == "Folds" ? reinterpret_cast<void*>(1) : nullptr;
}
// "0x0000ABCD=1" stores key 0xABCD as folded. Lines without both numbers, such as blank ones, are
// ignored, and any non-zero value means folded.
void fold_read_line(ImGuiContext*, ImGuiSettingsHandler*, void*, const char* line) {
  unsigned key = 0;
  int folded = 0;
  if (std::sscanf(line, "0x%08X=%d", &key, &folded) != 2) return;
  loaded_folds()[key] = folded != 0;
  known_fold_keys().insert(key);
}
// The toolkit rewrites its ini file as a whole, so a state left out here is lost. The window's
// storage wins; -1 means the group was not asked for yet, and then the loaded value is written
// back. A folded group that had no rows to show in this run thus stays folded for the next one.
void fold_write_all(ImGuiContext*, ImGuiSettingsHandler* handler, ImGuiTextBuffer* out) {
  ImGuiWindow* page = ImGui::FindWindowByName(kPageWindow);
  out->appendf("[%s][Folds]\n", handler->TypeName);
  for (ImGuiID key : known_fold_keys()) {
    int value = page ? page->StateStorage.GetInt(key, -1) : -1;
    if (value < 0) {
      auto loaded = loaded_folds().find(key);
      if (loaded == loaded_folds().end()) continue;
      value = loaded->second ? 1 : 0;
    }
    out->appendf("0x%08X=%d\n", key, value);
  }
  out->append("\n");
}

// --- drawing -------------------------------------------------------------------------------------

void folder_entry(App& app, std::string_view icon_name, std::string_view name, std::size_t count,
                  const std::string& filter_value) {
  Theme theme = current_theme();
  bool selected = app.folder_filter == filter_value;
  std::string label = std::string(name) + "  " + std::to_string(count);
  ImGui::PushID(filter_value.c_str());
  // Taken before the button is submitted, because that moves the cursor; the highlight, icon and
  // text are then painted over the button's area from this corner.
  ImVec2 at = ImGui::GetCursorScreenPos();
  bool clicked = ImGui::InvisibleButton("##folder", kFolderButtonSize);
  note_widget("folder:" + filter_value);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (selected) draw->AddRectFilled(at, ImVec2(at.x + kFolderButtonSize.x, at.y + kFolderButtonSize.y),
                                    u32(scaled_color(theme.accent, 0.14f)), ImGui::GetStyle().FrameRounding);
  Rgba tint = selected ? theme.accent : theme.muted;
  paint_icon(icon_name, at.x + 8.0f, at.y + (kFolderButtonSize.y - 14.0f) * 0.5f, 14.0f, tint);
  std::string shown = one_line_text(label);
  // Cuts a long folder name 4 points before the button's right edge instead of letting it run into
  // the list.
  ImGui::PushClipRect(at, ImVec2(at.x + kFolderButtonSize.x - 4.0f, at.y + kFolderButtonSize.y), true);
  draw->AddText(ImGui::GetFont(), 12.0f, ImVec2(at.x + 28.0f, at.y + (kFolderButtonSize.y - 12.0f) * 0.5f),
                u32(selected ? theme.text : theme.muted), shown.c_str());
  ImGui::PopClipRect();
  if (clicked) app.folder_filter = filter_value;
  ImGui::PopID();
  space(2.0f);
}

// The counts come from the whole book, not from the search hits, so they stay the same while the
// user types. The zero-height Dummy holds the column at its full width, which keeps the list's
// left edge in place.
void folder_column(App& app, const std::vector<Partner>& rows) {
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(kFolderColumnWidth, 0));
  small_label(tr("dev.folder"));
  folder_entry(app, "devices", tr("dev.folder_all"), rows.size(), "");
  for (const std::string& folder : app.book.groups()) {
    std::size_t count = std::count_if(rows.begin(), rows.end(), [&](const Partner& row) { return row.group == folder; });
    folder_entry(app, "files", folder, count, folder);
  }
  ImGui::EndGroup();
}

void list_header(App& app, const std::vector<Partner>& rows, float width) {
  Theme theme = current_theme();
  float left = ImGui::GetCursorScreenPos().x;
  sized_label(tr_fmt("dev.count", std::to_string(rows.size())), 12.0f, theme.muted);
  constexpr float kTipWidth = 28.0f;
  // Places the two buttons from the right edge, taking each as 28 points wide. With a width of 400
  // and a spacing of 8, refresh starts at 336 and plus at 372.
  same_line_at(left + width - 2 * kTipWidth - ImGui::GetStyle().ItemSpacing.x);
  if (icon_tip_button("refresh", tr("dev.refresh_tip"))) set_presence_ids(*app.presence, ids_of(rows));
  same_line_at(left + width - kTipWidth);
  // Opens the add dialog with the digits already typed into the search: "12 34a" becomes "1234".
  if (icon_tip_button("plus", tr("dev.add_tip"))) app.add_device_dialog = AddDeviceDialog{digits_of(app.search_text)};
}

void device_row(App& app, const Partner& row, DeviceRequests& requests, float width) {
  Theme theme = current_theme();
  bool online = is_online(*app.presence, row.id);
  std::string name = partner_display_name(*app.presence, row);
  std::string id_text = format_id(row.id);
  bool selected = app.selected_partner && *app.selected_partner == row.id;
  ImGui::PushID(row.id.c_str());
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImDrawListSplitter layers;
  // The selection background needs the row's height, which is known only after the content is laid
  // out. Content therefore goes to channel 1 and the background later to channel 0, which Merge
  // puts underneath.
  layers.Split(draw, 2);
  layers.SetCurrentChannel(draw, 1);
  ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  space(3.0f);
  ImGui::Dummy(ImVec2(10.0f, 0));
  ImGui::SameLine(0, 0);
  float inner = width - 20.0f;
  float row_left = ImGui::GetCursorScreenPos().x;
  icon(device_icon_for_name(name), 15.0f, online ? theme.good : scaled_color(theme.muted, 0.55f));
  ImGui::SameLine();
  const char* badge = tr(online ? "st.online" : "st.offline");
  // Width of the block at the right end: menu button 21, gap 4, badge text with 20 around it, gap
  // 10, ID text. The font sizes must match those used for drawing below, or the block misses the
  // right edge.
  float right_part = 21.0f + 4.0f + text_width(11.5f, badge) + 20.0f + 10.0f + text_width(12.0f, id_text);
  float marks = (row.favorite ? 11.0f + 8.0f : 0.0f) + (app.is_own_id(row.id) ? text_width(10.5f, tr("dev.me")) + 8 : 0);
  // What is left for the name once the icon, the marks and the right block have their space. With
  // a width of 400, inner is 380; a right block of 165, no marks and a spacing of 8 leave 380 - 15
  // - 165 - 16 = 184. The minimum of 20 keeps part of the name visible in a narrow list.
  float name_room = std::max(20.0f, inner - 15.0f - right_part - marks - 2 * ImGui::GetStyle().ItemSpacing.x);
  clipped_label(name, 12.5f, online ? theme.text : scaled_color(theme.muted, 0.75f), name_room);
  note_widget("row:" + row.id);
  // IsItemHovered refers to the item submitted last, so these two tests must stay directly behind
  // the name label. Only the name reacts to clicks, not the whole row. A double click selects the
  // device as well as asking to connect.
  if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) app.selected_partner = row.id;
  if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) requests.connect = row.id;
  if (row.favorite) {
    ImGui::SameLine();
    icon("star", 11.0f, theme.accent);
  }
  if (app.is_own_id(row.id)) {
    ImGui::SameLine();
    sized_label(tr("dev.me"), 10.5f, theme.accent);
  }
  same_line_at(row_left + inner - right_part);
  sized_label(id_text, 12.0f, online ? theme.muted : scaled_color(theme.muted, 0.70f));
  ImGui::SameLine(0, 10.0f);
  status_badge(online, badge);
  ImGui::SameLine(0, 4.0f);
  ImVec2 dots_at = ImGui::GetCursorScreenPos();
  // OpenPopup and BeginPopup hash the popup's name with the ID stack, so both must run at this
  // same level, inside the row's pushed ID.
  if (ImGui::InvisibleButton("##dots", ImVec2(21.0f, 19.0f))) ImGui::OpenPopup("##row_menu");
  note_widget("dots:" + row.id);
  paint_icon("dots", dots_at.x + 4.0f, dots_at.y + 3.0f, 13.0f, theme.muted);
  if (ImGui::BeginPopup("##row_menu")) {
    device_menu(row, requests);
    ImGui::EndPopup();
  }
  space(3.0f);
  ImGui::EndGroup();
  layers.SetCurrentChannel(draw, 0);
  if (selected) {
    // After EndGroup the last item is the whole group, so its rectangle gives the row's bottom
    // edge.
    ImVec2 bottom = ImGui::GetItemRectMax();
    draw->AddRectFilled(top, ImVec2(top.x + width, bottom.y), u32(theme.selected));
  }
  layers.Merge(draw);
  ImGui::PopID();
}

void group_header(std::string_view title, std::size_t rows, bool folded, float width) {
  Theme theme = current_theme();
  std::string label = std::string(title) + "  " + std::to_string(rows);
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::PushID(title.data(), title.data() + title.size());
  bool clicked = ImGui::InvisibleButton("##group", ImVec2(width, 24.0f));
  note_widget(std::string("group:") + std::string(title));
  // Popped before set_group_folded runs: with the title still on the stack, the state would go
  // under a key that group_folded never reads.
  ImGui::PopID();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(at, ImVec2(at.x + width, at.y + 24.0f), u32(theme.surface), ImGui::GetStyle().FrameRounding);
  paint_icon(folded ? "chevron-right" : "chevron-down", at.x + 8.0f, at.y + 6.0f, 12.0f, theme.muted);
  draw->AddText(ImGui::GetFont(), 12.0f, ImVec2(at.x + 26.0f, at.y + 6.0f), u32(theme.text), label.c_str());
  // grouped_list has already read `folded` for this frame, so the rows appear or vanish in the
  // next one.
  if (clicked) set_group_folded(title, !folded);
}

void grouped_list(App& app, const std::vector<Partner>& rows, const std::string& search, const std::string& folder,
                  float width, DeviceRequests& requests) {
  Theme theme = current_theme();
  float left = ImGui::GetCursorScreenPos().x;
  ImGui::Dummy(ImVec2(12.0f, 0));
  ImGui::SameLine(0, 0);
  sized_label(tr("dev.name"), 10.0f, theme.muted);
  float status_w = text_width(10.0f, tr("dev.status"));
  float id_w = text_width(10.0f, tr("dev.id"));
  // The headings are placed from the right edge inwards. With a width of 400, a status text of 30
  // and an ID text of 10, they start at 342 and 304.
  same_line_at(left + width - 28.0f - status_w - 28.0f - id_w);
  sized_label(tr("dev.id"), 10.0f, theme.muted);
  same_line_at(left + width - 28.0f - status_w);
  sized_label(tr("dev.status"), 10.0f, theme.muted);
  space(3.0f);
  ImVec2 line = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddLine(line, ImVec2(line.x + width, line.y), u32(theme.border), 1.0f);
  space(1.0f);
  space(3.0f);
  std::size_t drawn = 0;
  for (const DeviceGroup& group : device_groups(rows, search, folder, *app.presence)) {
    const char* title = tr(group.title_key);
    bool folded = group_folded(title);
    group_header(title, group.rows.size(), folded, width);
    // Rows of a folded group count too; otherwise folding every group would bring up the notice
    // for an empty list.
    drawn += group.rows.size();
    if (folded) continue;
    for (const Partner& row : group.rows) device_row(app, row, requests, width);
  }
  if (drawn > 0) return;
  space(8.0f);
  float icon_x = left + (width - 24.0f) * 0.5f;
  next_line_at(icon_x);
  icon("devices", 24.0f, theme.muted);
  // A book without rows gets a different text from a search or folder that matches none.
  const char* empty = tr(rows.empty() ? "dev.empty" : "dev.nohit");
  next_line_at(left + std::max(0.0f, (width - text_width(12.0f, empty)) * 0.5f));
  sized_label(empty, 12.0f, theme.muted);
  note_widget(rows.empty() ? "dev.empty" : "dev.nohit");
  space(8.0f);
}

void list_column(App& app, const std::vector<Partner>& rows, const std::string& search, const std::string& folder,
                 float reserved, DeviceRequests& requests) {
  // With 1000 points available and the pane open, the list gets 1000 - 288 - 12 = 700. With 500
  // the result would be 200, so the minimum of 320 applies and the pane moves further right.
  float width = std::max(kListMinWidth, ImGui::GetContentRegionAvail().x - reserved - 12.0f);
  ImGui::BeginGroup();
  ImGui::PushItemWidth(width);
  ImGui::Dummy(ImVec2(width, 0));
  list_header(app, rows, width);
  space(4.0f);
  page_card("##devlist", width, ImVec2(0, 5.0f), 10.0f, [&] { grouped_list(app, rows, search, folder, width, requests); });
  space(6.0f);
  status_dot(true);
  ImGui::SameLine();
  sized_label(tr("dev.secure"), 11.0f, current_theme().muted);
  ImGui::PopItemWidth();
  ImGui::EndGroup();
}

// Must be called with a device selected. The ID and the entry are copies, so the drawing does not
// depend on references into a book that the edit card may change. An ID the book does not hold is
// drawn from a default Partner, while requests still carry the selected ID.
void details_pane(App& app, DeviceRequests& requests, gui::Frame& frame) {
  const std::string id = *app.selected_partner;
  const Partner* live = find_partner(app.book.entries, id);
  Partner entry = live ? *live : Partner{};
  bool online = is_online(*app.presence, entry.id);
  std::string name = partner_display_name(*app.presence, entry);
  Theme theme = current_theme();
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(kPaneWidth, 0));
  ImGui::PushItemWidth(kPaneWidth);
  settings_card("##details", kPaneWidth, [&] {
    DeviceRequests card;
    device_details(name, online, entry, DeviceCardLook{theme.text, theme.muted, frame.fonts().ui_bold}, card,
                   app.book.now_seconds());
    // The card acts on the selected device only.
    if (card.connect) requests.connect = id;
    if (card.ask) requests.ask = id;
    if (card.edit) requests.edit = id;
  });
  // Selecting another device only hides the edit card; its unsaved text is still there when the
  // first device is selected again.
  if (app.edit_device_dialog && app.edit_device_dialog->id == id) {
    space(8.0f);
    small_label(tr("dev.edit"));
    // The form works on a copy, so save and cancel can drop the dialog while the values are still
    // in use. Without an answer the copy is stored back, which carries the typed text into the
    // next frame.
    DeviceEditDialog working = *app.edit_device_dialog;
    DeviceEditFlags flags;
    settings_card("##edit", kPaneWidth, [&] { device_edit_form(working, flags, app.book, id); });
    if (flags.save) {
      app.book.rename(id, working.name);
      app.book.set_group(id, working.folder);
      app.book.entry(id).note = std::string(trim(working.note));
      app.book.save();
      // An empty password field means "leave the stored password as it is", not "delete it".
      if (!working.password.empty()) app.book.set_password(id, working.password);
      app.edit_device_dialog.reset();
    } else if (flags.cancel) {
      app.edit_device_dialog.reset();
    } else {
      app.edit_device_dialog = std::move(working);
    }
  }
  ImGui::PopItemWidth();
  ImGui::EndGroup();
}

}  // namespace

std::string partner_display_name(const PresenceState& presence, const Partner& row) {
  if (!is_blank(row.name)) return row.name;
  if (auto seen = presence_of(presence, row.id)) {
    std::string reported(trim(seen->name));
    if (!reported.empty()) return reported;
  }
  return format_id(row.id);
}

// One row can appear in several groups: a favourite that is online and among the first three
// matches shows up under recent, favourites and online. Recent takes the rows in the order given,
// so the caller's sorting decides what it holds. Its minimum counts all rows passed in.
std::vector<DeviceGroup> device_groups(const std::vector<Partner>& rows, std::string_view normalized_search,
                                       std::string_view folder, const PresenceState& presence) {
  std::vector<DeviceGroup> groups;
  DeviceGroup recent{"dev.group_recent", {}}, favourites{"dev.group_fav", {}}, online{"dev.group_online", {}},
      offline{"dev.group_offline", {}};
  bool with_recent = rows.size() >= kRecentMinRows && normalized_search.empty() && folder.empty();
  for (const Partner& row : rows) {
    if (!device_matches_filter(normalized_search, folder, row)) continue;
    if (with_recent && recent.rows.size() < kRecentRows) recent.rows.push_back(row);
    if (row.favorite) favourites.rows.push_back(row);
    (is_online(presence, row.id) ? online : offline).rows.push_back(row);
  }
  for (DeviceGroup* group : {&recent, &favourites, &online, &offline})
    if (!group->rows.empty()) groups.push_back(std::move(*group));
  return groups;
}

// Compares the characters directly because std::isdigit is undefined for the negative char values
// that UTF-8 bytes can have. "12-34 a5" gives "12345".
std::string digits_of(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits.push_back(c);
  return digits;
}

// The order matters when slots coincide: edit selects the device and opens its form, and a remove
// of the same device later in the call closes both again.
void carry_out_device_requests(App& app, const DeviceRequests& requests) {
  if (requests.edit) {
    const std::string& id = *requests.edit;
    app.selected_partner = id;
    const Partner* live = find_partner(app.book.entries, id);
    // Replaces any form already open, together with its unsaved text. For an ID the book does not
    // hold, the form starts with the ID alone.
    app.edit_device_dialog = live ? DeviceEditDialog{id, live->name, "", live->note, live->group} : DeviceEditDialog{id};
  }
  if (requests.connect) app.set_partner_id(*requests.connect);
  if (requests.ask) {
    // ask_access takes no arguments, so the target is put into the connect fields before the call.
    app.connect_id = *requests.ask;
    app.connect_password.clear();
    app.selected_partner = *requests.ask;
    app.ask_access();
  }
  if (requests.favourite) {
    Partner& entry = app.book.entry(*requests.favourite);
    entry.favorite = !entry.favorite;
    // The second save leaves the backup equal to the new state.
    app.book.save();
    app.book.save();
  }
  if (requests.remove) {
    const std::string& id = *requests.remove;
    // The entry stays in the book, marked as deleted and stamped with the time, but loses its
    // secret and favourite mark. An unknown ID changes no entry, though the book is still saved.
    for (Partner& entry : app.book.entries) {
      if (entry.id != id) continue;
      entry.deleted = true;
      entry.at = app.book.now_seconds();
      entry.secret.reset();
      entry.favorite = false;
      break;
    }
    // Saved twice as for a favourite, so that the backup does not keep the entry with its secret.
    app.book.save();
    app.book.save();
    // Without this the page would go on drawing a pane for the removed device.
    if (app.selected_partner && *app.selected_partner == id) {
      app.selected_partner.reset();
      app.edit_device_dialog.reset();
    }
  }
}

// A repeated call for the same context finds the handler by its type hash and returns. The re-read
// at the end works on the toolkit's current context, so `context` should be the current one.
void register_fold_state_handler(ImGuiContext* context) {
  if (!context) return;
  ImGuiContext& g = *context;
  ImGuiID type_hash = ImHashStr(kFoldSection);
  for (const ImGuiSettingsHandler& existing : g.SettingsHandlers)
    if (existing.TypeHash == type_hash) return;
  ImGuiSettingsHandler handler;
  handler.TypeName = kFoldSection;
  handler.TypeHash = type_hash;
  handler.ReadOpenFn = fold_read_open;
  handler.ReadLineFn = fold_read_line;
  handler.WriteAllFn = fold_write_all;
  g.SettingsHandlers.push_back(handler);
  // A context that read its ini file before the page existed reads it once more for the folds.
  if (g.SettingsLoaded && g.IO.IniFilename) ImGui::LoadIniSettingsFromDisk(g.IO.IniFilename);
}

// Looks in the window's storage first, then in the loaded values, and treats an unknown group as
// open. A loaded value is copied into the storage on first use, so later frames stop at the first
// lookup.
bool group_folded(std::string_view title) {
  ImGuiID key = fold_key(title);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  int value = storage->GetInt(key, -1);
  if (value >= 0) return value != 0;
  auto loaded = loaded_folds().find(key);
  if (loaded == loaded_folds().end()) return false;
  storage->SetInt(key, loaded->second ? 1 : 0);
  return loaded->second;
}

void set_group_folded(std::string_view title, bool folded) {
  ImGuiID key = fold_key(title);
  ImGui::GetStateStorage()->SetInt(key, folded ? 1 : 0);
  // Without the key in this set, fold_write_all would skip the new state. The dirty mark only
  // schedules the write; the toolkit saves the file after its own delay.
  known_fold_keys().insert(key);
  ImGui::MarkIniSettingsDirty();
}

void devices_page(App& app, gui::Frame& frame) {
  std::vector<Partner> rows = sorted_partners(app.book.entries);
  set_presence_ids(*app.presence, ids_of(rows));
  std::string search = normalize_search_text(app.search_text);
  std::string folder = app.folder_filter;
  // Read before the list is drawn, so the click that first opens the pane narrows the list only
  // from the next frame on.
  float reserved = app.selected_partner ? kPaneReserve : 0.0f;
  DeviceRequests requests;
  folder_column(app, rows);
  ImGui::SameLine(0, 10.0f);
  list_column(app, rows, search, folder, reserved, requests);
  if (app.selected_partner) {
    ImGui::SameLine(0, 12.0f);
    details_pane(app, requests, frame);
  }
  // Runs last because the requests change the book, the selection and the edit form, which the
  // code above is still drawing from.
  carry_out_device_requests(app, requests);
}

}  // namespace wl
