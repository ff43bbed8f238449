// SDP of the stack: what the offer holds, round trips, answers to offers, broken input.
#include <gtest/gtest.h>

#include "webrtc/session_harness.h"

namespace wl::webrtc::test {
namespace {

// Checks SDP text and the offer/answer rules without sending a datagram. One group of tests works
// on a single session: it renders offers, parses them back and answers a fixed browser offer.
// Another feeds raw text to the parser, and the last lets two sessions answer each other. An offer
// comes with a pending handle that accept_answer takes once, and answering a remote offer in the
// meantime voids it.
bool has_line(const std::string& sdp, const std::string& line) {
  return sdp.find(line + "\r\n") != std::string::npos;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct OfferFixture : ::testing::Test {
  // Declared before the session because members are initialized in order and make_session reads
  // it.
  Instant now{std::chrono::seconds(5)};
  std::unique_ptr<Session> session = make_session(now);
};

TEST_F(OfferFixture, OfferHoldsAudioAndTwoVideosWithTheCodecTable) {
  // The candidate's port becomes the port of the m= lines below; without a candidate they carry 9.
  ASSERT_TRUE(session->add_local_candidate(loopback(5004)).ok());
  auto [offer, pending] = three_media_offer(*session);
  std::string text = render_sdp(offer);
  ASSERT_EQ(offer.media.size(), 3u);
  EXPECT_EQ(offer.media[0].kind_text, "audio");
  EXPECT_EQ(offer.media[1].kind_text, "video");
  EXPECT_EQ(offer.media[2].kind_text, "video");
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(offer.media[i].mid, std::to_string(i));
    EXPECT_EQ(offer.media[i].direction, Direction::sendrecv);
  }
  EXPECT_TRUE(has_line(text, "a=group:BUNDLE 0 1 2"));
  // has_line ends the match with CRLF, so this also proves that no payload type follows 111.
  EXPECT_TRUE(has_line(text, "m=audio 5004 UDP/TLS/RTP/SAVPF 111"));
  // The order of the list is the order of preference, so it is compared as a whole; two hits mean
  // that both video sections offer the same table.
  EXPECT_EQ(count_of(text, "m=video 5004 UDP/TLS/RTP/SAVPF 96 97 127 121 125 107 108 109 124 120 123 119 35 36 114 115 "
                           "102 103 98 99 100 101 45 46\r\n"),
            2u);
  EXPECT_TRUE(has_line(text, "a=rtpmap:111 opus/48000/2"));
  EXPECT_TRUE(has_line(text, "a=fmtp:111 minptime=10;useinbandfec=1"));
  EXPECT_TRUE(has_line(text, "a=fmtp:127 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f"));
  EXPECT_TRUE(has_line(text, "a=fmtp:35 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=4d001f"));
  EXPECT_TRUE(has_line(text, "a=fmtp:121 apt=127"));
  EXPECT_TRUE(has_line(text, "a=fmtp:46 apt=45"));
  EXPECT_TRUE(has_line(text, "a=fmtp:100 profile-id=2"));
  // The CRLF keeps "nack" from also matching the "nack pli" line, which would make its count 4.
  for (const char* fb : {"goog-remb", "transport-cc", "ccm fir", "nack", "nack pli"})
    EXPECT_EQ(count_of(text, std::string("a=rtcp-fb:127 ") + fb + "\r\n"), 2u) << fb;
  // Transport attributes are repeated in each of the three sections although all share one bundle.
  EXPECT_EQ(count_of(text, "a=rtcp-mux\r\n"), 3u);
  EXPECT_EQ(count_of(text, "a=rtcp-rsize\r\n"), 3u);
  EXPECT_EQ(count_of(text, "a=setup:actpass\r\n"), 3u);
  EXPECT_EQ(count_of(text, "a=fingerprint:sha-256 " + session->fingerprint() + "\r\n"), 3u);
  EXPECT_EQ(count_of(text, "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"), 3u);
  // The audio level belongs to the audio section alone, unlike the mid extension above, which all
  // three carry.
  EXPECT_EQ(count_of(text, "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"), 1u);
  EXPECT_EQ(count_of(text, "typ host\r\n"), 3u);
  EXPECT_EQ(count_of(text, "a=msid:"), 3u);
  // One group per video section, tying the media SSRC to its RTX SSRC; audio has no RTX and so no
  // group.
  EXPECT_EQ(count_of(text, "a=ssrc-group:FID "), 2u);
}

TEST_F(OfferFixture, AddedMediaKeepTheMidsTheChangeGave) {
  // Mids are handed out by add_media, before apply, so a caller can note which section is which
  // while the change is still open.
  auto change = session->begin_change();
  std::vector<std::string> mids{change.add_media(MediaKind::audio), change.add_media(MediaKind::video),
                                change.add_media(MediaKind::video)};
  auto applied = session->apply(std::move(change));
  ASSERT_TRUE(applied.has_value());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(applied->first.media[i].mid, mids[i]);
  EXPECT_EQ(mids, (std::vector<std::string>{"0", "1", "2"}));
  auto more = session->begin_change();
  // Numbering goes on from the applied sections in a new change, so no mid is given twice.
  EXPECT_EQ(more.add_media(MediaKind::video), "3");
}

TEST_F(OfferFixture, OfferWithoutCandidateHasNoCandidateLine) {
  auto [offer, pending] = three_media_offer(*session);
  std::string text = render_sdp(offer);
  EXPECT_EQ(text.find("a=candidate"), std::string::npos);
  EXPECT_EQ(text.find("end-of-candidates"), std::string::npos);
  // Port 9 is the usual placeholder for an address not yet known.
  EXPECT_TRUE(has_line(text, "m=audio 9 UDP/TLS/RTP/SAVPF 111"));
}

TEST_F(OfferFixture, RoundTripKeepsEverything) {
  ASSERT_TRUE(session->add_local_candidate(loopback(5004)).ok());
  auto [offer, pending] = three_media_offer(*session);
  std::string text = render_sdp(offer);
  auto again = parse_sdp(text);
  ASSERT_TRUE(again.ok()) << again.error_text();
  // Comparing the rendered text catches whatever the parser loses or reorders, without listing the
  // fields.
  EXPECT_EQ(render_sdp(*again), text);
  // The m= line lists 24 payload types but only 12 codecs come back: each RTX type is folded into
  // the codec it repairs, as 121 is into 127.
  EXPECT_EQ(again->media[1].codecs.size(), 12u);
  EXPECT_EQ(again->media[1].codecs[1].rtx_payload_type, 121);
}

TEST_F(OfferFixture, RefusedCandidates) {
  // The unspecified address, a link-local one and a multicast one: none can serve as a host
  // candidate here.
  for (const char* address : {"0.0.0.0", "169.254.1.2", "224.0.0.1"}) {
    Endpoint e(boost::asio::ip::make_address_v4(address), 4000);
    EXPECT_FALSE(session->add_local_candidate(e).ok()) << address;
  }
  // IPv6 is refused whatever the address, while a private IPv4 address is accepted.
  EXPECT_FALSE(session->add_local_candidate(Endpoint(boost::asio::ip::make_address_v6("::1"), 4000)).ok());
  EXPECT_TRUE(session->add_local_candidate(Endpoint(boost::asio::ip::make_address_v4("192.168.1.5"), 4000)).ok());
}

// An offer as a browser writes it: other payload types, RTX for some codecs only, a sendonly section,
// a data-channel section, mDNS and TCP candidates, unknown lines.
const char* kBrowserOffer =
    "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
    "a=group:BUNDLE 0 1 2\r\na=extmap-allow-mixed\r\na=msid-semantic: WMS stream\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 63 9 0 8 13 110 126\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\n"
    "a=candidate:1 1 udp 2122260223 127.0.0.1 50001 typ host generation 0 network-id 1\r\n"
    "a=candidate:2 1 udp 2122260222 abcd-1234.local 50002 typ host generation 0\r\n"
    "a=candidate:3 1 tcp 1518280447 127.0.0.1 9 typ host tcptype active generation 0\r\n"
    "a=ice-ufrag:Ab12\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\na=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0\r\n"
    "a=setup:actpass\r\na=mid:0\r\na=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"
    "a=extmap:9 urn:ietf:params:rtp-hdrext:sdes:mid\r\na=extmap:14 urn:something:unknown\r\n"
    "a=sendonly\r\na=msid:stream track1\r\na=rtcp-mux\r\na=rtcp-rsize\r\n"
    "a=rtpmap:111 opus/48000/2\r\na=rtcp-fb:111 transport-cc\r\na=fmtp:111 minptime=10;useinbandfec=1\r\n"
    "a=rtpmap:63 red/48000/2\r\na=fmtp:63 111/111\r\na=rtpmap:9 G722/8000\r\na=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\na=rtpmap:13 CN/8000\r\na=rtpmap:110 telephone-event/48000\r\n"
    "a=rtpmap:126 telephone-event/8000\r\na=ssrc:1111 cname:abc\r\na=ssrc:1111 msid:stream track1\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103 104 105 39 40\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Ab12\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
    "a=fingerprint:sha-256 12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0\r\n"
    "a=setup:actpass\r\na=mid:1\r\na=extmap:9 urn:ietf:params:rtp-hdrext:sdes:mid\r\na=sendrecv\r\n"
    "a=rtcp-mux\r\na=rtcp-rsize\r\n"
    "a=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 nack\r\na=rtcp-fb:96 nack pli\r\n"
    "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n"
    "a=rtpmap:102 H264/90000\r\na=rtcp-fb:102 goog-remb\r\na=rtcp-fb:102 nack\r\na=rtcp-fb:102 nack pli\r\n"
    "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
    "a=rtpmap:103 rtx/90000\r\na=fmtp:103 apt=102\r\n"
    "a=rtpmap:104 H264/90000\r\na=fmtp:104 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42001f\r\n"
    "a=rtpmap:105 rtx/90000\r\n"
    "a=rtpmap:39 H264/90000\r\na=fmtp:39 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d001f\r\n"
    "a=rtpmap:40 rtx/90000\r\na=fmtp:40 apt=39\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:2\r\n"
    "a=sctp-port:5000\r\n";

TEST_F(OfferFixture, BrowserOfferIsAnsweredInOurOrderWithTheirPayloadTypes) {
  auto offer = parse_sdp(kBrowserOffer);
  ASSERT_TRUE(offer.ok()) << offer.error_text();
  ASSERT_EQ(offer->media.size(), 3u);
  ASSERT_EQ(offer->media[0].candidates.size(), 1u);  // mDNS and TCP are ignored
  // The data-channel section is kept though it cannot be used, because an answer must have as many
  // sections as the offer, in the same order.
  EXPECT_FALSE(offer->media[2].usable);
  // Gives the session sections of its own to send from; the offer itself is dropped. Without
  // something to send, the video could not be answered sendrecv.
  three_media_offer(*session);
  auto answer = session->accept_offer(*offer);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  std::string text = render_sdp(*answer);
  ASSERT_EQ(answer->media.size(), 3u);
  EXPECT_EQ(answer->media[0].direction, Direction::recvonly);  // sendonly → recvonly
  EXPECT_EQ(answer->media[1].direction, Direction::sendrecv);
  EXPECT_TRUE(has_line(text, "m=audio 9 UDP/TLS/RTP/SAVPF 111"));
  // Ours first: 42001f mode 1 is not offered, 42001f mode 0 is (104, RTX 105 has no apt), 42e01f mode 1
  // is 102 with RTX 103, 4d001f mode 1 is 39 with RTX 40; VP8 (96/97) is our table's second entry.
  EXPECT_TRUE(has_line(text, "m=video 9 UDP/TLS/RTP/SAVPF 96 97 104 102 103 39 40"));
  EXPECT_TRUE(has_line(text, "a=fmtp:103 apt=102"));
  // RTX type 105 names no codec to repair, so it is left out of the answer, and 104 goes without
  // RTX.
  EXPECT_EQ(text.find("a=fmtp:105"), std::string::npos);
  EXPECT_TRUE(has_line(text, "a=rtcp-fb:102 nack pli"));
  // Feedback types in the answer are those both sides have: our table has transport-cc, but the
  // browser did not list it for 102.
  EXPECT_EQ(text.find("a=rtcp-fb:102 transport-cc"), std::string::npos);  // not offered for 102
  // Port 0 rejects the section while keeping its place; its mid is then missing from the bundle
  // group below.
  EXPECT_TRUE(has_line(text, "m=application 0 UDP/DTLS/SCTP 0"));
  // The browser's id 9 is taken over, although our own offers use 4 for this extension.
  EXPECT_TRUE(has_line(text, "a=extmap:9 urn:ietf:params:rtp-hdrext:sdes:mid"));
  EXPECT_EQ(text.find("unknown"), std::string::npos);
  // The browser offered actpass, leaving the choice to the answerer, which takes the active end of
  // DTLS.
  EXPECT_TRUE(has_line(text, "a=setup:active"));
  EXPECT_TRUE(has_line(text, "a=group:BUNDLE 0 1"));
  ASSERT_NE(session->media("1"), nullptr);
  EXPECT_EQ(session->media("1")->payload_types.front(), 96);
  EXPECT_EQ(session->media("0")->payload_types, std::vector<std::uint8_t>{111});
}

// Keeps the list order, so comparing two results checks preference as well as membership. RTX
// types are not included, since they sit inside their codec's entry.
std::vector<std::uint8_t> payload_types_of(const SdpMedia& m) {
  std::vector<std::uint8_t> out;
  for (const auto& c : m.codecs) out.push_back(c.payload_type);
  return out;
}

std::vector<std::pair<int, std::string>> extensions_of(const SdpMedia& m) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& e : m.extensions) out.emplace_back(e.id, e.uri);
  return out;
}

