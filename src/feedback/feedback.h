#pragma once
// The feedback form's sender: the request body, the endpoint on the relay's host and one POST on a
// thread of its own, whose progress lives in one process-wide state the page reads every frame.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "theme/theme.h"

namespace wl {

struct SharedHostState;

enum class FeedbackKind : std::uint8_t { Bug, Idea };

inline constexpr std::size_t kFeedbackTextChars = 4000;
inline constexpr std::size_t kFeedbackContactChars = 200;
inline constexpr std::string_view kFeedbackThanks = "Danke - ist angekommen.";
inline constexpr std::string_view kFeedbackUnreachable = "Nicht erreichbar: ";

enum class FeedbackPhase : std::uint8_t { Idle = 0, Sending = 1, Sent = 2, Failed = 3 };

// One per process: survives leaving and re-opening the page.
struct FeedbackSendState {
  std::atomic<FeedbackPhase> phase{FeedbackPhase::Idle};
  Guarded<std::string> status;
  // Window thread only: the text was emptied after the latest success.
  bool success_taken = false;
};
FeedbackSendState& feedback_send_state();

// Tab → \t, line feed → \n, carriage return dropped, quote and backslash escaped, other controls below
// U+0020 → one space; everything else (U+007F and non-ASCII too) copied.
std::string json_escape(std::string_view text);

// The compact body: kind, text cut to 4000 characters then trimmed, contact cut to 200 then trimmed,
// version, ID, device name and the system it runs on.
std::string feedback_body(FeedbackKind kind, std::string_view text, std::string_view contact, std::string_view id,
                          std::string_view device);

// The endpoint for a relay address: `override_url` unchanged when given, else
// "{http|https}://{host}/tn-feedback" with the host (port kept) of the relay address.
std::string feedback_url_for(std::string_view relay_address, const std::optional<std::string>& override_url);
// The same for TN_RELAY (or the built-in relay) and TN_FEEDBACK_URL.
std::string feedback_url();

// One POST; sets the status and the phase. Blocks for at most the web client's limits.
void send_feedback(const std::string& url, const std::string& body);

// The send button's action: copies ID and device name, builds the body, marks the state as sending
// and starts the sender thread. False (nothing started) while a send runs or the text is blank.
bool start_feedback_send(const SharedHostState& host, FeedbackKind kind, std::string_view text,
                         std::string_view contact);

// The card: intro, the two kind buttons, the message and contact fields and the send row.
void feedback_page(const SharedHostState& host, FeedbackKind& kind, std::string& text, std::string& contact,
                   Rgba good, Rgba muted);

}  // namespace wl
