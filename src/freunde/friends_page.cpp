// The friends page: header, add-friend card, open requests, the friends list, and the two actions
// that leave the page (remote maintenance and a meeting with a friend).
#include "freunde/friends_page.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <thread>

#include "app/widgets.h"
#include "base/clock.h"
#include "freunde/friend_error.h"
#include "freunde/friends_state.h"
#include "freunde/targets.h"
#include "meet/meet_api.h"
#include "pages/account_page.h"
#include "partners/book.h"
#include "texts/texts.h"

namespace wl {
namespace {

constexpr float kDotRadius = 4.0f;

ImU32 u32(Rgba c) { return ImGui::GetColorU32(to_imgui_color(c)); }
void space(float height) { ImGui::Dummy(ImVec2(0, height)); }

// A hover text shown as plain text, never as a format.
void hover_text(const std::string& text) {
  // Refers to the item drawn last, so the call must directly follow the text it explains.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text.c_str());
}

// Buttons from the right edge leftwards; returns the clicked index, if any.
struct RightButton {
  const char* label;
  bool enabled = true;
  const char* tip = nullptr;
};
template <std::size_t N>
std::optional<std::size_t> right_buttons(float right_edge, float row_top, float row_height, std::size_t row,
                                         const std::array<RightButton, N>& from_right) {
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  float total = 0;
  for (const auto& b : from_right) total += button_width(b.label) + gap;
  // Each button adds one gap to the total, but the last needs none, hence the gap given back. With
  // widths 80 and 60 and a gap of 8 the total is 156 and the row starts 148 left of the edge: 60 +
  // 8 + 80 ends exactly on it.
  float x = right_edge - total + gap;
  // Centres the buttons on the row; when they are taller than the row they start at its top
  // instead of rising above it.
  float y = row_top + std::max(0.0f, (row_height - ImGui::GetFrameHeight()) * 0.5f);
  std::optional<std::size_t> clicked;
  // Laid out left to right, so the first one named stands rightmost.
  for (std::size_t i = N; i-- > 0;) {
    const auto& b = from_right[i];
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    ImGui::BeginDisabled(!b.enabled);
    if (ImGui::Button(b.label)) clicked = i;
    ImGui::EndDisabled();
    note_widget(std::string(b.label) + "#" + std::to_string(row));
    // ImGui reports no hover for disabled items by default. The flag lets a greyed-out button
    // still explain itself.
    if (b.tip && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", b.tip);
    x += button_width(b.label) + gap;
  }
  return clicked;
}

// Draws one friend and acts on the click only after the card is closed. Removing goes straight to
// the state, while connecting and meetings are merely noted in requests for the page to carry out
// after the list.
void friend_card(FriendsState& state, const Freund& f, std::size_t index, const Theme& theme, std::string& notice,
                 FriendRowRequests& requests, std::int64_t now_ms) {
  FriendRow row = friend_row(f, now_ms);
  std::optional<Card> card;
  card.emplace(CardStyle{theme.panel, theme.border, 10.0f, 12.0f, 8.0f, 12.0f, 8.0f});
  ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(top.x + 4.0f, top.y + 9.0f), kDotRadius,
                                              u32(f.online ? theme.accent : theme.muted));
  // The text starts 2 * 4 + 14 = 22 pixels from the card's left edge, clear of the dot.
  ImGui::SetCursorScreenPos(ImVec2(top.x + 2 * kDotRadius + 14.0f, top.y));
  // Grouping makes title and details one item, so the height read after EndGroup spans both lines
  // and the buttons are centred on the pair. The hover text is set inside the group and so belongs
  // to the details line alone.
  ImGui::BeginGroup();
  sized_text(nullptr, 13.0f, theme.text, row.title);
  sized_text(nullptr, 10.5f, theme.muted, row.details);
  if (!row.device_lines.empty()) {
    std::string lines;
    for (const auto& line : row.device_lines) lines += (lines.empty() ? "" : "\n") + line;
    hover_text(lines);
  }
  ImGui::EndGroup();
  float height = ImGui::GetItemRectSize().y;
  // The branches below go by position in this array: 0 remove, 1 connect, 2 meeting. A reordered
  // button needs its branch changed too.
  auto clicked = right_buttons<3>(card->content_right(), top.y, height, index,
                                  {{{"Entfernen"},
                                    {"Fernwartung", row.can_connect, "Sofort verbinden – zulassen muss er es trotzdem"},
                                    {"Meeting", true, "Meeting anlegen und den Link in die Zwischenablage legen"}}});
  // The card sits in an optional so that it can end here, ahead of note_widget and the click
  // handling, instead of at the end of the function.
  card.reset();
  note_widget("friend-card#" + std::to_string(index));
  if (!clicked) return;
  if (*clicked == 0) {
    // Only a failure is shown at once; the notice of success comes with the worker's event.
    if (auto removed = state.remove_friend(f); !removed) notice = removed.error_text();
  } else if (*clicked == 1) {
    // The button is enabled only with row.can_connect, so the ID is not empty here.
    requests.connect = f.tnid;
  } else {
    requests.meeting = FriendMeetingRequest{f.tnid, friend_display_name(f)};
  }
}

void incoming_card(FriendsState& state, const Anfrage& a, std::size_t index, const Theme& theme, std::string& notice) {
  Card card({theme.surface, theme.accent, 10.0f, 12.0f, 8.0f, 12.0f, 8.0f});
  ImVec2 top = ImGui::GetCursorScreenPos();
  sized_text(nullptr, 12.5f, theme.text, incoming_request_title(a));
  float height = ImGui::GetItemRectSize().y;
  ImVec2 after = ImGui::GetCursorScreenPos();
  auto clicked = right_buttons<2>(card.content_right(), top.y, height, index, {{{"Ablehnen"}, {"Annehmen"}}});
  // The buttons moved the cursor to the right. It goes back to the left edge, below whichever
  // reaches lower, title or buttons; otherwise the message would be drawn beside or under them.
  ImGui::SetCursorScreenPos(ImVec2(top.x, std::max(after.y, ImGui::GetItemRectMax().y + 2.0f)));
  if (!a.nachricht.empty()) sized_text(nullptr, 11.0f, theme.muted, shown_request_message(a.nachricht));
  if (!clicked) return;
  // Index 0 is the rightmost button, "Ablehnen".
  if (*clicked == 0) {
    if (auto declined = start_decline_worker(state, friend_key(a.tnid, a.person, a.handle)); !declined) {
      notice = declined.error_text();
    }
  } else {
    auto accepted = state.accept_request(a);
    // Accepting returns its own success text, so the notice changes at once; the worker's event
    // replaces it when the relay has answered.
    notice = accepted ? *accepted : accepted.error_text();
  }
}

void outgoing_row(FriendsState& state, const Anfrage& a, std::size_t index, const Theme& theme, std::string& notice,
                  float right) {
  ImVec2 top = ImGui::GetCursorScreenPos();
  sized_text(nullptr, 11.5f, theme.muted, outgoing_request_text(a));
  float height = ImGui::GetItemRectSize().y;
  ImVec2 after = ImGui::GetCursorScreenPos();
  auto clicked = right_buttons<1>(right, top.y, height, index, {{{"Zurücknehmen"}}});
  ImGui::SetCursorScreenPos(ImVec2(top.x, std::max(after.y, ImGui::GetItemRectMax().y + ImGui::GetStyle().ItemSpacing.y)));
  if (!clicked) return;
  // Withdrawing shares the decline path, which matches the request by its key whatever its
  // direction.
  if (auto withdrawn = start_decline_worker(state, friend_key(a.tnid, a.person, a.handle)); !withdrawn) {
    notice = withdrawn.error_text();
  }
}

void header(const FriendsState& state, const Theme& theme, gui::Frame& frame) {
  ImVec2 top = ImGui::GetCursorScreenPos();
  // Measured before the title is drawn, while the cursor still stands at the left edge of the free
  // width.
  float right = top.x + ImGui::GetContentRegionAvail().x;
  sized_text(frame.fonts().ui_bold, 19.0f, theme.text, "Freunde");
  AccountScope note = account_scope(state.relay_reached(), state.has_account());
  std::string_view scope = note.text;
  Rgba colour = note.accent ? theme.accent : theme.muted;
  ImVec2 below = ImGui::GetCursorScreenPos();
  // Starting the text its own width left of the edge makes it flush right. The cursor saved before
  // is restored afterwards, so the page continues under the title.
  ImGui::SetCursorScreenPos(ImVec2(right - text_width(11.0f, scope), top.y + 4.0f));
  sized_text(nullptr, 11.0f, colour, scope);
  ImGui::SetCursorScreenPos(below);
}

void add_friend_card(App& app, FriendsState& state, const Theme& theme) {
  Card card({theme.panel, theme.border, 10.0f, 12.0f, 12.0f, 12.0f, 12.0f});
  // Changes only the wording of the hints. Whether a name may be used without an account is
  // decided by send_request.
  bool account = state.has_account();
  sized_text(nullptr, 11.5f, theme.muted,
             account ? "Tarnovelle-Nummer oder @Name des Freundes" : "Tarnovelle-Nummer des Freundes");
  ImGui::SetNextItemWidth(190.0f);
  ImGui::InputTextWithHint("##add_friend", account ? "497 628 420 oder @anna" : "497 628 420", &app.friends_input);
  note_widget("add-friend");
  // Sends on Enter only when it ended the editing in this frame; leaving the field by a click
  // elsewhere does not send. It must be read before the button is drawn, since IsItemDeactivated
  // refers to the last item.
  bool enter = ImGui::IsItemDeactivated() && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
                                             ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter)));
  ImGui::SameLine();
  bool clicked = ImGui::Button("Anfrage senden");
  if (clicked || enter) {
    auto sent = state.send_request(app.friends_input);
    if (sent) {
      app.friends_notice = *sent;
      // Cleared on success only, so a rejected entry stays in the field and can be corrected.
      app.friends_input.clear();
    } else {
      app.friends_notice = sent.error_text();
    }
  }
  // Drawn ahead of the requests and the friends list, so a notice set by one of their cards
  // appears in the next frame.
  if (!app.friends_notice.empty()) {
    space(4.0f);
    sized_text(nullptr, 11.0f, theme.muted, app.friends_notice);
  }
}

}  // namespace

