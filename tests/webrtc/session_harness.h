#pragma once
// Two stack sessions wired to each other in memory, on an injected clock: every datagram one of them
// transmits is delivered to the other unless the test's filter drops it.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/webrtc/webrtc_session.h"

namespace wl::webrtc::test {

struct Peer {
  std::unique_ptr<Session> session;
  Endpoint address;
  std::vector<Event> events;
  std::vector<Error> errors;
  bool connected() const {
    for (const auto& e : events)
      if (std::holds_alternative<ConnectedEvent>(e)) return true;
    return false;
  }
  std::optional<IceState> last_ice_state() const {
    std::optional<IceState> s;
    for (const auto& e : events)
      if (auto* i = std::get_if<IceStateEvent>(&e)) s = i->state;
    return s;
  }
  std::vector<MediaDataEvent> media() const {
    std::vector<MediaDataEvent> out;
    for (const auto& e : events)
      if (auto* m = std::get_if<MediaDataEvent>(&e)) out.push_back(*m);
    return out;
  }
};

inline Endpoint loopback(std::uint16_t port) {
  return Endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port);
}

inline std::unique_ptr<Session> make_session(Instant now, SessionConfig config = {}) {
  auto made = Session::create(std::move(config), now);
  EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error_text());
  return made.ok() ? std::move(*made) : nullptr;
}

// Adds the three local media the meeting declares and returns the offer.
inline std::pair<SessionDescription, PendingOffer> three_media_offer(Session& s) {
  auto change = s.begin_change();
  change.add_media(MediaKind::audio);
  change.add_media(MediaKind::video);
  change.add_media(MediaKind::video);
  auto applied = s.apply(std::move(change));
  EXPECT_TRUE(applied.has_value());
  return *applied;
}

inline SessionDescription reparse(const SessionDescription& d) {
  auto parsed = parse_sdp(render_sdp(d));
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error_text());
  return parsed.ok() ? *parsed : SessionDescription{};
}

class InMemoryLink {
 public:
  using Filter = std::function<bool(const Peer& from, const Transmit&)>;  // true: drop

  InMemoryLink(SessionConfig a_config = {}, SessionConfig b_config = {}) {
    a.session = make_session(now, std::move(a_config));
    b.session = make_session(now, std::move(b_config));
    a.address = loopback(40001);
    b.address = loopback(40002);
    EXPECT_TRUE(a.session->add_local_candidate(a.address).ok());
    EXPECT_TRUE(b.session->add_local_candidate(b.address).ok());
  }

  // a offers, b answers, both over SDP text.
  void negotiate() {
    auto [offer, pending] = three_media_offer(*a.session);
    three_media_offer(*b.session);  // b's own media; its offer is rolled back by a's
    auto answer = b.session->accept_offer(reparse(offer));
    ASSERT_TRUE(answer.ok()) << answer.error_text();
    auto accepted = a.session->accept_answer(pending, reparse(*answer));
    ASSERT_TRUE(accepted.ok()) << accepted.error_text();
  }

  // Drains both sessions' outputs, then advances the clock by `step`.
  void step(Milliseconds step = Milliseconds(10)) {
    for (int round = 0; round < 64; ++round) {
      bool any = drain(a, b) | drain(b, a);
      if (!any) break;
    }
    now += step;
    a.session->handle_timeout(now);
    b.session->handle_timeout(now);
  }

  // Runs until `done` or until the injected clock has moved `limit` on.
  bool run_until(const std::function<bool()>& done, Milliseconds limit = Milliseconds(20000),
                 Milliseconds step_size = Milliseconds(10)) {
    Instant end = now + limit;
    while (now < end) {
      if (done()) return true;
      step(step_size);
    }
    return done();
  }

  Instant now{std::chrono::seconds(1000)};
  Peer a, b;
  Filter drop;
  std::size_t dropped = 0;

 private:
  bool drain(Peer& from, Peer& to) {
    bool any = false;
    for (int i = 0; i < 256; ++i) {
      Output out = from.session->poll();
      if (std::holds_alternative<TimeoutOutput>(out)) break;
      any = true;
      if (auto* e = std::get_if<Event>(&out)) from.events.push_back(*e);
      if (auto* e = std::get_if<Error>(&out)) from.errors.push_back(*e);
      if (auto* t = std::get_if<Transmit>(&out)) {
        if (drop && drop(from, *t)) {
          ++dropped;
          continue;
        }
        if (t->destination == to.address) (void)to.session->handle_datagram(from.address, to.address, t->data, now);
      }
    }
    return any;
  }
};

// A minimal RTP packet: version 2, the payload type, a sequence number and a payload of `size` bytes.
inline Bytes rtp_packet(std::uint8_t payload_type, std::uint16_t sequence, std::size_t size) {
  Bytes p(12 + size, 0xAB);
  p[0] = 0x80;
  p[1] = payload_type;
  p[2] = static_cast<std::uint8_t>(sequence >> 8);
  p[3] = static_cast<std::uint8_t>(sequence);
  for (int i = 4; i < 12; ++i) p[i] = 0;
  return p;
}

}  // namespace wl::webrtc::test
