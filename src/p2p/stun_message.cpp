/*
 * Reads and writes STUN messages as byte buffers. Two paths share the big-endian helpers and the
 * address decoder: a small one that builds a bare Binding Request and searches the response for an
 * address, and a general one that converts between datagrams and StunMessage. The general reader
 * checks framing and FINGERPRINT but only records MESSAGE-INTEGRITY, so a caller that needs
 * authentication must then pass the same datagram to stun_integrity_matches. The writer appends
 * attributes first, then integrity, then fingerprint, because each of the last two covers
 * everything before it.
 */
#include "p2p/stun_message.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace wl {
namespace {

// No bounds check here: callers make sure that at + 1 lies inside the span.
std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_u32(Bytes& out, std::uint32_t v) {
  put_u16(out, static_cast<std::uint16_t>(v >> 16));
  put_u16(out, static_cast<std::uint16_t>(v));
}

constexpr std::array<std::uint8_t, 4> kCookieBytes{0x21, 0x12, 0xA4, 0x42};

std::optional<boost::asio::ip::udp::endpoint> read_address_value(std::span<const std::uint8_t> value, bool xored) {
  // The value is one unused byte, the family (1 for IPv4), two bytes of port and four of address.
  // IPv6 is turned away here.
  if (value.size() < 8 || value[1] != 1) return std::nullopt;
  std::uint16_t port = read_u16(value, 2);
  boost::asio::ip::address_v4::bytes_type ip{};
  for (std::size_t i = 0; i < 4; ++i) ip[i] = value[4 + i];
  if (xored) {
    // The port is masked with the upper half of the cookie, 0x2112: a port of 0x1234 travels as
    // 0x3326, and the same XOR restores it.
    port ^= static_cast<std::uint16_t>(kStunMagicCookie >> 16);
    for (std::size_t i = 0; i < 4; ++i) ip[i] ^= kCookieBytes[i];
  }
  return boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4(ip), port);
}

std::uint32_t read_u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return (static_cast<std::uint32_t>(read_u16(b, at)) << 16) | read_u16(b, at + 2);
}

void set_u16(Bytes& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v >> 8);
  out[at + 1] = static_cast<std::uint8_t>(v);
}

// The usual reflected CRC-32, one table lookup per byte. The table is built on the first call and
// reused afterwards.
std::uint32_t crc32(std::span<const std::uint8_t> data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

constexpr std::uint32_t kFingerprintXor = 0x5354554E;

std::array<std::uint8_t, 20> hmac_sha1(std::string_view key, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 20> mac{};
  unsigned int size = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac.data(), &size);
  return mac;
}

void put_attribute(Bytes& out, std::uint16_t type, std::span<const std::uint8_t> value) {
  put_u16(out, type);
  // The length field holds the size without padding. A 5-byte value is written with length 5 and
  // three zero bytes after it; the padding loop works on the total size, which holds because the
  // header is 20 bytes and each attribute ends on a multiple of four.
  put_u16(out, static_cast<std::uint16_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  while (out.size() % 4 != 0) out.push_back(0);
}

}  // namespace

const StunAttribute* StunMessage::find(std::uint16_t attribute_type) const {
  for (const auto& a : attributes)
    if (a.type == attribute_type) return &a;
  return nullptr;
}

void StunMessage::add(std::uint16_t attribute_type, std::span<const std::uint8_t> value) {
  // The value is copied, so the caller's buffer may go away; padding is added only on writing.
  attributes.push_back({attribute_type, Bytes(value.begin(), value.end())});
}

void StunMessage::add_u32(std::uint16_t attribute_type, std::uint32_t value) {
  Bytes b;
  put_u32(b, value);
  add(attribute_type, b);
}

void StunMessage::add_u64(std::uint16_t attribute_type, std::uint64_t value) {
  Bytes b;
  put_u32(b, static_cast<std::uint32_t>(value >> 32));
  put_u32(b, static_cast<std::uint32_t>(value));
  add(attribute_type, b);
}

