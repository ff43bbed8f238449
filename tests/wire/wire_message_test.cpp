// Wire messages: round trips, the limits of every kind, truncation and the encoder's cuts.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "wire/wire_message.h"
#include "wire/wire_samples.h"

namespace wl {
namespace {

using namespace wire;

// Checks the wire format from both sides: samples of every kind are encoded and decoded back,
// while hand-built bytes pin the layout, the limits and the refusals. The samples, the WireKind
// values and the tables of tags and minimum lengths share one index, so a new or moved kind has to
// change in all of them together. The boundary messages are assembled with this little-endian
// writer instead of the encoder, because the encoder cuts most over-long fields and could not
// produce them.
void put_u32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(WireMessage, EveryKindRoundTripsAndStartsWithItsTag) {
  const auto samples = test::one_of_every_kind();
  ASSERT_EQ(samples.size(), kWireKindCount);
  std::set<std::uint8_t> tags;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const WireMessage& m = samples[i];
    // Ties the sample order to the enum; the minimum-length test relies on it when it picks a
    // sample by index.
    ASSERT_EQ(static_cast<std::size_t>(m.kind()), i);
    const Bytes encoded = encode_wire_message(m);
    ASSERT_FALSE(encoded.empty());
    EXPECT_EQ(encoded[0], wire_tag(m.kind()));
    tags.insert(encoded[0]);
    auto decoded = decode_wire_message(encoded);
    ASSERT_TRUE(decoded.has_value()) << wire_kind_name(m.kind());
    EXPECT_EQ(*decoded, m) << wire_kind_name(m.kind());
  }
  // The set swallows duplicates, so a full count proves that no two kinds share a tag.
  EXPECT_EQ(tags.size(), kWireKindCount);
}

TEST(WireMessage, TagsOfTheKinds) {
  // Indexed by the numeric value of WireKind, not sorted by tag. The literals fix what peers see
  // on the wire: reordering the enum or renumbering a tag breaks this test.
  const std::uint8_t expected[kWireKindCount] = {0x20, 0x21, 0x25, 0x26, 0x22, 0x23, 0x30, 0x34, 0x31, 0x32,
                                                 0x33, 0x35, 0x36, 0x37, 0x38, 0x24, 0x39, 0x3A, 0x3B, 0x50,
                                                 0x51, 0x52, 0x53, 0x60, 0x61, 0x70, 0x62, 0x40, 0x41};
  for (std::size_t k = 0; k < kWireKindCount; ++k) EXPECT_EQ(wire_tag(static_cast<WireKind>(k)), expected[k]) << k;
}

TEST(WireMessage, EmptyMessageOfEachKindHasExactlyItsMinimumLengthAndDecodes) {
  // Tag plus fixed fields plus empty length fields. H264Picture at index 2 needs 1 + 4 + 4 + 1 + 4
  // = 14 bytes, ClipboardText at index 13 needs 1 + 4 = 5, and KeyFrameRequest at index 26 is its
  // tag alone.
  const std::size_t minimum[kWireKindCount] = {9, 13, 14, 2, 13, 10, 9, 9, 3, 5,  7, 5, 2, 5, 2,
                                               6, 2,  9,  5, 17, 17, 10, 13, 13, 6, 9, 1, 9, 9};
  for (std::size_t k = 0; k < kWireKindCount; ++k) {
    WireMessage empty;
    empty.value = test::one_of_every_kind()[k].value;
    // The sample serves only to select the variant's alternative; the visitor then resets it to
    // defaults without changing the kind.
    std::visit([](auto& v) { v = std::decay_t<decltype(v)>{}; }, empty.value);
    const Bytes encoded = encode_wire_message(empty);
    EXPECT_EQ(encoded.size(), minimum[k]) << wire_kind_name(static_cast<WireKind>(k));
    EXPECT_EQ(decode_wire_message(encoded), empty) << wire_kind_name(static_cast<WireKind>(k));
  }
}

TEST(WireMessage, LittleEndianLayout) {
  EXPECT_EQ(encode_wire_message(Ping{0x0102030405060708ull}),
            (Bytes{0x40, 8, 7, 6, 5, 4, 3, 2, 1}));
  // Signed values travel as two's complement, so -2 becomes FE FF FF FF, and each flag takes one
  // byte. The key code in the next line is only 16 bits wide.
  EXPECT_EQ(encode_wire_message(Cursor{-2, 1, true}), (Bytes{0x23, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 1}));
  EXPECT_EQ(encode_wire_message(RawKey{0x1234, false, true}), (Bytes{0x35, 0x34, 0x12, 0, 1}));
  EXPECT_EQ(encode_wire_message(ClipboardText{"ab"}), (Bytes{0x37, 2, 0, 0, 0, 'a', 'b'}));
  EXPECT_EQ(encode_wire_message(KeyFrameRequest{}), Bytes{0x62});
}

TEST(WireMessage, EveryTruncationOfEveryKindIsRejected) {
  for (const WireMessage& m : test::one_of_every_kind()) {
    const Bytes encoded = encode_wire_message(m);
    // Covers every proper prefix, from no bytes at all to one byte short, so each field boundary
    // and the middle of each field is hit.
    for (std::size_t n = 0; n < encoded.size(); ++n)
      EXPECT_FALSE(decode_wire_message(std::span(encoded).first(n)).has_value())
          << wire_kind_name(m.kind()) << " cut to " << n;
  }
}

TEST(WireMessage, EmptyUnknownAndBareTags) {
  EXPECT_FALSE(decode_wire_message({}).has_value());
  // The zero padding makes these at least as long as the largest minimum length, 17, so it is the
  // tag that gets them refused and not a lack of bytes.
  for (std::uint8_t tag : {0x00, 0x27, 0x42, 0xFF, 0x10, 0x01})
    EXPECT_FALSE(decode_wire_message(Bytes{tag, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).has_value())
        << int(tag);
  // A bare tag is complete only for a kind without fields: Ping still lacks its eight bytes, while
  // KeyFrameRequest is whole.
  EXPECT_FALSE(decode_wire_message(Bytes{0x40}).has_value());
  auto bare = decode_wire_message(Bytes{0x62});
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->is<KeyFrameRequest>());
}

TEST(WireMessage, TrailingBytesAreIgnoredAndAnyNonZeroFlagIsTrue) {
  Bytes ping = encode_wire_message(Ping{77});
  ping.insert(ping.end(), {1, 2, 3});
  auto decoded = decode_wire_message(ping);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->get_if<Ping>()->millis, 77u);
  // Decoding and encoding again need not give back the same bytes: flag value 2 is read as true
  // and written as 1.
  auto allowed = decode_wire_message(Bytes{0x26, 2});
  ASSERT_TRUE(allowed.has_value());
  EXPECT_TRUE(allowed->get_if<H264Allowed>()->allowed);
  // Re-encoding writes the flag as 1.
  EXPECT_EQ(encode_wire_message(*allowed), (Bytes{0x26, 1}));
}

