#pragma once
// One WebSocket message on a relay link.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"

namespace wl {

enum class RelayMessageKind : std::uint8_t { Text, Binary, Ping };

struct RelayMessage {
  RelayMessageKind kind = RelayMessageKind::Text;
  Bytes payload;  // UTF-8 JSON for text; byte 0 is the tag for binary; empty for a ping

  static RelayMessage text(std::string_view json) { return {RelayMessageKind::Text, Bytes(json.begin(), json.end())}; }
  static RelayMessage binary(Bytes bytes) { return {RelayMessageKind::Binary, std::move(bytes)}; }
  static RelayMessage ping() { return {RelayMessageKind::Ping, {}}; }

  std::string_view text_view() const {
    return {reinterpret_cast<const char*>(payload.data()), payload.size()};
  }
};

// The result of waiting for the next message of a link's reading half.
struct RelayReceived {
  enum class Kind : std::uint8_t {
    Message,  // a text or binary message
    End,      // a close message or the end of the stream
    Failed,   // an error of the WebSocket client; `error` holds its text
  };
  Kind kind = Kind::End;
  RelayMessage message;
  std::string error;
};

}  // namespace wl