std::shared_ptr<FriendsState> start_friends(App& app) {
  std::string relay = app.shared->relay_url;
  return FriendsState::start(app.friends, app.account, [&] { return device_friends_setup(relay); });
}

void draw_friends_page(App& app, gui::Frame& frame) {
  Theme theme = current_theme();
  // The local shared_ptr keeps the state alive until the whole page has been drawn.
  std::shared_ptr<FriendsState> state = start_friends(app);
  // Results of finished workers are taken in before anything is drawn, so their notice already
  // shows in this frame.
  apply_friend_events(state->results()->drain(), app.friends_notice);

  header(*state, theme, frame);
  space(2.0f);
  sized_text(nullptr, 11.0f, theme.muted,
             "Eine Freundschaft gilt erst, wenn BEIDE zugestimmt haben. Danach genügt ein Klick.");
  space(10.0f);
  add_friend_card(app, *state, theme);

  // These are the page's own copies: a click that removes a request or friend changes the book,
  // not the vectors being walked. They are fetched after the add-friend card, so its request can
  // be included.
  std::vector<Anfrage> incoming = state->incoming_requests();
  std::vector<Anfrage> outgoing = state->outgoing_requests();
  std::vector<Freund> friends = state->friends_sorted();
  space(10.0f);
  if (!incoming.empty() || !outgoing.empty()) {
    sized_text(nullptr, 11.5f, theme.muted, "Anfragen");
    for (std::size_t i = 0; i < incoming.size(); ++i) {
      // The cards repeat the same button labels, and ImGui tells widgets apart by ID; without the
      // pushed index their buttons would collide.
      ImGui::PushID(static_cast<int>(i));
      incoming_card(*state, incoming[i], i, theme, app.friends_notice);
      ImGui::PopID();
      space(4.0f);
    }
    float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    for (std::size_t i = 0; i < outgoing.size(); ++i) {
      // Numbering continues after the incoming cards: with two of those, the first outgoing row
      // gets 2.
      ImGui::PushID(static_cast<int>(incoming.size() + i));
      outgoing_row(*state, outgoing[i], i, theme, app.friends_notice, right);
      ImGui::PopID();
    }
    space(10.0f);
  }
  sized_text(nullptr, 11.5f, theme.muted, "Deine Freunde");
  if (friends.empty()) {
    space(6.0f);
    sized_text(nullptr, 12.0f, theme.muted, "Noch niemand. Schick oben eine Anfrage.");
  }
  FriendRowRequests requests;
  // Size 0 x 0 takes the space that is left, so the friends scroll while the header and requests
  // stay put. EndChild has to be called whatever BeginChild returns.
  ImGui::BeginChild("##friends_list", ImVec2(0, 0), false);
  // Read once, so every row's relative time refers to the same moment.
  const std::int64_t now_ms = system_clock().unix_millis();
  for (std::size_t i = 0; i < friends.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    friend_card(*state, friends[i], i, theme, app.friends_notice, requests, now_ms);
    ImGui::PopID();
    space(5.0f);
  }
  ImGui::EndChild();
  // Runs after EndChild, once all cards are drawn, with whatever the clicked card noted.
  apply_friend_row_requests(app, requests);
}

