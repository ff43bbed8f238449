/*
 * Answers the stack's queries from maps a test fills by hand, and keeps accepted writes and key
 * frame requests in call order for the test to read afterwards. Nothing here touches a network or
 * a clock. Before a test sets anything, the stack is alive but has no media and no writable mid.
 */
#pragma once
// A stand-in for the stack that records what the send and receive steps ask of it.
#include <map>
#include <string>
#include <vector>

#include "meetrtc/stack_port.h"
#include "platform/webrtc/codec_table.h"

namespace wl::test {

class FakeStack final : public StackPort {
 public:
  struct Written {
    std::string mid;
    MediaWrite write;
    Bytes payload;
  };
  struct Medium {
    webrtc::MediaKind kind;
    std::vector<std::uint8_t> payload_types;
  };

  bool alive = true;
  std::map<std::string, Medium> media;
  std::map<std::string, bool> writers;
  std::vector<Written> written;
  std::vector<std::pair<std::string, std::uint32_t>> key_frame_requests;
  // While this holds a text, write fails with it and records nothing.
  std::optional<std::string> refuse_with;

  bool is_alive() const override { return alive; }
  std::optional<webrtc::MediaKind> media_kind(const std::string& mid) const override {
    auto it = media.find(mid);
    if (it == media.end()) return std::nullopt;
    return it->second.kind;
  }
  std::vector<std::uint8_t> media_payload_types(const std::string& mid) const override {
    auto it = media.find(mid);
    return it == media.end() ? std::vector<std::uint8_t>{} : it->second.payload_types;
  }
  const std::vector<webrtc::CodecEntry>& codec_table() const override { return webrtc::standard_codecs(); }
  bool has_writer(const std::string& mid) const override {
    auto it = writers.find(mid);
    // A mid missing from the map counts as not writable, like one set to false.
    return it != writers.end() && it->second;
  }
  Status write(const std::string& mid, const MediaWrite& write, std::span<const std::uint8_t> payload) override {
    if (refuse_with) return fail(*refuse_with);
    written.push_back({mid, write, Bytes(payload.begin(), payload.end())});
    return {};
  }
  void request_key_frame(const std::string& mid, std::uint32_t ssrc) override {
    key_frame_requests.emplace_back(mid, ssrc);
  }

  // Audio "0", camera "1", screen "2", negotiated with our payload types and writable.
  void negotiate_all() {
    media["0"] = {webrtc::MediaKind::audio, {111}};
    // The order matters: 96 comes first but is not H.264, so a step that sends H.264 has to skip
    // it and pick 127.
    media["1"] = {webrtc::MediaKind::video, {96, 127, 125}};
    media["2"] = {webrtc::MediaKind::video, {108}};
    writers["0"] = writers["1"] = writers["2"] = true;
  }
};

}  // namespace wl::test
