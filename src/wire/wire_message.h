#pragma once
// The 29 kinds of message that host and viewer exchange once a session runs, and their byte form.
//
//   Bytes b = encode_wire_message(WireMessage{wire::Ping{millis}});
//   if (auto m = decode_wire_message(plaintext)) {
//     if (auto* ping = m->get_if<wire::Ping>()) ...
//     switch (m->kind()) { case WireKind::Ping: ... }
//   }
//
// The kind number (WireKind) is the alternative's index in WireMessage::value and never travels; the
// first byte of the encoded form is the kind's tag. Integers are little-endian. The encoder never fails:
// over-long fields are cut to their kind's limit. The decoder returns none for anything malformed or over a
// limit; it reads only inside the given bytes and allocates no more than the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/text.h"

namespace wl {

namespace wire {

// Limits the decoder checks; the encoder cuts to the same values where the kind allows it.
inline constexpr std::uint32_t kMaxAccessUnit = 8 * 1024 * 1024;
inline constexpr std::uint32_t kMaxTiles = 4096;
inline constexpr std::uint32_t kMaxClipboardText = 256 * 1024;
inline constexpr std::uint32_t kMaxMonitors = 32;
inline constexpr std::uint32_t kMaxMonitorName = 512;
inline constexpr std::uint32_t kMaxDisplayModes = 64;
inline constexpr std::uint32_t kMaxFileName = 512;
inline constexpr std::uint32_t kMaxFileData = 512 * 1024;
inline constexpr std::uint32_t kMaxFileEndMessage = 512;
inline constexpr std::uint32_t kMaxCandidates = 8;
inline constexpr std::uint32_t kMaxCandidateText = 64;
inline constexpr std::uint32_t kMaxAudioBlock = 4096;

// Kind 0, host to viewer: pixel size of the pictures the host now sends.
struct ScreenSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ScreenSize&) const = default;
};

// Kind 1, host to viewer: one whole picture as JPEG.
struct JpegPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes jpeg;
  bool operator==(const JpegPicture&) const = default;
};

// Kind 2, host to viewer: one H.264 access unit.
struct H264Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool key_frame = false;
  Bytes access_unit;
  bool operator==(const H264Picture&) const = default;
};

// Kind 3, viewer to host: whether the viewer takes H.264.
struct H264Allowed {
  bool allowed = false;
  bool operator==(const H264Allowed&) const = default;
};

struct Tile {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  Bytes jpeg;
  bool operator==(const Tile&) const = default;
};

// Kind 4, host to viewer: changed rectangles of a picture of full size width x height.
struct TilePicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<Tile> tiles;
  bool operator==(const TilePicture&) const = default;
};

// Kind 5, host to viewer: pointer on the 0..10000 scale of the shared monitor.
struct Cursor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool visible = false;
  bool operator==(const Cursor&) const = default;
};

// Kind 6, viewer to host: pointer position, 0..10000 per axis.
struct MouseAbsolute {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const MouseAbsolute&) const = default;
};

// Kind 7, viewer to host: movement in pixels (game mode).
struct MouseRelative {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  bool operator==(const MouseRelative&) const = default;
};

// Kind 8: button 0 left, 1 right, 2 middle, 3 and 4 the extra buttons.
struct MouseButton {
  std::uint8_t button = 0;
  bool down = false;
  bool operator==(const MouseButton&) const = default;
};

// Kind 9: wheel notches (one notch = 120 wheel units at the host).
struct MouseWheel {
  std::int32_t notches = 0;
  bool operator==(const MouseWheel&) const = default;
};

// Kind 10: named key number when `named`, else a Unicode code point to type.
struct Key {
  std::uint32_t value = 0;
  bool named = false;
  bool down = false;
  bool operator==(const Key&) const = default;
};

// Kind 11: a Windows virtual-key code as captured in game mode.
struct RawKey {
  std::uint16_t virtual_key = 0;
  bool extended = false;
  bool down = false;
  bool operator==(const RawKey&) const = default;
};

// Kind 12: 1 Ctrl+Alt+Del, 2 Ctrl+Shift+Esc, 3 Windows, 4 Alt+Tab, 5 Windows+L, 6 release all.
struct SpecialKey {
  std::uint8_t command = 0;
  bool operator==(const SpecialKey&) const = default;
};

// Kind 13, both ways: the sender's new clipboard text.
struct ClipboardText {
  std::string text;
  bool operator==(const ClipboardText&) const = default;
};

// Kind 14: 0 remote maintenance, 1 game mode.
struct SetSessionMode {
  std::uint8_t mode = 0;
  bool operator==(const SetSessionMode&) const = default;
};

struct Monitor {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

// Kind 15, host to viewer: the host's monitors; `current` is the one being shared.
struct MonitorList {
  std::uint8_t current = 0;
  std::vector<Monitor> monitors;
  bool operator==(const MonitorList&) const = default;
};

// Kind 16: index into the host's monitor list.
struct ChooseMonitor {
  std::uint8_t index = 0;
  bool operator==(const ChooseMonitor&) const = default;
};

// Kind 17: asks the host to switch the shared monitor to width x height.
struct SetDisplayMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const SetDisplayMode&) const = default;
};