// Having answered a browser, our later offer (adding a section) keeps what that answer agreed: the browser's
// payload types (its 102 is H.264, our table's 102 is another codec) and its extension ids. The browser's
// answer in those numbers is taken.
TEST_F(OfferFixture, ReOfferAfterAnsweringKeepsTheAgreedPayloadTypesAndExtensionIds) {
  auto offer = parse_sdp(kBrowserOffer);
  ASSERT_TRUE(offer.ok()) << offer.error_text();
  three_media_offer(*session);
  auto answer = session->accept_offer(*offer);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  auto change = session->begin_change();
  change.add_media(MediaKind::video);
  auto reoffer = session->apply(std::move(change));
  ASSERT_TRUE(reoffer.has_value());
  const SessionDescription sent = reparse(reoffer->first);
  ASSERT_GT(sent.media.size(), answer->media.size());
  // Only the audio and video sections are compared; the third was rejected in the answer and has
  // nothing agreed to keep.
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(sent.media[i].mid, answer->media[i].mid);
    EXPECT_EQ(payload_types_of(sent.media[i]), payload_types_of(answer->media[i])) << "Medium " << i;
    EXPECT_EQ(extensions_of(sent.media[i]), extensions_of(answer->media[i])) << "Medium " << i;
  }
  EXPECT_TRUE(has_line(render_sdp(reoffer->first), "a=rtpmap:102 H264/90000"));

  // A fresh session stands in for the browser to work out a valid reply. Its own credentials and
  // fingerprint would look like a different peer, so they are overwritten below with those of the
  // first offer.
  auto browser = make_session(now);
  three_media_offer(*browser);
  auto reply = browser->accept_offer(sent);
  ASSERT_TRUE(reply.ok()) << reply.error_text();
  // The same browser answers: its transport stays, and it keeps the passive end of DTLS.
  SessionDescription same_browser = reparse(*reply);
  for (auto& m : same_browser.media) {
    m.ice_ufrag = offer->media[0].ice_ufrag;
    m.ice_pwd = offer->media[0].ice_pwd;
    m.fingerprint = offer->media[0].fingerprint;
    // Our side answered active the first time, so the browser's end has to stay passive.
    m.setup = SetupRole::passive;
  }
  auto taken = session->accept_answer(reoffer->second, same_browser);
  EXPECT_TRUE(taken.ok()) << taken.error_text();
}

