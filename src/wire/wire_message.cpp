/*
 * Translates WireMessage values to bytes and back: one tag byte, then the fields without names or
 * padding, numbers in little-endian order. Encoding looks up the tag by kind number and lets
 * std::visit choose the encode_fields overload. Decoding maps the tag back to the kind number,
 * which selects a decoder from a table built at compile time. The kind table, the variant's
 * alternatives and both overload sets therefore have to change together. Writer cuts parts that
 * exceed a given limit, whereas Reader rejects the whole message.
 */
#include "wire/wire_message.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace wl {

namespace {

using namespace wire;

// One row of the kind table. The tag travels on the wire, the row's index does not. Rows must
// follow the order of the variant's alternatives, because the same index selects the decoder:
// H264Picture is row 2 although its tag is 0x25.
struct KindInfo {
  std::uint8_t tag;
  const char* name;
};

// Indexed by kind number.
constexpr std::array<KindInfo, kWireKindCount> kKinds = {{
    {0x20, "ScreenSize"},      {0x21, "JpegPicture"},   {0x25, "H264Picture"},    {0x26, "H264Allowed"},
    {0x22, "TilePicture"},     {0x23, "Cursor"},        {0x30, "MouseAbsolute"},  {0x34, "MouseRelative"},
    {0x31, "MouseButton"},     {0x32, "MouseWheel"},    {0x33, "Key"},            {0x35, "RawKey"},
    {0x36, "SpecialKey"},      {0x37, "ClipboardText"}, {0x38, "SetSessionMode"}, {0x24, "MonitorList"},
    {0x39, "ChooseMonitor"},   {0x3A, "SetDisplayMode"}, {0x3B, "DisplayModeList"}, {0x50, "FileStart"},
    {0x51, "FileData"},        {0x52, "FileEnd"},       {0x53, "FileAck"},        {0x60, "Candidates"},
    {0x61, "Reserved24"},      {0x70, "AudioPacket"},   {0x62, "KeyFrameRequest"}, {0x40, "Ping"},
    {0x41, "Pong"},
}};

// Lets small fixed-size messages, such as the 13 bytes of a FileAck, be written without a second
// allocation.
constexpr std::size_t kInitialCapacity = 32;

// ---- encoding ----

class Writer {
 public:
  explicit Writer(std::uint8_t tag) {
    out_.reserve(kInitialCapacity);
    out_.push_back(tag);
  }
  // Grows the buffer once for kinds whose size is known up front.
  void expect(std::size_t total) {
    // The total includes the tag byte. It only saves reallocations; a wrong value would not change
    // the encoded bytes.
    if (total > out_.capacity()) out_.reserve(total);
  }
  void u8(std::uint8_t v) { out_.push_back(v); }
  void flag(bool v) { out_.push_back(v ? 1 : 0); }
  void u16(std::uint16_t v) { little_endian(v, 2); }
  void u32(std::uint32_t v) { little_endian(v, 4); }
  // The cast to unsigned keeps the two's complement bits, so -1 goes out as four FF bytes and
  // Reader::i32 restores it.
  void i32(std::int32_t v) { little_endian(static_cast<std::uint32_t>(v), 4); }
  void u64(std::uint64_t v) { little_endian(v, 8); }
  // A byte string or text, cut to `limit` bytes.
  void bytes(std::span<const std::uint8_t> data, std::size_t limit = SIZE_MAX) {
    // The cut comes before the prefix is written, so the prefix always states the number of bytes
    // that follow.
    const std::size_t n = std::min(data.size(), limit);
    u32(static_cast<std::uint32_t>(n));
    out_.insert(out_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
  }
  void text(const std::string& t, std::size_t limit = SIZE_MAX) {
    // The limit counts bytes, not characters, so a cut can fall inside a UTF-8 sequence;
    // Reader::text turns such a broken tail into a replacement character.
    bytes({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()}, limit);
  }
  // Moves the buffer out, so this is the last call on a writer.
  Bytes take() { return std::move(out_); }

 private:
  void little_endian(std::uint64_t v, int size) {
    // Lowest byte first: 0x1234 with size 2 becomes 34 12.
    for (int i = 0; i < size; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  Bytes out_;
};

// Each overload writes its fields in the order in which the matching decode_fields reads them.
// Nothing on the wire names a field, so a reordering on one side alone would silently swap values
// or shift everything after it.
void encode_fields(Writer& w, const ScreenSize& m) {
  w.u32(m.width);
  w.u32(m.height);
}
void encode_fields(Writer& w, const JpegPicture& m) {
  // 13 is the tag (1), width (4), height (4) and the length prefix (4).
  w.expect(13 + m.jpeg.size());
  w.u32(m.width);
  w.u32(m.height);
  w.bytes(m.jpeg);
}
void encode_fields(Writer& w, const H264Picture& m) {
  // One byte more than for a JpegPicture, for the key frame flag.
  w.expect(14 + m.access_unit.size());
  w.u32(m.width);
  w.u32(m.height);
  w.flag(m.key_frame);
  w.bytes(m.access_unit);
}
void encode_fields(Writer& w, const H264Allowed& m) { w.flag(m.allowed); }
void encode_fields(Writer& w, const TilePicture& m) {
  std::size_t total = 13;
  // Each tile adds four numbers and a length prefix, 20 bytes, to its picture data. Two tiles of
  // 100 and 50 bytes give 13 + 120 + 70 = 203.
  for (const Tile& t : m.tiles) total += 20 + t.jpeg.size();
  w.expect(total);
  w.u32(m.width);
  w.u32(m.height);
  w.u32(static_cast<std::uint32_t>(m.tiles.size()));
  for (const Tile& t : m.tiles) {
    w.u32(t.x);
    w.u32(t.y);
    w.u32(t.w);
    w.u32(t.h);
    w.bytes(t.jpeg);
  }
}
void encode_fields(Writer& w, const Cursor& m) {
  w.i32(m.x);
  w.i32(m.y);
  w.flag(m.visible);
}
void encode_fields(Writer& w, const MouseAbsolute& m) {
  w.i32(m.x);
  w.i32(m.y);
}
void encode_fields(Writer& w, const MouseRelative& m) {
  w.i32(m.dx);
  w.i32(m.dy);
}
void encode_fields(Writer& w, const MouseButton& m) {
  w.u8(m.button);
  w.flag(m.down);
}
void encode_fields(Writer& w, const MouseWheel& m) { w.i32(m.notches); }
void encode_fields(Writer& w, const Key& m) {
  w.u32(m.value);
  w.flag(m.named);
  w.flag(m.down);
}
void encode_fields(Writer& w, const RawKey& m) {
  w.u16(m.virtual_key);
  w.flag(m.extended);
  w.flag(m.down);
}
void encode_fields(Writer& w, const SpecialKey& m) { w.u8(m.command); }
void encode_fields(Writer& w, const ClipboardText& m) {
  w.expect(5 + std::min<std::size_t>(m.text.size(), kMaxClipboardText));
  w.text(m.text, kMaxClipboardText);
}
void encode_fields(Writer& w, const SetSessionMode& m) { w.u8(m.mode); }
void encode_fields(Writer& w, const MonitorList& m) {
  // The count is cut before it is written, so it matches the entries that follow and stays within
  // what the decoder accepts. Monitors past the limit are left out.
  const std::size_t count = std::min<std::size_t>(m.monitors.size(), kMaxMonitors);
  w.u8(m.current);
  w.u32(static_cast<std::uint32_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const Monitor& mon = m.monitors[i];
    w.text(mon.name, kMaxMonitorName);
    w.u32(mon.width);
    w.u32(mon.height);
    w.flag(mon.primary);
  }
}
void encode_fields(Writer& w, const ChooseMonitor& m) { w.u8(m.index); }
void encode_fields(Writer& w, const SetDisplayMode& m) {
  w.u32(m.width);
  w.u32(m.height);
}
void encode_fields(Writer& w, const DisplayModeList& m) {
  const std::size_t count = std::min<std::size_t>(m.modes.size(), kMaxDisplayModes);
  w.u32(static_cast<std::uint32_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    w.u32(m.modes[i].width);
    w.u32(m.modes[i].height);
  }
}
void encode_fields(Writer& w, const FileStart& m) {
  w.u32(m.id);
  w.u64(m.size);
  w.text(m.name, kMaxFileName);
}
void encode_fields(Writer& w, const FileData& m) {
  // 17 is the tag (1), id (4), offset (8) and length prefix (4).
  w.expect(17 + std::min<std::size_t>(m.data.size(), kMaxFileData));
  w.u32(m.id);
  w.u64(m.offset);
  w.bytes(m.data, kMaxFileData);
}
void encode_fields(Writer& w, const FileEnd& m) {
  w.u32(m.id);
  w.flag(m.ok);
  w.text(m.message, kMaxFileEndMessage);
}
void encode_fields(Writer& w, const FileAck& m) {
  w.u32(m.id);
  w.u64(m.received);
}
void encode_fields(Writer& w, const Candidates& m) {
  // Addresses past the limit are dropped from the end of the list, and each remaining one is cut
  // to its own limit.
  const std::size_t count = std::min<std::size_t>(m.addresses.size(), kMaxCandidates);
  w.u64(m.reserved);
  w.u32(static_cast<std::uint32_t>(count));
  for (std::size_t i = 0; i < count; ++i) w.text(m.addresses[i], kMaxCandidateText);
}
void encode_fields(Writer& w, const Reserved24& m) {
  w.flag(m.flag);
  w.u32(m.value);
}
void encode_fields(Writer& w, const AudioPacket& m) {
  w.expect(9 + std::min<std::size_t>(m.block.size(), kMaxAudioBlock));
  w.u32(m.sequence);
  w.bytes(m.block, kMaxAudioBlock);
}
// Has no fields, so the encoded message is the tag byte alone.
void encode_fields(Writer&, const KeyFrameRequest&) {}
void encode_fields(Writer& w, const Ping& m) { w.u64(m.millis); }
void encode_fields(Writer& w, const Pong& m) { w.u64(m.millis); }

// ---- decoding ----

// Every read checks the remaining length first; after a failed read the reader stays failed.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  // On failure the output keeps its earlier value.
  bool u8(std::uint8_t& v) {
    if (!need(1)) return false;
    v = bytes_[pos_++];
    return true;
  }
  bool flag(bool& v) {
    std::uint8_t b = 0;
    if (!u8(b)) return false;
    // Any nonzero byte counts as true, although Writer sends only 0 or 1.
    v = b != 0;
    return true;
  }
  bool u16(std::uint16_t& v) { return little_endian(v); }
  bool u32(std::uint32_t& v) { return little_endian(v); }
  bool u64(std::uint64_t& v) { return little_endian(v); }
  bool i32(std::int32_t& v) {
    std::uint32_t u = 0;
    if (!u32(u)) return false;
    v = static_cast<std::int32_t>(u);
    return true;
  }
  // A length-prefixed part of at most `limit` bytes; the length is checked before anything is copied.
  bool bytes(Bytes& out, std::uint32_t limit = UINT32_MAX) {
    std::span<const std::uint8_t> part;
    if (!length_prefixed(part, limit)) return false;
    out.assign(part.begin(), part.end());
    return true;
  }
  bool text(std::string& out, std::uint32_t limit = UINT32_MAX) {
    std::span<const std::uint8_t> part;
    if (!length_prefixed(part, limit)) return false;
    // Invalid UTF-8 is replaced, not rejected. The limit applies to the bytes on the wire, so the
    // resulting string can be longer: one invalid byte becomes three.
    out = utf8_with_replacement(part);
    return true;
  }
  bool count(std::uint32_t& n, std::uint32_t limit) {
    if (!u32(n)) return false;
    // Checked before the caller's loop starts, so a huge count from the wire cannot drive it.
    if (n > limit) return failed();
    return true;
  }

 private:
  bool failed() {
    ok_ = false;
    return false;
  }
  bool need(std::size_t n) {
    // Compares with what is left instead of adding n to pos_, which could overflow for a large n.
    // The subtraction cannot wrap: decode_wire_message turns away empty input, and pos_ only
    // advances after a successful check.
    if (!ok_ || bytes_.size() - pos_ < n) return failed();
    return true;
  }
  template <class T>
  bool little_endian(T& v) {
    if (!need(sizeof(T))) return false;
    std::uint64_t acc = 0;
    // Each byte is widened to 64 bits before the shift, since shifts of up to 56 bits do not fit
    // an int.
    for (std::size_t i = 0; i < sizeof(T); ++i) acc |= std::uint64_t{bytes_[pos_ + i]} << (8 * i);
    pos_ += sizeof(T);
    v = static_cast<T>(acc);
    return true;
  }
  bool length_prefixed(std::span<const std::uint8_t>& part, std::uint32_t limit) {
    std::uint32_t n = 0;
    if (!u32(n)) return false;
    if (n > limit || !need(n)) return failed();
    // A view into the input, not a copy; the callers copy or convert it at once.
    part = bytes_.subspan(pos_, n);
    pos_ += n;
    return true;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 1;  // after the tag
  bool ok_ = true;
};

// The && chains read from left to right, which is the wire order, and stop at the first failure. A
// partly filled message is then discarded by decode_kind.
bool decode_fields(Reader& r, ScreenSize& m) { return r.u32(m.width) && r.u32(m.height); }
bool decode_fields(Reader& r, JpegPicture& m) { return r.u32(m.width) && r.u32(m.height) && r.bytes(m.jpeg); }
bool decode_fields(Reader& r, H264Picture& m) {
  return r.u32(m.width) && r.u32(m.height) && r.flag(m.key_frame) && r.bytes(m.access_unit, kMaxAccessUnit);
}
bool decode_fields(Reader& r, H264Allowed& m) { return r.flag(m.allowed); }
bool decode_fields(Reader& r, TilePicture& m) {
  std::uint32_t n = 0;
  if (!(r.u32(m.width) && r.u32(m.height) && r.count(n, kMaxTiles))) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    Tile t;
    if (!(r.u32(t.x) && r.u32(t.y) && r.u32(t.w) && r.u32(t.h) && r.bytes(t.jpeg))) return false;
    // A tile joins the list only after all its fields were read. Nothing is reserved from the
    // announced count, so memory grows with the data that is really there.
    m.tiles.push_back(std::move(t));
  }
  return true;
}
bool decode_fields(Reader& r, Cursor& m) { return r.i32(m.x) && r.i32(m.y) && r.flag(m.visible); }
bool decode_fields(Reader& r, MouseAbsolute& m) { return r.i32(m.x) && r.i32(m.y); }
bool decode_fields(Reader& r, MouseRelative& m) { return r.i32(m.dx) && r.i32(m.dy); }
bool decode_fields(Reader& r, MouseButton& m) { return r.u8(m.button) && r.flag(m.down); }
bool decode_fields(Reader& r, MouseWheel& m) { return r.i32(m.notches); }
bool decode_fields(Reader& r, Key& m) { return r.u32(m.value) && r.flag(m.named) && r.flag(m.down); }
bool decode_fields(Reader& r, RawKey& m) { return r.u16(m.virtual_key) && r.flag(m.extended) && r.flag(m.down); }
bool decode_fields(Reader& r, SpecialKey& m) { return r.u8(m.command); }
bool decode_fields(Reader& r, ClipboardText& m) { return r.text(m.text, kMaxClipboardText); }
bool decode_fields(Reader& r, SetSessionMode& m) { return r.u8(m.mode); }
bool decode_fields(Reader& r, MonitorList& m) {
  std::uint32_t n = 0;
  // The current index is passed on as received, without a comparison with the number of monitors.
  if (!(r.u8(m.current) && r.count(n, kMaxMonitors))) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    Monitor mon;
    if (!(r.text(mon.name, kMaxMonitorName) && r.u32(mon.width) && r.u32(mon.height) && r.flag(mon.primary)))
      return false;
    m.monitors.push_back(std::move(mon));
  }
  return true;
}
bool decode_fields(Reader& r, ChooseMonitor& m) { return r.u8(m.index); }
bool decode_fields(Reader& r, SetDisplayMode& m) { return r.u32(m.width) && r.u32(m.height); }
bool decode_fields(Reader& r, DisplayModeList& m) {
  std::uint32_t n = 0;
  if (!r.count(n, kMaxDisplayModes)) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    DisplayMode mode;
    if (!(r.u32(mode.width) && r.u32(mode.height))) return false;
    m.modes.push_back(mode);
  }
  return true;
}
bool decode_fields(Reader& r, FileStart& m) { return r.u32(m.id) && r.u64(m.size) && r.text(m.name, kMaxFileName); }
bool decode_fields(Reader& r, FileData& m) { return r.u32(m.id) && r.u64(m.offset) && r.bytes(m.data, kMaxFileData); }
bool decode_fields(Reader& r, FileEnd& m) {
  return r.u32(m.id) && r.flag(m.ok) && r.text(m.message, kMaxFileEndMessage);
}
bool decode_fields(Reader& r, FileAck& m) { return r.u32(m.id) && r.u64(m.received); }
bool decode_fields(Reader& r, Candidates& m) {
  std::uint32_t n = 0;
  // A count of 0 is valid and leaves the address list empty.
  if (!(r.u64(m.reserved) && r.count(n, kMaxCandidates))) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::string address;
    if (!r.text(address, kMaxCandidateText)) return false;
    m.addresses.push_back(std::move(address));
  }
  return true;
}
bool decode_fields(Reader& r, Reserved24& m) { return r.flag(m.flag) && r.u32(m.value); }
bool decode_fields(Reader& r, AudioPacket& m) { return r.u32(m.sequence) && r.bytes(m.block, kMaxAudioBlock); }
// There is nothing to read, so the tag alone makes a valid message.
bool decode_fields(Reader&, KeyFrameRequest&) { return true; }
bool decode_fields(Reader& r, Ping& m) { return r.u64(m.millis); }
bool decode_fields(Reader& r, Pong& m) { return r.u64(m.millis); }