struct DisplayMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const DisplayMode&) const = default;
};

// Kind 18, host to viewer: the modes the shared monitor offers.
struct DisplayModeList {
  std::vector<DisplayMode> modes;
  bool operator==(const DisplayModeList&) const = default;
};

// Kinds 19 to 22: one file transfer; `id` is chosen by the sender.
struct FileStart {
  std::uint32_t id = 0;
  std::uint64_t size = 0;
  std::string name;
  bool operator==(const FileStart&) const = default;
};

struct FileData {
  std::uint32_t id = 0;
  std::uint64_t offset = 0;
  Bytes data;
  bool operator==(const FileData&) const = default;
};

struct FileEnd {
  std::uint32_t id = 0;
  bool ok = false;
  std::string message;
  bool operator==(const FileEnd&) const = default;
};

struct FileAck {
  std::uint32_t id = 0;
  std::uint64_t received = 0;
  bool operator==(const FileAck&) const = default;
};

// Kind 23, both ways: the sender's direct-path candidate addresses; `reserved` is sent as 0.
struct Candidates {
  std::uint64_t reserved = 0;
  std::vector<std::string> addresses;
  bool operator==(const Candidates&) const = default;
};

// Kind 24: decoded and ignored; nobody sends it.
struct Reserved24 {
  bool flag = false;
  std::uint32_t value = 0;
  bool operator==(const Reserved24&) const = default;
};

// Kind 25, both ways: one block of session audio; `sequence` counts from 1.
struct AudioPacket {
  std::uint32_t sequence = 0;
  Bytes block;
  bool operator==(const AudioPacket&) const = default;
};

// Kind 26, viewer to host: asks for a key frame.
struct KeyFrameRequest {
  bool operator==(const KeyFrameRequest&) const = default;
};

// Kind 27, viewer to host: the viewer's milliseconds since its session started.
struct Ping {
  std::uint64_t millis = 0;
  bool operator==(const Ping&) const = default;
};

// Kind 28, host to viewer: the ping's value echoed unchanged.
struct Pong {
  std::uint64_t millis = 0;
  bool operator==(const Pong&) const = default;
};

}  // namespace wire

// Kind numbers: the position of each kind in WireMessage::value.
enum class WireKind : std::uint8_t {
  ScreenSize = 0,
  JpegPicture,
  H264Picture,
  H264Allowed,
  TilePicture,
  Cursor,
  MouseAbsolute,
  MouseRelative,
  MouseButton,
  MouseWheel,
  Key,
  RawKey,
  SpecialKey,
  ClipboardText,
  SetSessionMode,
  MonitorList,
  ChooseMonitor,
  SetDisplayMode,
  DisplayModeList,
  FileStart,
  FileData,
  FileEnd,
  FileAck,
  Candidates,
  Reserved24,
  AudioPacket,
  KeyFrameRequest,
  Ping,
  Pong,
};

inline constexpr std::size_t kWireKindCount = 29;

struct WireMessage {
  using Value = std::variant<wire::ScreenSize, wire::JpegPicture, wire::H264Picture, wire::H264Allowed,
                             wire::TilePicture, wire::Cursor, wire::MouseAbsolute, wire::MouseRelative,
                             wire::MouseButton, wire::MouseWheel, wire::Key, wire::RawKey, wire::SpecialKey,
                             wire::ClipboardText, wire::SetSessionMode, wire::MonitorList, wire::ChooseMonitor,
                             wire::SetDisplayMode, wire::DisplayModeList, wire::FileStart, wire::FileData,
                             wire::FileEnd, wire::FileAck, wire::Candidates, wire::Reserved24, wire::AudioPacket,
                             wire::KeyFrameRequest, wire::Ping, wire::Pong>;
  static_assert(std::variant_size_v<Value> == kWireKindCount);

  Value value;

  WireMessage() = default;
  template <class T, class = std::enable_if_t<std::is_constructible_v<Value, T&&> &&
                                              !std::is_same_v<std::decay_t<T>, WireMessage>>>
  WireMessage(T&& kind_value) : value(std::forward<T>(kind_value)) {}

  WireKind kind() const { return static_cast<WireKind>(value.index()); }
  template <class T>
  bool is() const { return std::holds_alternative<T>(value); }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&value); }
  template <class T>
  T* get_if() { return std::get_if<T>(&value); }

  bool operator==(const WireMessage&) const = default;
};

// The tag byte that the kind's encoded form starts with.
std::uint8_t wire_tag(WireKind kind);

// The kind's type name ("Ping", "TilePicture"), for logs and test output.
const char* wire_kind_name(WireKind kind);

Bytes encode_wire_message(const WireMessage& message);
std::optional<WireMessage> decode_wire_message(std::span<const std::uint8_t> bytes);

// UTF-8 decoding with replacement: every invalid sequence becomes U+FFFD (maximal subparts, as the
// Unicode standard recommends). Used for every text received from a peer.
std::string utf8_with_replacement(std::span<const std::uint8_t> bytes);

}  // namespace wl