TEST(SdpParse, BrokenTextGivesAnErrorText) {
  // Each text breaks one thing: nothing at all, no v= line first, a wrong version, a line without
  // a type, an m= line cut short, a port that is no number, an rtpmap without a clock rate.
  const char* broken[] = {
      "",
      "o=- 1 2 IN IP4 0.0.0.0\r\n",
      "v=1\r\n",
      "v=0\r\nthis is not sdp\r\n",
      "v=0\r\nm=audio\r\n",
      "v=0\r\nm=audio x UDP/TLS/RTP/SAVPF 111\r\n",
      "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus\r\n",
  };
  for (const char* text : broken) {
    auto parsed = parse_sdp(text);
    EXPECT_FALSE(parsed.ok()) << text;
    // The error text is read only when parsing failed; a result that holds a value has already
    // been reported by the line above.
    if (!parsed.ok()) {
      EXPECT_FALSE(parsed.error_text().empty());
    }
  }
}

TEST(SdpParse, CapsMediaSectionsAndCandidates) {
  std::string many = "v=0\r\n";
  // Too many sections make the whole text fail, whereas surplus candidates below are merely left
  // out and the parse succeeds.
  for (int i = 0; i < 65; ++i) many += "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:" + std::to_string(i) + "\r\n";
  EXPECT_FALSE(parse_sdp(many).ok());
  std::string candidates = "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n";
  for (int i = 0; i < 100; ++i)
    candidates += "a=candidate:" + std::to_string(i) + " 1 udp 100 127.0.0." + std::to_string(i + 1) + " 4000 typ host\r\n";
  auto parsed = parse_sdp(candidates);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->media[0].candidates.size(), kMaxRemoteCandidates);
}

