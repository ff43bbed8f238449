/*
 * Runs a forwarding media server on one thread of its own. Callers queue commands under a mutex;
 * each turn of the loop takes them all, waits briefly on the members' sockets and pumps every
 * member. Pumping sends what a member's media stack has ready, passes received frames to forward()
 * and key-frame requests to ask_key_frame(), then feeds arriving datagrams to the stack.
 * Publications reach other members of the room through negotiate(), which keeps one server offer
 * open per member. Members and publications need no lock because that thread alone touches them;
 * the recorded payloads and counters have a mutex, as tests read them meanwhile.
 */
#include "support/meetserver/test_sfu.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <strings.h>
#include <thread>

#include "platform/webrtc/media_stack.h"

namespace wl::test {

namespace {

namespace rtc = wl::webrtc;
using json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kRecordedPerParticipant = 400;
// Neither a new command nor the stop flag wakes the poll, so this bounds how long a quiet server
// takes to notice them, and how late a stack's timers are looked at.
constexpr int kPollMilliseconds = 2;

// One media section that a participant sends. Only from and mid together identify it, since two
// sessions may well use the same mid.
struct Publication {
  std::uint64_t from = 0;
  std::string mid;  // in the publisher's session
  bool screen = false;
  rtc::MediaKind kind = rtc::MediaKind::audio;
};

// One participant's end of the server: its own socket, media stack and negotiation state. The
// first offer creates it and on_leave() destroys it.
struct Member {
  std::uint64_t id = 0;
  std::string room;
  int fd = -1;
  rtc::Endpoint address;
  std::optional<sockaddr_in> client;  // where its datagrams come from
  std::unique_ptr<rtc::MediaStack> stack;
  // Set while a server offer waits for its answer; negotiate() sends no further offer until then.
  std::optional<rtc::PendingOffer> pending;
  // Publications of others that no offer has covered yet.
  std::deque<Publication> to_add;
  std::map<std::string, Publication> incoming;        // own mid -> what it carries
  std::map<std::string, std::uint32_t> sender_ssrcs;  // own receiving mid -> the sender's SSRC
  std::size_t recorded = 0;

  // The destructor closes fd, so a copy would close the same descriptor twice; members are
  // therefore held by pointer.
  Member() = default;
  Member(const Member&) = delete;
  ~Member() {
    if (fd >= 0) ::close(fd);
  }
};

// The address asks for port 0, so the kernel picks a free one and getsockname() reports which;
// servers running side by side do not collide. The socket must be non-blocking, because pump()
// reads until recvfrom() fails.
int open_loopback_socket(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  port = ntohs(a.sin_port);
  return fd;
}

const rtc::CodecEntry* codec_of(const rtc::Session& session, const std::string& mid, std::uint8_t payload_type) {
  const auto* t = session.transceiver(mid);
  if (!t) return nullptr;
  for (const auto& c : t->codecs) {
    if (c.payload_type == payload_type) return &c;
  }
  return nullptr;
}

// Payload type numbers belong to one session, so forwarding matches codecs by name. If the
// sender's session has VP8 as 96 and the subscriber's has it as 120, codec_of() finds the entry
// for 96 and this one the entry for 120. Case is ignored, as SDP does for encoding names.
const rtc::CodecEntry* codec_named(const rtc::Session& session, const std::string& mid, const std::string& name) {
  const auto* t = session.transceiver(mid);
  if (!t) return nullptr;
  for (const auto& c : t->codecs) {
    if (::strcasecmp(c.name.c_str(), name.c_str()) == 0) return &c;
  }
  return nullptr;
}

}  // namespace

struct TestSfu::Core {
  Send send;
  SfuHostility hostile;
  std::mutex mutex;
  std::deque<std::function<void()>> commands;
  std::atomic<bool> stop{false};
  std::thread thread;

  // Only on the SFU's thread.
  std::map<std::uint64_t, std::unique_ptr<Member>> members;
  std::vector<Publication> publications;

  // Guards the three fields below. It is separate from the command mutex, so copying a long record
  // does not hold up queue().
  mutable std::mutex record_mutex;
  std::vector<SfuPayload> payloads;
  std::uint64_t forwarded = 0;
  SfuBytes bytes;

  void queue(std::function<void()> command) {
    std::lock_guard guard(mutex);
    commands.push_back(std::move(command));
  }

  void fail_to(std::uint64_t id, const std::string& text) {
    send(id, json{{"t", "error"}, {"code", "sfu"}, {"msg", text}});
  }