void StunMessage::add_text(std::uint16_t attribute_type, std::string_view text) {
  add(attribute_type, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void StunMessage::add_xor_address(std::uint16_t attribute_type, const boost::asio::ip::udp::endpoint& address) {
  Bytes b{0, 1};
  put_u16(b, static_cast<std::uint16_t>(address.port() ^ (kStunMagicCookie >> 16)));
  // IPv4 only: to_v4 throws for an IPv6 endpoint.
  auto ip = address.address().to_v4().to_bytes();
  for (std::size_t i = 0; i < 4; ++i) b.push_back(ip[i] ^ kCookieBytes[i]);
  add(attribute_type, b);
}

bool looks_like_stun(std::span<const std::uint8_t> datagram) {
  // The size test comes first, as it is what allows the reads of byte 0 and of the cookie.
  return datagram.size() >= kStunHeaderSize && datagram[0] < 4 && read_u32_at(datagram, 4) == kStunMagicCookie;
}

std::optional<StunMessage> read_stun_message(std::span<const std::uint8_t> datagram) {
  if (!looks_like_stun(datagram)) return std::nullopt;
  std::size_t length = read_u16(datagram, 2);
  // The datagram must be exactly one message: trailing bytes are rejected as well as missing ones.
  // The subtraction cannot wrap, since looks_like_stun has required 20 bytes.
  if (length % 4 != 0 || length != datagram.size() - kStunHeaderSize) return std::nullopt;
  StunMessage m;
  m.type = read_u16(datagram, 0);
  std::copy(datagram.begin() + 8, datagram.begin() + 20, m.transaction.begin());
  std::size_t at = kStunHeaderSize;
  while (at < datagram.size()) {
    // Reaching this point with has_fingerprint set means that something follows FINGERPRINT, which
    // has to be last.
    if (datagram.size() - at < 4 || m.has_fingerprint) return std::nullopt;
    std::uint16_t type = read_u16(datagram, at);
    std::size_t size = read_u16(datagram, at + 2);
    std::size_t padded = (size + 3) / 4 * 4;
    // Checked against the padded size, so a 5-byte value needs 8 bytes left. This keeps the offset
    // from passing the end and the subtraction above from wrapping.
    if (padded > datagram.size() - at - 4) return std::nullopt;
    auto value = datagram.subspan(at + 4, size);
    if (type == kStunFingerprint) {
      if (size != 4) return std::nullopt;
      // The CRC covers all bytes before this attribute, including the header, whose length field
      // already counts the FINGERPRINT.
      std::uint32_t expected = crc32(datagram.first(at)) ^ kFingerprintXor;
      if (read_u32_at(value, 0) != expected) return std::nullopt;
      m.has_fingerprint = true;
    } else if (m.has_integrity) {
      // This also rejects a second MESSAGE-INTEGRITY.
      return std::nullopt;  // only FINGERPRINT may follow MESSAGE-INTEGRITY
    } else if (type == kStunMessageIntegrity) {
      if (size != 20) return std::nullopt;
      m.has_integrity = true;
      // Kept because the HMAC is computed over the bytes before this offset.
      m.integrity_offset = at;
      std::copy(value.begin(), value.end(), m.integrity.begin());
    } else {
      m.add(type, value);
    }
    at += 4 + padded;
  }
  return m;
}

bool stun_integrity_matches(std::span<const std::uint8_t> datagram, const StunMessage& message, std::string_view key) {
  // 24 is the attribute's 4-byte header plus the 20-byte HMAC.
  if (!message.has_integrity || message.integrity_offset + 24 > datagram.size()) return false;
  // The length field covers everything up to and including MESSAGE-INTEGRITY.
  Bytes covered(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(message.integrity_offset));
  // With the attribute at offset 40 the length becomes 40 + 24 - 20 = 44, even if a FINGERPRINT
  // follows and the datagram itself says 52. The change is made in a copy, so the datagram stays
  // as received.
  set_u16(covered, 2, static_cast<std::uint16_t>(message.integrity_offset + 24 - kStunHeaderSize));
  auto mac = hmac_sha1(key, covered);
  // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not
  // reveal how much of the HMAC matched.
  return CRYPTO_memcmp(mac.data(), message.integrity.data(), mac.size()) == 0;
}

Bytes write_stun_message(const StunMessage& message, std::string_view integrity_key, bool fingerprint) {
  Bytes out;
  put_u16(out, message.type);
  // Placeholder for the length, which is patched before each checksum and once more at the end.
  put_u16(out, 0);
  put_u32(out, kStunMagicCookie);
  out.insert(out.end(), message.transaction.begin(), message.transaction.end());
  for (const auto& a : message.attributes) put_attribute(out, a.type, a.value);
  if (!integrity_key.empty()) {
    // The length must count the attribute before it exists, as the receiver computes the HMAC with
    // that value. With 40 bytes written it is 44.
    set_u16(out, 2, static_cast<std::uint16_t>(out.size() + 24 - kStunHeaderSize));
    auto mac = hmac_sha1(integrity_key, out);
    put_attribute(out, kStunMessageIntegrity, mac);
  }
  if (fingerprint) {
    // The same for FINGERPRINT, which takes 8 bytes: 64 bytes written so far give 64 + 8 - 20 =
    // 52.
    set_u16(out, 2, static_cast<std::uint16_t>(out.size() + 8 - kStunHeaderSize));
    Bytes crc;
    put_u32(crc, crc32(out) ^ kFingerprintXor);
    put_attribute(out, kStunFingerprint, crc);
  }
  // Needed when neither trailer was added; otherwise it writes the value that is already there.
  set_u16(out, 2, static_cast<std::uint16_t>(out.size() - kStunHeaderSize));
  return out;
}

bool has_unknown_required_attribute(const StunMessage& message) {
  for (const auto& a : message.attributes) {
    // Types from 0x8000 up are optional to understand, so a receiver may ignore them.
    if (a.type >= 0x8000) continue;
    switch (a.type) {
      case kStunMappedAddress: case kStunUsername: case kStunErrorCode: case kStunXorMappedAddress:
      case kStunPriority: case kStunUseCandidate:
        break;
      // MESSAGE-INTEGRITY is missing from the list above because read_stun_message does not store
      // it among the attributes.
      default:
        return true;
    }
  }
  return false;
}

std::optional<boost::asio::ip::udp::endpoint> read_xor_address(const StunAttribute& attribute) {
  // The attribute's type is not checked; the caller has to pick one whose address is XORed.
  return read_address_value(attribute.value, true);
}

std::optional<std::uint32_t> read_u32(const StunAttribute& attribute) {
  if (attribute.value.size() != 4) return std::nullopt;
  return read_u32_at(attribute.value, 0);
}

std::optional<int> read_error_code(const StunAttribute& attribute) {
  if (attribute.value.size() < 4) return std::nullopt;
  // The class sits in the low three bits of byte 2 and the number in byte 3: 4 and 87 give 487.
  return (attribute.value[2] & 0x7) * 100 + attribute.value[3];
}

void add_error_code(StunMessage& message, int code, std::string_view reason) {
  // The reverse of read_error_code: 487 is stored as 4 and 87. That reader keeps three bits of the
  // class, so codes from 0 to 799 survive the round trip.
  Bytes b{0, 0, static_cast<std::uint8_t>(code / 100), static_cast<std::uint8_t>(code % 100)};
  b.insert(b.end(), reason.begin(), reason.end());
  message.add(kStunErrorCode, b);
}

StunTransactionId new_stun_transaction_id() {
  StunTransactionId id{};
  std::size_t filled = 0;
  while (filled < id.size()) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until all 12 bytes are filled.
    ssize_t n = ::getrandom(id.data() + filled, id.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom");  // no random source: nothing sensible can continue
    }
    filled += static_cast<std::size_t>(n);
  }
  return id;
}

Bytes build_binding_request(const StunTransactionId& transaction) {
  Bytes out;
  out.reserve(kStunHeaderSize);
  put_u16(out, kStunBindingRequest);
  // Length 0: the request has no attributes and consists of the header alone.
  put_u16(out, 0);
  put_u32(out, kStunMagicCookie);
  out.insert(out.end(), transaction.begin(), transaction.end());
  return out;
}

StunAnswer read_binding_response(std::span<const std::uint8_t> datagram, const StunTransactionId& transaction) {
  StunAnswer answer;
  if (datagram.size() < kStunHeaderSize || read_u16(datagram, 0) != kStunBindingSuccess) return answer;
  // The transaction ID ties the response to our request; a late answer to an earlier request stays
  // not_ours.
  if (!std::equal(transaction.begin(), transaction.end(), datagram.begin() + 8)) return answer;
  // From here on the datagram is ours, so every exit without a usable address reports no_address
  // instead of making the caller wait on.
  answer.kind = StunAnswer::Kind::no_address;
  std::size_t at = kStunHeaderSize;
  while (datagram.size() - at >= 4) {
    std::uint16_t type = read_u16(datagram, at);
    std::size_t length = read_u16(datagram, at + 2);
    if (length > datagram.size() - at - 4) break;
    if (type == kStunXorMappedAddress || type == kStunMappedAddress) {
      // An address of another family or a value that is too short does not end the search; a later
      // attribute may still supply an IPv4 address.
      if (auto mapped = read_address_value(datagram.subspan(at + 4, length), type == kStunXorMappedAddress)) {
        answer.kind = StunAnswer::Kind::address;
        answer.mapped = *mapped;
        return answer;
      }
    }
    std::size_t next = at + 4 + ((length + 3) / 4) * 4;
    // Keeps at below the datagram size, so the unsigned subtraction in the loop condition cannot
    // wrap when the last attribute lacks its padding.
    if (next >= datagram.size()) break;
    at = next;
  }
  return answer;
}

}  // namespace wl
