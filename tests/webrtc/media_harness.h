#pragma once
// Two media stacks wired to each other in memory on an injected clock. The link can delay datagrams,
// limit its rate with a bounded queue, and drop what a test's filter picks.
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/webrtc/media_stack.h"
#include "webrtc/session_harness.h"

namespace wl::webrtc::test {

struct MediaPeer {
  std::unique_ptr<MediaStack> stack;
  Endpoint address;
  std::vector<MediaEvent> events;
  bool connected = false;

  template <class T>
  std::vector<T> all() const {
    std::vector<T> out;
    for (const auto& e : events)
      if (auto* x = std::get_if<T>(&e)) out.push_back(*x);
    return out;
  }
};

class MediaLink {
 public:
  using Filter = std::function<bool(const MediaPeer& from, const Transmit&)>;  // true: drop

  explicit MediaLink(SessionConfig a_config = {}, SessionConfig b_config = {}) {
    a.stack = make(a_config);
    b.stack = make(b_config);
    a.address = loopback(41001);
    b.address = loopback(41002);
    EXPECT_TRUE(a.stack->session().add_local_candidate(a.address).ok());
    EXPECT_TRUE(b.stack->session().add_local_candidate(b.address).ok());
  }

  // a offers its three media, b answers (optionally after the test edits the offer).
  void negotiate(const std::function<void(SessionDescription&)>& edit_offer = {}) {
    auto [offer, pending] = three_media_offer(a.stack->session());
    three_media_offer(b.stack->session());
    auto parsed = reparse(offer);
    if (edit_offer) edit_offer(parsed);
    auto answer = b.stack->session().accept_offer(parsed);
    ASSERT_TRUE(answer.ok()) << answer.error_text();
    ASSERT_TRUE(a.stack->session().accept_answer(pending, reparse(*answer)).ok());
  }

  bool connect() {
    negotiate();
    return run_until([&] { return a.connected && b.connected; });
  }

  void step(Milliseconds step = Milliseconds(5)) {
    for (int round = 0; round < 64; ++round)
      if (!(drain(a, b) | drain(b, a) | deliver())) break;
    now += step;
    a.stack->handle_timeout(now);
    b.stack->handle_timeout(now);
    deliver();
  }

  bool run_until(const std::function<bool()>& done, Milliseconds limit = Milliseconds(20000),
                 Milliseconds step_size = Milliseconds(5)) {
    Instant end = now + limit;
    while (now < end) {
      if (done()) return true;
      step(step_size);
    }
    return done();
  }

  std::uint8_t payload_type(MediaPeer& p, const std::string& mid, const std::string& name) {
    return payload_type_of(p, mid, name);
  }
  // The payload type of the first codec named `name` on a mid (0 when not negotiated).
  static std::uint8_t payload_type_of(MediaPeer& p, const std::string& mid, const std::string& name) {
    const Transceiver* t = p.stack->session().transceiver(mid);
    if (!t) return 0;
    for (const auto& c : t->codecs)
      if (c.name == name) return c.payload_type;
    return 0;
  }

  Instant now{std::chrono::seconds(2000)};
  MediaPeer a, b;
  Filter drop;
  Milliseconds delay{0};
  std::uint64_t rate_bps = 0;     // 0: unlimited
  Milliseconds queue_limit{150};  // rate limit queue, tail drop beyond
  std::size_t dropped = 0;

 private:
  struct InFlight {
    Instant due;
    MediaPeer* to;
    MediaPeer* from;
    Bytes data;
  };

  static std::unique_ptr<MediaStack> make(SessionConfig config) {
    auto made = MediaStack::create(std::move(config), Instant{std::chrono::seconds(2000)});
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error_text());
    return made.ok() ? std::move(*made) : nullptr;
  }

  bool drain(MediaPeer& from, MediaPeer& to) {
    bool any = false;
    for (int i = 0; i < 512; ++i) {
      MediaOutput out = from.stack->poll();
      if (std::holds_alternative<TimeoutOutput>(out)) break;
      any = true;
      if (auto* e = std::get_if<MediaEvent>(&out)) {
        if (std::holds_alternative<ConnectedEvent>(*e)) from.connected = true;
        from.events.push_back(std::move(*e));
      }
      if (auto* t = std::get_if<Transmit>(&out)) {
        auto departure = (drop && drop(from, *t)) ? std::nullopt : admit(from, t->data.size());
        if (!departure) {
          ++dropped;
          continue;
        }
        Instant due = *departure + delay;
        if (t->destination == to.address) flight_.push_back({due, &to, &from, std::move(t->data)});
      }
    }
    return any;
  }

  // When the datagram leaves the rate limit's queue; nothing when the queue is full.
  std::optional<Instant> admit(MediaPeer& from, std::size_t bytes) {
    if (rate_bps == 0) return now;
    Instant& free_at = link_free_[&from];
    Instant start = std::max(free_at, now);
    if (start - now > queue_limit) return std::nullopt;
    free_at = start + std::chrono::microseconds(bytes * 8 * 1'000'000 / rate_bps);
    return free_at;
  }

  bool deliver() {
    bool any = false;
    for (std::size_t i = 0; i < flight_.size();) {
      if (flight_[i].due <= now) {
        auto f = std::move(flight_[i]);
        flight_.erase(flight_.begin() + static_cast<std::ptrdiff_t>(i));
        (void)f.to->stack->handle_datagram(f.from->address, f.to->address, f.data, now);
        any = true;
      } else {
        ++i;
      }
    }
    return any;
  }

  std::vector<InFlight> flight_;
  std::map<const MediaPeer*, Instant> link_free_;
};

// An Annex B access unit: SPS, PPS and an IDR slice of `slice_bytes` (key), or one non-IDR slice.
inline Bytes access_unit(bool key, std::size_t slice_bytes, std::uint8_t fill = 0x5A) {
  Bytes u;
  auto nal = [&](std::uint8_t header, std::size_t size) {
    u.insert(u.end(), {0, 0, 0, 1, header});
    for (std::size_t i = 0; i < size; ++i) u.push_back(static_cast<std::uint8_t>(fill + i % 7));
  };
  if (key) {
    nal(0x67, 10);
    nal(0x68, 4);
    nal(0x65, slice_bytes);
  } else {
    nal(0x41, slice_bytes);
  }
  return u;
}

}  // namespace wl::webrtc::test