  Member* member(std::uint64_t id) {
    auto found = members.find(id);
    return found == members.end() ? nullptr : found->second.get();
  }

  // A participant's first offer creates the member and fixes its room; a later one is applied to
  // the same session. The answer goes out before negotiate() may send a server offer, so the
  // client sees its own exchange finished first.
  void on_offer(std::uint64_t id, const std::string& room, const std::string& text) {
    auto offer = rtc::parse_sdp(text);
    if (!offer) return fail_to(id, "Angebot unlesbar: " + offer.error_text());
    Member* m = member(id);
    if (!m) {
      auto made = std::make_unique<Member>();
      made->id = id;
      made->room = room;
      std::uint16_t port = 0;
      made->fd = open_loopback_socket(port);
      made->address = rtc::Endpoint(boost::asio::ip::address_v4::loopback(), port);
      auto stack = rtc::MediaStack::create(rtc::SessionConfig{}, SteadyClock::now());
      if (!stack) return fail_to(id, stack.error_text());
      made->stack = std::move(*stack);
      (void)made->stack->session().add_local_candidate(made->address);
      m = made.get();
      members[id] = std::move(made);
    }
    auto answer = m->stack->session().accept_offer(*offer);
    if (!answer) return fail_to(id, "Angebot: " + answer.error_text());
    send(id, json{{"t", "answer"}, {"sdp", rtc::render_sdp(*answer)}});
    for (const auto& p : publications) {
      if (p.from != id && member(p.from) && member(p.from)->room == m->room) m->to_add.push_back(p);
    }
    negotiate(*m);
  }

  // An answer without an open server offer is ignored. An unreadable one leaves the offer open, so
  // a readable answer can still complete it.
  void on_answer(std::uint64_t id, const std::string& text) {
    Member* m = member(id);
    if (!m || !m->pending) return;
    auto answer = rtc::parse_sdp(text);
    if (!answer) return fail_to(id, "Antwort unlesbar: " + answer.error_text());
    // Copied first, because reset() destroys the stored value; with pending cleared, the
    // negotiate() below may send the next offer for whatever queued up meanwhile.
    const rtc::PendingOffer pending = *m->pending;
    m->pending.reset();
    if (auto accepted = m->stack->session().accept_answer(pending, *answer); !accepted) {
      return fail_to(id, "Antwort: " + accepted.error_text());
    }
    negotiate(*m);
  }

  // The mid must already exist in the publisher's session, so its offer has to be handled before
  // this. The publication is also kept in the list, from which on_offer() serves members who join
  // later.
  void on_publish(std::uint64_t id, const std::string& mid, bool screen) {
    Member* m = member(id);
    if (!m) return;
    const auto* media = m->stack->session().media(mid);
    if (!media) return fail_to(id, "kein Medium " + mid);
    Publication p{id, mid, screen, media->kind};
    publications.push_back(p);
    for (auto& [other_id, other] : members) {
      if (other_id == id || other->room != m->room) continue;
      other->to_add.push_back(p);
      negotiate(*other);
    }
  }

  // Destroys the member with its stack and socket. The others keep the sections already negotiated
  // for it, but without an incoming entry nothing is forwarded there, and what still waited in
  // to_add is never offered.
  void on_leave(std::uint64_t id) {
    members.erase(id);
    std::erase_if(publications, [&](const Publication& p) { return p.from == id; });
    for (auto& [other_id, other] : members) {
      std::erase_if(other->to_add, [&](const Publication& p) { return p.from == id; });
      std::erase_if(other->incoming, [&](const auto& entry) { return entry.second.from == id; });
    }
  }

  // One server offer at a time: what comes while one is open waits for its answer.
  void negotiate(Member& m) {
    if (m.pending || m.to_add.empty()) return;
    rtc::SdpChange change = m.stack->session().begin_change();
    std::vector<std::pair<std::string, Publication>> added;
    for (const auto& p : m.to_add) added.emplace_back(change.add_media(p.kind), p);
    m.to_add.clear();
    auto offer = m.stack->session().apply(std::move(change));
    if (!offer) return fail_to(m.id, "Angebot laesst sich nicht bauen");
    // Announcements go out before the offer, so the client already knows whose media each new mid
    // carries when the offer arrives.
    for (const auto& [mid, p] : added) {
      m.incoming[mid] = p;
      json track{{"t", "track"}, {"mid", mid}, {"peer", p.from},
                 {"kind", p.kind == rtc::MediaKind::audio ? "audio" : "video"}, {"screen", p.screen}};
      if (!hostile.track) {
        send(m.id, std::move(track));
        continue;
      }
      for (auto& message : hostile.track(std::move(track))) send(m.id, std::move(message));
    }
    // The session's own record of the offer is kept, whatever the hook below does to the text that
    // is sent.
    m.pending = offer->second;
    std::string sdp = rtc::render_sdp(offer->first);
    if (hostile.offer) sdp = hostile.offer(std::move(sdp));
    send(m.id, json{{"t", "offer"}, {"sdp", std::move(sdp)}});
  }