struct OfferAnswer : ::testing::Test {
  InMemoryLink link;
};

TEST_F(OfferAnswer, AnswerIsAcceptedOnceAndNeverWithoutPendingOffer) {
  auto [offer, pending] = three_media_offer(*link.a.session);
  auto answer = link.b.session->accept_offer(reparse(offer));
  ASSERT_TRUE(answer.ok());
  auto parsed = reparse(*answer);
  EXPECT_TRUE(link.a.session->accept_answer(pending, parsed).ok());
  // The first acceptance used up the pending offer, so the very same answer fails the second time.
  EXPECT_FALSE(link.a.session->accept_answer(pending, parsed).ok());
  // b has made no offer here, so a handle built by hand matches nothing.
  EXPECT_FALSE(link.b.session->accept_answer(PendingOffer{1}, reparse(offer)).ok());
}

TEST_F(OfferAnswer, RemoteOfferWhileOursIsPendingIsAnsweredAndTheLateAnswerRefused) {
  auto [a_offer, a_pending] = three_media_offer(*link.a.session);
  auto [b_offer, b_pending] = three_media_offer(*link.b.session);
  // Answering b's offer gives up a's own pending one; that is what makes a_pending void for the
  // last check.
  auto a_answer = link.a.session->accept_offer(reparse(b_offer));
  ASSERT_TRUE(a_answer.ok()) << a_answer.error_text();
  EXPECT_EQ(reparse(*a_answer).media.size(), 3u);
  auto b_answer_to_a = link.b.session->accept_offer(reparse(a_offer));  // crossed in the network
  // b still answers a's older offer, since it cannot know that a has moved on; the refusal has to
  // come from a.
  ASSERT_TRUE(b_answer_to_a.ok());
  EXPECT_FALSE(link.a.session->accept_answer(a_pending, reparse(*b_answer_to_a)).ok());
}