// Decodes the kind with number I: the index fixes the variant alternative, and its type selects
// the decode_fields overload. Bytes left after the last field are ignored.
template <std::size_t I>
std::optional<WireMessage> decode_kind(Reader& r) {
  std::variant_alternative_t<I, WireMessage::Value> value;
  if (!decode_fields(r, value)) return std::nullopt;
  return WireMessage{std::move(value)};
}

using KindDecoder = std::optional<WireMessage> (*)(Reader&);

// Expands to one function pointer per kind, so the array index equals the kind number and a new
// variant alternative needs no entry here.
template <std::size_t... I>
constexpr std::array<KindDecoder, kWireKindCount> make_decoders(std::index_sequence<I...>) {
  return {&decode_kind<I>...};
}

constexpr auto kDecoders = make_decoders(std::make_index_sequence<kWireKindCount>{});

// Kind number of each tag byte; kWireKindCount marks an unknown tag.
constexpr std::array<std::uint8_t, 256> make_tag_table() {
  std::array<std::uint8_t, 256> table{};
  // The marker goes in first, so tags without a row in kKinds stay unknown. Afterwards 0x25 maps
  // to 2 and 0x22 to 4, for example.
  for (auto& entry : table) entry = kWireKindCount;
  for (std::size_t kind = 0; kind < kWireKindCount; ++kind) table[kKinds[kind].tag] = static_cast<std::uint8_t>(kind);
  return table;
}

constexpr auto kKindOfTag = make_tag_table();

}  // namespace

// Unlike wire_kind_name, this has no range check, so the kind must have a row in the table.
std::uint8_t wire_tag(WireKind kind) { return kKinds[static_cast<std::size_t>(kind)].tag; }

const char* wire_kind_name(WireKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kWireKindCount ? kKinds[index].name : "?";
}

Bytes encode_wire_message(const WireMessage& message) {
  // The tag goes in first, through the constructor. A Ping of 2003 ms becomes 40 D3 07 followed by
  // six zero bytes, nine in all.
  Writer w(wire_tag(message.kind()));
  std::visit([&w](const auto& value) { encode_fields(w, value); }, message.value);
  return w.take();
}

// Gives no message for empty input, an unknown tag, a field that runs past the end, or a length or
// count above its limit.
std::optional<WireMessage> decode_wire_message(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  // A byte cannot exceed 255, so it always lies within the 256 entries; the check below then keeps
  // the unknown marker from indexing the decoder table.
  const std::uint8_t kind = kKindOfTag[bytes[0]];
  if (kind >= kWireKindCount) return std::nullopt;
  Reader r(bytes);
  return kDecoders[kind](r);
}

}  // namespace wl