  // Stores at most kRecordedPerParticipant frames per member, so long runs do not grow without
  // bound. The count needs no lock, being used on this thread only.
  void record(Member& from, const rtc::ReceivedFrame& frame, bool video) {
    if (from.recorded >= kRecordedPerParticipant) return;
    ++from.recorded;
    std::lock_guard guard(record_mutex);
    payloads.push_back(SfuPayload{from.id, video, frame.after_loss, frame.payload});
  }

  void send_datagram(Member& m, std::span<const std::uint8_t> data, const sockaddr_in& to) {
    ::sendto(m.fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  // Hands one received frame to each subscriber of that publication. The room is not checked here,
  // because incoming was filled only from publications of the same room.
  void forward(Member& from, const rtc::ReceivedFrame& frame) {
    // Remembered for ask_key_frame(), which has to name the sender's stream by SSRC.
    from.sender_ssrcs[frame.mid] = frame.ssrc;
    const bool video = from.stack->session().media(frame.mid) &&
                       from.stack->session().media(frame.mid)->kind == rtc::MediaKind::video;
    // Recorded before the hook runs, so payloads() shows what came in and not what went out.
    // record() releases record_mutex before it is taken again below.
    record(from, frame, video);
    std::vector<std::vector<std::uint8_t>> payloads;
    if (hostile.frames) {
      payloads = hostile.frames(SfuPayload{from.id, video, frame.after_loss, frame.payload});
    } else {
      payloads.push_back(frame.payload);
    }
    {
      std::lock_guard guard(record_mutex);
      // Counted once per frame, whereas bytes.out grows with every successful write: 1000 bytes
      // written unchanged to three subscribers add 1000 to in, 3000 to out and 3 to forwarded.
      bytes.in += frame.payload.size();
    }
    const auto* codec = codec_of(from.stack->session(), frame.mid, frame.payload_type);
    if (!codec) return;
    for (auto& [id, to] : members) {
      if (id == from.id) continue;
      for (const auto& [to_mid, p] : to->incoming) {
        // A frame that arrives while the subscriber's section has no writer is skipped, not held
        // back for later.
        if (p.from != from.id || p.mid != frame.mid || !to->stack->has_writer(to_mid)) continue;
        const auto* out = codec_named(to->stack->session(), to_mid, codec->name);
        if (!out) continue;
        if (hostile.datagrams && to->client) {
          for (const auto& d : hostile.datagrams()) send_datagram(*to, d, *to->client);
        }
        // With three payloads for RTP timestamp 9000, the subtraction below gives 8998, 8999 and
        // 9000; a single payload keeps the timestamp unchanged. If the hook returned none, nothing
        // is written.
        for (std::size_t i = 0; i < payloads.size(); ++i) {
          const auto& payload = payloads[i];
          rtc::FrameToSend send_frame;
          send_frame.payload_type = out->payload_type;
          send_frame.wall_clock = SteadyClock::now();
          // Units put in before the forwarded one get timestamps of their own just before it.
          send_frame.media_time = frame.rtp_timestamp - static_cast<std::uint32_t>(payloads.size() - 1 - i);
          send_frame.clock_rate = codec->clock_rate;
          send_frame.payload = payload;
          if (to->stack->write_frame(to_mid, send_frame)) {
            std::lock_guard guard(record_mutex);
            ++forwarded;
            bytes.out += payload.size();
          }
        }
      }
    }
  }

  // Follows the request back: the subscriber's mid gives the publication, that gives the publisher
  // and its mid, and that gives the SSRC. Until forward() has seen a first frame the SSRC is
  // unknown and the request is dropped.
  void ask_key_frame(Member& to, const rtc::KeyFrameRequest& request) {
    auto found = to.incoming.find(request.mid);
    if (found == to.incoming.end()) return;
    Member* from = member(found->second.from);
    if (!from) return;
    auto ssrc = from->sender_ssrcs.find(found->second.mid);
    if (ssrc != from->sender_ssrcs.end()) (void)from->stack->request_key_frame(found->second.mid, ssrc->second);
  }

  void pump(Member& m) {
    // The bound keeps one busy stack from holding the thread; what is left over is polled on the
    // next turn.
    for (int i = 0; i < 4096; ++i) {
      rtc::MediaOutput out = m.stack->poll();
      if (std::holds_alternative<rtc::TimeoutOutput>(out) || std::holds_alternative<Error>(out)) break;
      if (auto* t = std::get_if<rtc::Transmit>(&out)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(t->destination.port());
        // to_uint() yields host byte order, hence the conversion. The address must be IPv4, like
        // the socket.
        to.sin_addr.s_addr = htonl(t->destination.address().to_v4().to_uint());
        send_datagram(m, t->data, to);
      } else if (auto* event = std::get_if<rtc::MediaEvent>(&out)) {
        if (auto* frame = std::get_if<rtc::ReceivedFrame>(event)) forward(m, *frame);
        if (auto* request = std::get_if<rtc::KeyFrameRequest>(event)) ask_key_frame(m, *request);
      }
    }
    std::uint8_t buffer[4000];
    for (;;) {
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t n = ::recvfrom(m.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n < 0) break;
      // The latest source wins; forward() uses it for the datagrams that a hook sends past the
      // stack.
      m.client = from;
      const rtc::Endpoint source(boost::asio::ip::address_v4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port));
      (void)m.stack->handle_datagram(source, m.address, std::span(buffer, static_cast<std::size_t>(n)),
                                     SteadyClock::now());
    }
    m.stack->handle_timeout(SteadyClock::now());
  }

  void run() {
    while (!stop.load()) {
      std::deque<std::function<void()>> now;
      {
        std::lock_guard guard(mutex);
        // Swapped out so that commands run without the lock: a send callback that calls offer() or
        // publish() would otherwise lock the same mutex twice.
        now.swap(commands);
      }
      for (auto& command : now) command();
      std::vector<pollfd> fds;
      for (auto& [id, m] : members) fds.push_back(pollfd{m->fd, POLLIN, 0});
      if (fds.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds));
      } else {
        ::poll(fds.data(), fds.size(), kPollMilliseconds);
      }
      // Every member is pumped, whatever poll() reported, since stacks also have output and timers
      // without new input. Nothing in pump() adds or removes members, so the iteration stays
      // valid.
      for (auto& [id, m] : members) pump(*m);
    }
  }
};

