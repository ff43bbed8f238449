/*
 * Seals short texts with AES-256-GCM under a key file of the user and opens them again.
 * protect_for_user gets the key, creating it if needed, and builds marker, nonce, ciphertext and
 * tag in one buffer that leaves as base64. unprotect_for_user goes the other way: it decodes,
 * looks for the marker, fetches the key without creating one and lets open_sealed check the tag.
 * The key is read from disk on each call, with key_mutex held.
 */
#include "platform/system/user_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace wl {
namespace {

// The marker is also fed to the cipher as additional authenticated data, so the tag covers it.
// Changing it makes values sealed earlier come back as plain text.
constexpr std::string_view kMarker = "WLP1";
constexpr std::size_t kKeySize = 32;
// 12 bytes is the default nonce length of GCM in OpenSSL. Another size would need an explicit
// length call in both directions.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

using Key = std::array<unsigned char, kKeySize>;

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

std::mutex key_mutex;  // one creator of the key file per process

std::optional<Key> read_key(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Key key{};
  ssize_t got = ::read(fd, key.data(), key.size());
  char extra = 0;
  // A file counts as a key only at exactly 32 bytes: 31 fail the first read, and with 33 this
  // second read finds one byte too many.
  ssize_t more = ::read(fd, &extra, 1);
  ::close(fd);
  if (got != static_cast<ssize_t>(key.size()) || more != 0) return std::nullopt;
  return key;
}

// The key, made on first use. O_EXCL keeps a second process from replacing a key already in use.
Result<Key> user_key(bool create) {
  std::lock_guard guard(key_mutex);
  auto path = user_protection_key_path();
  if (auto key = read_key(path)) return *key;
  // Opening a value never makes a key, because a fresh one could not open anything sealed before.
  if (!create) return fail("Schluessel fehlt");
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  ::chmod(path.parent_path().c_str(), 0700);
  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return fail("Zufallsquelle versagt");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Either another process created the file since the read above, and its key is used, or a file
    // of the wrong size lies there. The latter ends in an error and is left alone, since values
    // may depend on it.
    if (errno == EEXIST) {
      if (auto existing = read_key(path)) return *existing;
    }
    return fail("Schluesseldatei " + path.string() + ": " + std::strerror(errno));
  }
  // fsync comes before the key is handed out, so that no value is sealed under a key that a crash
  // could still lose.
  bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // A partial file must go: read_key would refuse it, and O_EXCL would then block each later
  // attempt to create the key.
  if (!written) {
    ::unlink(path.c_str());
    return fail("Schluesseldatei " + path.string() + " nicht geschrieben");
  }
  return key;
}

std::optional<std::string> open_sealed(const Key& key, std::string_view sealed) {
  // The smallest sealed value has 4 + 12 + 16 = 32 bytes and an empty body. Without this check the
  // size computed below would underflow.
  if (sealed.size() < kMarker.size() + kNonceSize + kTagSize) return std::nullopt;
  auto nonce = reinterpret_cast<const unsigned char*>(sealed.data() + kMarker.size());
  auto body = reinterpret_cast<const unsigned char*>(sealed.data() + kMarker.size() + kNonceSize);
  int body_size = static_cast<int>(sealed.size() - kMarker.size() - kNonceSize - kTagSize);
  CipherPtr ctx(EVP_CIPHER_CTX_new());
  std::string plain(static_cast<std::size_t>(body_size) + 16, '\0');
  int out = 0;
  int final_out = 0;
  auto plain_bytes = reinterpret_cast<unsigned char*>(plain.data());
  // The order matters. The marker goes in first with no output buffer, then the body, whose length
  // replaces the marker's in out. The tag must be set before the final step, which alone verifies
  // it; until then the decrypted bytes are unproven and must not be returned.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &out, reinterpret_cast<const unsigned char*>(kMarker.data()),
                              static_cast<int>(kMarker.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), plain_bytes, &out, body, body_size) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                const_cast<unsigned char*>(body + body_size)) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), plain_bytes + out, &final_out) == 1;
  if (!ok) return std::nullopt;
  plain.resize(static_cast<std::size_t>(out + final_out));
  return plain;
}

}  // namespace

