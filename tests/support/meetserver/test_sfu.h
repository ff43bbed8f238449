#pragma once
// The test meeting server's small SFU: per participant a session of our own WebRTC stack on a loopback
// UDP socket answers the participant's offer; every publication of another participant in the room adds
// a send-only section to the participant's session, announced with "track" and a server offer. Whole
// frames are forwarded unchanged (sealed ones stay opaque), key-frame requests go back to the sender,
// and the video payloads that pass are recorded.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace wl::test {

struct SfuPayload {
  std::uint64_t from = 0;
  bool video = false;
  bool after_loss = false;  // the stack lost packets of this stream before it: the unit may be damaged
  std::vector<std::uint8_t> payload;
};

// Media payload bytes (sealed frames as they travel, without RTP and SRTP) in from the participants and out
// to the subscribers.
struct SfuBytes {
  std::uint64_t in = 0;
  std::uint64_t out = 0;
};

// A misbehaving SFU for tests of what a client does with bad input. Each hook is called on the SFU's thread;
// an empty one leaves that part as it is.
struct SfuHostility {
  // The text of every server offer before it goes out.
  std::function<std::string(std::string sdp)> offer;
  // Every "track" announcement becomes these messages (none drops it).
  std::function<std::vector<nlohmann::json>(nlohmann::json track)> track;
  // Every forwarded payload becomes these payloads, written in order on the subscriber's section.
  std::function<std::vector<std::vector<std::uint8_t>>(const SfuPayload& frame)> frames;
  // Before each forwarded frame, these datagrams go straight to the subscriber's address, outside the
  // secured transport.
  std::function<std::vector<std::vector<std::uint8_t>>()> datagrams;
};

class TestSfu {
 public:
  // Called on the SFU's thread with a message for one participant.
  using Send = std::function<void(std::uint64_t participant, nlohmann::json message)>;
  explicit TestSfu(Send send, SfuHostility hostility = {});
  ~TestSfu();
  TestSfu(const TestSfu&) = delete;
  TestSfu& operator=(const TestSfu&) = delete;

  // Any thread; each is carried out in order on the SFU's thread.
  void offer(std::uint64_t participant, std::string room, std::string sdp);
  void answer(std::uint64_t participant, std::string sdp);
  void publish(std::uint64_t participant, std::string mid, bool screen);
  void leave(std::uint64_t participant);

  // The first payloads that came in (at most a few hundred per participant).
  std::vector<SfuPayload> payloads() const;
  // Frames forwarded to subscribers so far.
  std::uint64_t forwarded() const;
  SfuBytes bytes() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace wl::test