void apply_friend_row_requests(App& app, const FriendRowRequests& requests) {
  if (requests.connect) {
    app.hand_over_connection(*requests.connect);
  }
  if (requests.meeting) start_friend_meeting(app, requests.meeting->name);
}

// Creates the meeting on a detached thread so the page keeps drawing. A set app.friend_meeting
// marks a creation in progress, and apply_friend_meeting clears it once the answer is in.
void start_friend_meeting(App& app, const std::string& name) {
  if (app.friend_meeting) return;  // one creation at a time
  auto job = std::make_shared<FriendMeetingJob>();
  job->name = name;
  app.friend_meeting = job;
  // The thread holds the job and not the App, so the job lives as long as either side needs it.
  // The name is set before the start and not changed later, so it is read without the lock.
  std::thread([job] {
    // Runs before the lock is taken; holding it during the call would make apply_friend_meeting,
    // and the caller with it, wait for the whole creation.
    auto created = create_meeting("Mit " + job->name, false);
    std::lock_guard lock(job->lock);
    job->answer = std::move(created);
  }).detach();
}

// Has to be called again and again: it returns at once while no job runs or its answer is still
// open, and handles a finished answer exactly once.
void apply_friend_meeting(App& app) {
  if (!app.friend_meeting) return;
  std::optional<Result<Meeting>> answer;
  {
    std::lock_guard lock(app.friend_meeting->lock);
    answer = std::move(app.friend_meeting->answer);
  }
  if (!answer) return;
  // Copied before the reset, which may free the job. Resetting ahead of the error check lets a
  // failed creation be tried again.
  std::string name = app.friend_meeting->name;
  app.friend_meeting.reset();
  if (!*answer) {
    app.friends_notice = "Meeting geht nicht: " + answer->error_text();
    return;
  }
  // Refers to the local answer, so it stays valid after the job is gone.
  const Meeting& meeting = **answer;
  ImGui::SetClipboardText(meeting_invitation_text(meeting).c_str());
  remember_meeting(meeting);
  app.friends_notice = "Meeting angelegt, Einladung kopiert - schick sie " + name + " (z. B. per Chat).";
  // A meeting that runs in the open meeting window stays its meeting.
  if (!app.meeting_ui.meeting_open) app.meeting_ui.meet_current = meeting;
  app.page = Page::Meetings;
}

}  // namespace wl