std::filesystem::path user_protection_key_path() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  // A relative XDG_DATA_HOME is ignored, since the key would then move with the working directory.
  if (data_home && *data_home == '/') base = data_home;
  else if (const char* home = std::getenv("HOME"); home && *home) base = std::filesystem::path(home) / ".local" / "share";
  else base = ".local/share";
  return base / "Wendloop" / "benutzer.key";
}

Result<std::string> protect_for_user(std::string_view plain) {
  auto key = user_key(true);
  if (!key) return key.error();
  // A new nonce for each call is vital: repeating one under the same key breaks GCM. It also means
  // that sealing the same text twice gives different results.
  std::array<unsigned char, kNonceSize> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return fail("Zufallsquelle versagt");
  std::string sealed(kMarker);
  sealed.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  std::size_t body_at = sealed.size();
  // Room for the body, 16 spare bytes and the tag. A 5-byte text first gets 16 + 5 + 16 + 16 = 53
  // bytes, and the resize at the end cuts this to 16 + 5 + 16 = 37, which becomes 52 base64
  // characters.
  sealed.resize(body_at + plain.size() + 16 + kTagSize);
  auto out_bytes = reinterpret_cast<unsigned char*>(sealed.data() + body_at);
  CipherPtr ctx(EVP_CIPHER_CTX_new());
  int out = 0;
  int final_out = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &out, reinterpret_cast<const unsigned char*>(kMarker.data()),
                              static_cast<int>(kMarker.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), out_bytes, &out, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), out_bytes + out, &final_out) == 1;
  if (!ok) return fail("Verschluesselung fehlgeschlagen");
  std::size_t body_size = static_cast<std::size_t>(out + final_out);
  // The tag exists only after the final step and is written directly behind the body, where
  // open_sealed expects it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), out_bytes + body_size) != 1) {
    return fail("Verschluesselung fehlgeschlagen");
  }
  sealed.resize(body_at + body_size + kTagSize);
  return base64_encode(sealed);
}

UnprotectedValue unprotect_for_user(std::string_view text) {
  auto decoded = base64_decode(text);
  // Text that is not valid base64, or decodes to something without the marker, is taken as plain.
  // A sealed text begins with "V0xQM", the encoding of the marker. Decoded text shorter than the
  // marker simply compares unequal.
  if (!decoded || decoded->compare(0, kMarker.size(), kMarker) != 0) {
    return UnprotectedValue{ProtectedKind::Plain, std::string(text)};
  }
  auto key = user_key(false);
  if (!key) return UnprotectedValue{ProtectedKind::Unopenable, {}};
  auto opened = open_sealed(*key, *decoded);
  if (!opened) return UnprotectedValue{ProtectedKind::Unopenable, {}};
  return UnprotectedValue{ProtectedKind::Opened, std::move(*opened)};
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended over the rest of the group. The
    // single byte "A" (0x41) gives the group 0x410000, whose first two sextets are both 16, hence
    // "QQ==".
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[group >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      bool last_group = i + 4 == text.size();
      // Padding is accepted only in the last group, as its fourth character or as its third and
      // fourth together. "QQ=A" fails, because its '=' is then looked up in the alphabet and not
      // found.
      if (c == '=' && last_group && j >= 2 && (j == 3 || text[i + 3] == '=')) {
        ++padding;
        group <<= 6;
        continue;
      }
      // strchr also finds the terminating zero of the alphabet, so a zero byte in the text has to
      // be excluded first.
      const char* found = c ? std::strchr(kAlphabet, c) : nullptr;
      if (!found || padding) return std::nullopt;
      group = group << 6 | static_cast<std::uint32_t>(found - kAlphabet);
    }
    out += static_cast<char>(group >> 16 & 0xFF);
    // Each padding character drops one byte: "QQ==" builds 0x410000 with two of them, and only
    // 0x41 is kept.
    if (padding < 2) out += static_cast<char>(group >> 8 & 0xFF);
    if (padding < 1) out += static_cast<char>(group & 0xFF);
  }
  return out;
}

}  // namespace wl
