#pragma once
// The home window's page dispatch, the friends page with its rows, and the start page's recent-
// connections and friends cards. Window thread only; compiled into the window's module.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app.h"
#include "base/result.h"
#include "freunde/friend_rows.h"
#include "meet/meeting.h"

namespace wl {

// Draws the page `app.page` chooses and applies what the page hands back.
void draw_page(App& app, gui::Frame& frame);

// The friends page in full (Page 3).
void draw_friends_page(App& app, gui::Frame& frame);
// The friends state as the rail starts it: built on the first call, the same one afterwards.
std::shared_ptr<FriendsState> start_friends(App& app);

// The friend-meeting creation on its worker: one at a time; its answer is applied in the frame it
// arrives (see apply_friend_meeting).
struct FriendMeetingJob {
  std::string name;
  std::mutex lock;
  std::optional<Result<Meeting>> answer;  // under lock
};
// Starts the creation for the friend's display name; nothing while one runs.
void start_friend_meeting(App& app, const std::string& name);
// Applies an arrived answer: clipboard, remembered, notice, meetings page; or the failure notice.
void apply_friend_meeting(App& app);
// Carries out the friend rows' requests of one frame.
void apply_friend_row_requests(App& app, const FriendRowRequests& requests);

// The start page's last two cards, each drawn in its frame and applied after it.
void recent_connections_card(App& app);
void friends_card(App& app);

}  // namespace wl