TestSfu::TestSfu(Send send, SfuHostility hostility) : core_(std::make_shared<Core>()) {
  core_->send = std::move(send);
  core_->hostile = std::move(hostility);
  // Started last, because the thread reads send and hostile without a lock. The plain pointer is
  // enough, as the destructor joins the thread before the core goes away.
  core_->thread = std::thread([core = core_.get()] { core->run(); });
}

// Commands not yet taken from the queue are dropped. This must not run on the SFU's own thread,
// which cannot join itself.
TestSfu::~TestSfu() {
  core_->stop = true;
  core_->thread.join();
}

void TestSfu::offer(std::uint64_t participant, std::string room, std::string sdp) {
  core_->queue([core = core_.get(), participant, room = std::move(room), sdp = std::move(sdp)] {
    core->on_offer(participant, room, sdp);
  });
}

void TestSfu::answer(std::uint64_t participant, std::string sdp) {
  core_->queue([core = core_.get(), participant, sdp = std::move(sdp)] { core->on_answer(participant, sdp); });
}

void TestSfu::publish(std::uint64_t participant, std::string mid, bool screen) {
  core_->queue([core = core_.get(), participant, mid = std::move(mid), screen] {
    core->on_publish(participant, mid, screen);
  });
}

void TestSfu::leave(std::uint64_t participant) {
  core_->queue([core = core_.get(), participant] { core->on_leave(participant); });
}

std::vector<SfuPayload> TestSfu::payloads() const {
  std::lock_guard guard(core_->record_mutex);
  return core_->payloads;
}

std::uint64_t TestSfu::forwarded() const {
  std::lock_guard guard(core_->record_mutex);
  return core_->forwarded;
}

SfuBytes TestSfu::bytes() const {
  std::lock_guard guard(core_->record_mutex);
  return core_->bytes;
}

}  // namespace wl::test