// A message whose length or count field says `n`, followed by the bytes that field announces.
struct Boundary {
  const char* name;
  std::uint32_t limit;
  // A plain function pointer, so the builders in the table must not capture anything. The
  // announced number of bytes or entries really follows, which means that a refusal one past the
  // limit comes from the limit and not from truncation.
  Bytes (*build)(std::uint32_t n);
};

// Appends n fill bytes per unit of entry_size, or n copies of entry if one is given; entry_size is
// then ignored. For example, with_prefix({0x37}, 2, 1) yields 37 02 00 00 00 'a' 'a'.
Bytes with_prefix(std::initializer_list<std::uint8_t> head, std::uint32_t n, std::size_t entry_size,
                  std::initializer_list<std::uint8_t> entry = {}) {
  Bytes b(head);
  put_u32(b, n);
  if (entry.size() == 0) {
    b.resize(b.size() + std::size_t{n} * entry_size, 'a');
  } else {
    for (std::uint32_t i = 0; i < n; ++i) b.insert(b.end(), entry);
  }
  return b;
}

// Kinds with two independent limits have two rows, one for the number of entries and one for the
// text inside an entry.
const Boundary kBoundaries[] = {
    {"H264Picture", kMaxAccessUnit,
     [](std::uint32_t n) { return with_prefix({0x25, 1, 0, 0, 0, 1, 0, 0, 0, 1}, n, 1); }},
    {"TilePicture", kMaxTiles,
     [](std::uint32_t n) {
       // Each tile takes 21 bytes: four 32-bit numbers (0, 0, 1, 1), a data length of 1 and that
       // one byte.
       return with_prefix({0x22, 1, 0, 0, 0, 1, 0, 0, 0}, n, 0,
                          {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0xAB});
     }},
    {"ClipboardText", kMaxClipboardText, [](std::uint32_t n) { return with_prefix({0x37}, n, 1); }},
    {"MonitorList count", kMaxMonitors,
     [](std::uint32_t n) {
       // One 14-byte monitor: name length 1, 'M', 1920 (0x0780), 1080 (0x0438) and a flag.
       return with_prefix({0x24, 0}, n, 0, {1, 0, 0, 0, 'M', 0x80, 7, 0, 0, 0x38, 4, 0, 0, 1});
     }},
    {"MonitorList name", kMaxMonitorName,
     [](std::uint32_t n) {
       // The count is fixed at one and only the name grows. Two sizes and the flag must follow the
       // name, or the message would be refused as cut short even within the limit.
       Bytes b{0x24, 0, 1, 0, 0, 0};
       put_u32(b, n);
       b.resize(b.size() + n, 'n');
       b.insert(b.end(), {1, 0, 0, 0, 1, 0, 0, 0, 0});
       return b;
     }},
    {"DisplayModeList", kMaxDisplayModes,
     [](std::uint32_t n) { return with_prefix({0x3B}, n, 0, {0x80, 7, 0, 0, 0x38, 4, 0, 0}); }},
    {"FileStart name", kMaxFileName,
     [](std::uint32_t n) { return with_prefix({0x50, 1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}, n, 1); }},
    {"FileData", kMaxFileData,
     [](std::uint32_t n) { return with_prefix({0x51, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, n, 1); }},
    {"FileEnd message", kMaxFileEndMessage, [](std::uint32_t n) { return with_prefix({0x52, 1, 0, 0, 0, 0}, n, 1); }},
    {"Candidates count", kMaxCandidates,
     [](std::uint32_t n) { return with_prefix({0x60, 0, 0, 0, 0, 0, 0, 0, 0}, n, 0, {3, 0, 0, 0, '1', ':', '2'}); }},
    {"Candidates text", kMaxCandidateText,
     [](std::uint32_t n) {
       Bytes b{0x60, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
       put_u32(b, n);
       b.resize(b.size() + n, '9');
       return b;
     }},
    {"AudioPacket", kMaxAudioBlock, [](std::uint32_t n) { return with_prefix({0x70, 1, 0, 0, 0}, n, 1); }},
};

TEST(WireMessage, EachLimitDecodesExactlyAndOnePastIsRejected) {
  for (const Boundary& b : kBoundaries) {
    // The limits are inclusive, and zero is valid in every row: an empty list, text or data block
    // is not an error.
    EXPECT_TRUE(decode_wire_message(b.build(b.limit)).has_value()) << b.name << " at the limit";
    EXPECT_FALSE(decode_wire_message(b.build(b.limit + 1)).has_value()) << b.name << " one past";
    EXPECT_TRUE(decode_wire_message(b.build(0)).has_value()) << b.name << " empty";
  }
}

TEST(WireMessage, HugeLengthFieldsWithoutTheBytesAreRejected) {
  for (std::uint8_t tag : {0x21, 0x25, 0x22, 0x37, 0x24, 0x3B, 0x50, 0x51, 0x52, 0x60, 0x70}) {
    Bytes b{tag};
    // Every byte after the tag is FF, so the length or count reads as 0xFFFFFFFF wherever it
    // stands. Twenty bytes reach past that field in each of these kinds, so the message fails on
    // the announced size and not on a missing field.
    b.resize(20, 0xFF);
    EXPECT_FALSE(decode_wire_message(b).has_value()) << int(tag);
  }
  // JpegPicture has no limit of its own beyond the buffer.
  Bytes jpeg{0x21, 1, 0, 0, 0, 1, 0, 0, 0};
  // Announces 4294967295 bytes while 100 follow, so the comparison with the remaining buffer has
  // to catch it.
  put_u32(jpeg, 0xFFFFFFFF);
  jpeg.resize(jpeg.size() + 100);
  EXPECT_FALSE(decode_wire_message(jpeg).has_value());
}

TEST(WireMessage, EmptyTileListDecodes) {
  auto m = decode_wire_message(Bytes{0x22, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->get_if<TilePicture>()->tiles.empty());
}

TEST(WireMessage, AnOverLongAccessUnitEncodesButDoesNotDecode) {
  H264Picture big{64, 64, false, Bytes(kMaxAccessUnit + 1, 0x11)};
  const Bytes encoded = encode_wire_message(big);
  // 14 bytes of tag, sizes, flag and length precede the data. Unlike clipboard text, the unit is
  // written uncut, so keeping within kMaxAccessUnit is up to the sender.
  EXPECT_EQ(encoded.size(), 14u + kMaxAccessUnit + 1);
  EXPECT_FALSE(decode_wire_message(encoded).has_value());
}

TEST(WireMessage, ClipboardTextIsCutAndACutCharacterBecomesReplacement) {
  // Fills all but the last byte within the limit, so the two-byte character appended next has its
  // first byte inside and its second outside.
  std::string text(kMaxClipboardText - 1, 'a');
  text += "\xC3\xA4";  // the cut falls between the two bytes of this character
  text += std::string(300000 - text.size(), 'b');
  const Bytes encoded = encode_wire_message(ClipboardText{text});
  EXPECT_EQ(encoded.size(), 5u + kMaxClipboardText);
  auto decoded = decode_wire_message(encoded);
  ASSERT_TRUE(decoded.has_value());
  const std::string& got = decoded->get_if<ClipboardText>()->text;
  // The lone lead byte turns into a three-byte replacement character, so decoded text can be two
  // bytes longer than kMaxClipboardText. The limit holds for bytes on the wire, not for the
  // resulting string.
  EXPECT_EQ(got.size(), kMaxClipboardText - 1 + 3);
  EXPECT_EQ(got.substr(got.size() - 3), "\xEF\xBF\xBD");
}

TEST(WireMessage, ListsAndTextsAreCutToTheirLimits) {
  MonitorList monitors;
  // Exceeds both limits at once: too many monitors, each with a name that is too long.
  for (int i = 0; i < 40; ++i) monitors.monitors.push_back(Monitor{std::string(600, 'm'), 1, 2, i == 0});
  auto m = decode_wire_message(encode_wire_message(monitors));
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->get_if<MonitorList>()->monitors.size(), kMaxMonitors);
  EXPECT_EQ(m->get_if<MonitorList>()->monitors[0].name.size(), kMaxMonitorName);

  Candidates candidates;
  for (int i = 0; i < 9; ++i) candidates.addresses.push_back(std::to_string(i));
  candidates.addresses[0] = std::string(70, 'c');
  auto c = decode_wire_message(encode_wire_message(candidates));
  ASSERT_TRUE(c.has_value());
  ASSERT_EQ(c->get_if<Candidates>()->addresses.size(), kMaxCandidates);
  EXPECT_EQ(c->get_if<Candidates>()->addresses[0], std::string(64, 'c'));

  DisplayModeList modes;
  modes.modes.resize(70);
  // The decoded temporary lives until the end of the full expression, so the pointer from get_if()
  // may be used here but must not be kept.
  EXPECT_EQ(decode_wire_message(encode_wire_message(modes))->get_if<DisplayModeList>()->modes.size(),
            kMaxDisplayModes);

  const auto cut_size = [](const WireMessage& msg) { return encode_wire_message(msg).size(); };
  // The constants are the bytes around the cut field: FileStart has 1 + 4 + 8 + 4 = 17, FileEnd 1
  // + 4 + 1 + 4 = 10 and AudioPacket 1 + 4 + 4 = 9.
  EXPECT_EQ(cut_size(FileStart{1, 2, std::string(600, 'f')}), 17u + kMaxFileName);
  EXPECT_EQ(cut_size(FileEnd{1, true, std::string(600, 'e')}), 10u + kMaxFileEndMessage);
  EXPECT_EQ(cut_size(FileData{1, 2, Bytes(kMaxFileData + 10)}), 17u + kMaxFileData);
  EXPECT_EQ(cut_size(AudioPacket{1, Bytes(5000)}), 9u + kMaxAudioBlock);
}

TEST(WireMessage, MonitorListWithoutTheLastFlagIsRejectedAsAWhole) {
  MonitorList monitors{0, {Monitor{"A", 1, 1, true}, Monitor{"B", 2, 2, false}}};
  Bytes encoded = encode_wire_message(monitors);
  // Removes only B's flag. Monitor A is still complete, yet the decoder must not return a partial
  // list.
  encoded.pop_back();
  EXPECT_FALSE(decode_wire_message(encoded).has_value());
}

TEST(WireMessage, InvalidUtf8InAFileNameBecomesReplacement) {
  Bytes b{0x50, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
  put_u32(b, 5);
  // FF can never occur in UTF-8. C3 needs a continuation byte, which 0x28 is not, so only C3 is
  // replaced and the '(' survives.
  b.insert(b.end(), {'a', 0xFF, 'b', 0xC3, 0x28});
  auto m = decode_wire_message(b);
  ASSERT_TRUE(m.has_value());
  // The literal is split because a hex escape takes in every hex digit after it, and 'b' is one.
  EXPECT_EQ(m->get_if<FileStart>()->name, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD(");
}

TEST(Utf8WithReplacement, MaximalSubparts) {
  struct Case {
    Bytes in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  // One replacement stands for the longest run that could still begin a valid character. E2 82 is
  // such a run and gives one; E0 does not allow 80 as its next byte, so E0 80 80 falls into three
  // separate errors. A byte that breaks a sequence is examined again, which keeps the 'x' after F0
  // 9F 98.
  const Case cases[] = {
      {text_bytes("gr\xC3\xBC\xC3\x9F"), "gr\xC3\xBC\xC3\x9F"},
      {{0xC0, 0xAF}, r + r},                       // overlong lead bytes are never valid
      {{0xE0, 0x80, 0x80}, r + r + r},             // overlong three-byte form
      {{0xED, 0xA0, 0x80}, r + r + r},             // surrogate
      {{0xE2, 0x82}, r},                           // truncated sequence is one replacement
      {{0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
      {{0xF4, 0x90, 0x80, 0x80}, r + r + r + r},   // above U+10FFFF
      {{0xF0, 0x9F, 0x98, 'x'}, r + "x"},
      {{0x80}, r},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_with_replacement(c.in), c.out);
}

}  // namespace
}  // namespace wl
