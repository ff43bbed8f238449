/*
 * Builds a MeetController whose queues, clock and device starters belong to the test. EngineDouble
 * fills the controller's link and media with fresh queues and replaces its engine functions with
 * lambdas that read the double's own members, so changing a member scripts the next call. Commands
 * collect in commands_ and come back as text through sent(). ControllerDouble adds the gtest
 * fixture, while a plain EngineDouble can be created several times inside one test.
 */
#pragma once
// A meeting controller wired to a double of the engine: the test holds the far ends of every channel,
// scripts events and room state, reads the commands sent, moves the clock and records each encoder open.
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "input/manual_clock.h"
#include "meetrtc/controller_ops.h"
#include "meetrtc/meeting_session.h"

namespace wl::test {

// The defaulted comparison lets a test compare the whole list of opens, so their order and number
// count as well as their values.
struct EncoderOpen {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t bitrate = 0;
  bool operator==(const EncoderOpen&) const = default;
};

// std::visit needs a matching overload for each alternative, so a new command type does not
// compile until it has a text here. Flags print as 1 or 0, as in "Mute audio 1".
inline std::string command_text(const MeetCommand& command) {
  struct Text {
    std::string operator()(const meet_command::Chat& c) const { return "Chat " + c.text; }
    std::string operator()(const meet_command::Typing& c) const { return "Typing " + std::to_string(c.on); }
    std::string operator()(const meet_command::Hand& c) const { return "Hand " + std::to_string(c.on); }
    std::string operator()(const meet_command::Mute& c) const { return "Mute " + c.kind + " " + std::to_string(c.on); }
    std::string operator()(const meet_command::Lobby& c) const {
      // A missing peer becomes "-", which keeps it distinct from peer 0.
      return "Lobby " + c.action + " " + (c.peer ? std::to_string(*c.peer) : "-");
    }
    std::string operator()(const meet_command::HostAction& c) const { return "HostAction " + c.action; }
    std::string operator()(const meet_command::Screen& c) const { return "Screen " + std::to_string(c.on); }
    std::string operator()(const meet_command::Remote& c) const {
      return "Remote " + std::to_string(c.on) + " " + c.program_number;
    }
    std::string operator()(const meet_command::Raw& c) const { return "Raw " + c.message.dump(); }
    std::string operator()(const meet_command::Leave&) const { return "Leave"; }
  };
  return std::visit(Text{}, command);
}

struct EngineDouble {
  EngineDouble() {
    c.link = SignallingHandle(nullptr, QueueSender<MeetCommand>(commands_), events_, state_);
    c.media.audio_frames = std::make_shared<DrainQueue<std::vector<std::int16_t>>>();
    c.media.camera_units = std::make_shared<DrainQueue<Bytes>>();
    c.media.screen_units = std::make_shared<DrainQueue<Bytes>>();
    c.media.sdp_messages = std::make_shared<DrainQueue<SdpMessage>>();
    c.media.media_events = std::make_shared<MediaEventQueue>();
    c.media.answers = std::make_shared<AnswerQueue>();
    c.media.stats = std::make_shared<Guarded<MediaStats>>();
    c.media.mic_muted = std::make_shared<std::atomic<bool>>(false);
    c.media.stop_flag = std::make_shared<std::atomic<bool>>(false);
    c.media.track_map = new_track_map();
    c.media.offer = "v=0 angebot";
    c.media.audio_mid = "0";
    c.media.camera_mid = "1";
    c.media.screen_mid = "2";
    c.engine.clock = &clock_;
    c.engine.open_encoder = [this](std::uint32_t w, std::uint32_t h, std::uint32_t fps,
                                   std::uint32_t rate) -> Result<MeetingEncoder> {
      // The attempt is recorded before the failure switch is looked at, so opens_ counts failed
      // tries too. Without the switch a real encoder is opened.
      opens_.push_back({w, h, fps, rate});
      if (encoder_fails_) return fail("kein Kodierer da");
      return open_meeting_encoder(w, h, fps, rate);
    };
    c.engine.spawn_share = [this](const ShareTarget& target) -> Result<ScreenShare> {
      if (share_fails_) return fail("kein Bildschirm da");
      // The share works on the double's own cells, through which a test supplies captured frames
      // and sees the stop flag.
      return ScreenShare(target, "Bildschirm 1", share_cells_, kShareWidth, kShareHeight);
    };
    // The lambdas capture this and read the member at call time, so a test can move the shared
    // area between two steps. The double must therefore stay where it was constructed.
    c.engine.share_rect = [this](const ShareTarget&) { return share_rect_; };
    c.engine.cursor = [this](const ShareTarget&) { return cursor_; };
    c.engine.open_frame = [this](const ShareRect& rect) {
      auto frame = std::make_shared<ShareFrameCell>();
      frame->rect.set(rect);
      // Keeping a second reference lets a test read the frame's rectangle after the controller has
      // let go of it; an empty rectangle means closed.
      frames_opened_.push_back(frame);
      return frame;
    };
    // Deadlines start from the manual clock, so advancing clock_ decides when something falls due.
    reset_meeting_timers(c, clock_.steady_now());
  }

  static constexpr std::uint32_t kShareWidth = 320;
  static constexpr std::uint32_t kShareHeight = 180;

  // Everything sent since the last call, oldest first.
  std::vector<std::string> sent() {
    std::vector<std::string> texts;
    // The items are read straight from the queue's core under its mutex, so io_ never has to run
    // for a test to see them.
    std::lock_guard guard(commands_->mutex);
    for (const auto& command : commands_->items) texts.push_back(command_text(command));
    commands_->items.clear();
    return texts;
  }

  void event(MeetEvent e) { events_->send(std::move(e)); }
  void set_room(Zustand state) { state_->set(std::move(state)); }
  std::vector<std::string> notices() const {
    std::vector<std::string> texts;
    for (const auto& m : c.messages) {
      // Sender 0 marks a notice of the controller itself; chat from participants is left out.
      if (m.from == 0) texts.push_back(m.text);
    }
    return texts;
  }

  // Must stay above commands_, whose initializer takes the executor from it.
  boost::asio::io_context io_;
  std::shared_ptr<queue_detail::Core<MeetCommand>> commands_ =
      std::make_shared<queue_detail::Core<MeetCommand>>(io_.get_executor());
  MeetEvents events_ = std::make_shared<MeetEventQueue>();
  SharedZustand state_ = std::make_shared<Guarded<Zustand>>();
  ManualClock clock_;
  std::vector<EncoderOpen> opens_;
  bool encoder_fails_ = false;
  bool share_fails_ = false;
  ShareCells share_cells_;
  std::optional<ShareRect> share_rect_ = ShareRect{0, 0, 320, 180};
  std::optional<ShareCursor> cursor_;
  std::vector<ShareBorder> frames_opened_;
  // Declared last and so destroyed first, while the clock, the cells and the members its lambdas
  // read still exist.
  MeetController c;
};

class ControllerDouble : public ::testing::Test, public EngineDouble {};

}  // namespace wl::test