TEST_F(OfferAnswer, ReOfferAddingReceiveOnlySectionsKeepsCredentialsFingerprintAndSetup) {
  // b offers first: a answers active. Then b re-offers with two more sections that only send to a.
  auto [offer, pending] = three_media_offer(*link.b.session);
  three_media_offer(*link.a.session);
  auto first = link.a.session->accept_offer(reparse(offer));
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(link.b.session->accept_answer(pending, reparse(*first)).ok());
  // Built by hand from b's first offer, so b's credentials and fingerprint stay the same and a has
  // no reason to see a new transport.
  SessionDescription reoffer = reparse(offer);
  for (int i = 0; i < 2; ++i) {
    SdpMedia extra = reoffer.media[1];
    extra.mid = std::to_string(3 + i);
    extra.direction = Direction::sendonly;
    // The copied section would otherwise claim the SSRCs of section 1, and an SSRC must belong to
    // one section only.
    extra.ssrcs = {static_cast<std::uint32_t>(9000 + i)};
    reoffer.media.push_back(extra);
    // The new mid has to join the bundle group, or the section would ask for a transport of its
    // own.
    reoffer.bundle.push_back(extra.mid);
  }
  // SDP raises the version in the o= line whenever a description changes.
  reoffer.version += 1;
  auto second = link.a.session->accept_offer(reparse(reoffer));
  ASSERT_TRUE(second.ok()) << second.error_text();
  auto a1 = reparse(*first), a2 = reparse(*second);
  ASSERT_EQ(a2.media.size(), 5u);
  EXPECT_EQ(a2.media[3].direction, Direction::recvonly);
  EXPECT_EQ(a2.media[4].direction, Direction::recvonly);
  // A section that only receives has no stream to announce, so no SSRC may appear in it.
  EXPECT_TRUE(a2.media[3].ssrcs.empty());
  for (const auto& m : a2.media) {
    // Checked for old and new sections alike. A changed ufrag or password would mean an ICE
    // restart, and a changed fingerprint or setup role a new DTLS association, which would
    // interrupt running media.
    EXPECT_EQ(m.ice_ufrag, a1.media[0].ice_ufrag);
    EXPECT_EQ(m.ice_pwd, a1.media[0].ice_pwd);
    EXPECT_EQ(m.fingerprint, a1.media[0].fingerprint);
    EXPECT_EQ(m.setup, SetupRole::active);
  }
  ASSERT_NE(link.a.session->media("4"), nullptr);
  EXPECT_EQ(link.a.session->media("4")->kind, MediaKind::video);
}

TEST_F(OfferAnswer, AnswerWithCodecWeNeverOfferedIsRefused) {
  auto [offer, pending] = three_media_offer(*link.a.session);
  auto answer = link.b.session->accept_offer(reparse(offer));
  ASSERT_TRUE(answer.ok());
  auto forged = reparse(*answer);
  // The offer's audio section holds only type 111, so type 0 with PCMU is a codec that a never
  // listed; everything else in the answer stays valid, which leaves the codec as the one ground
  // for refusal.
  forged.media[0].codecs[0].payload_type = 0;
  forged.media[0].codecs[0].name = "PCMU";
  EXPECT_FALSE(link.a.session->accept_answer(pending, forged).ok());
}

}  // namespace
}  // namespace wl::webrtc::test
