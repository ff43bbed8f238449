/*
 * Wraps libcrypto and libargon2 behind functions that take spans and return owned values. The key
 * agreement, HKDF and Argon2id report failure as a Result, with output buffers wiped first when
 * the computation itself fails. Random bytes, hashes and the handling of the own key have no error
 * return: there a failure ends the process, so callers never go on with an unfilled buffer.
 * Library objects sit in smart pointers and are released on every return.
 */
#include "crypto/primitives.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace wl {

namespace {

// Flushes before abort(), which runs no destructors and need not write out buffered streams.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::fflush(stderr);
  std::abort();
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Fetched once per process; libcrypto picks the AES-NI or constant-time code itself.
EVP_KDF* hkdf_algorithm() {
  // Initialised once, even with several threads calling at the same time, and kept until the
  // process ends; callers must not free it.
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) fatal("hkdf: not available");
  return kdf;
}

// The secret's size is fixed by its type, so a refusal here is not something a peer's input can
// cause.
PkeyPtr x25519_private(const X25519Secret& secret) {
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
  if (!key) fatal("x25519: private key rejected");
  return key;
}

}  // namespace

// Unlike a plain memset just before a buffer is freed, OPENSSL_cleanse is not optimised away.
void wipe_memory(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

bool equal_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Different lengths return at once, so the length is not hidden. For equal lengths the time does
  // not depend on where the first difference is.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void random_fill(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  // RAND_bytes takes an int, so a request must not exceed its range.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) fatal("random: no random bytes available");
}

X25519Public x25519_public_key(const X25519Secret& secret) {
  PkeyPtr key = x25519_private(secret);
  X25519Public out{};
  // In and out: the buffer's capacity before the call, the number of bytes written after it.
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != out.size())
    fatal("x25519: public key failed");
  return out;
}

Result<SecretBytes<32>> x25519_shared(const X25519Secret& secret, const X25519Public& peer) {
  PkeyPtr own = x25519_private(secret);
  PkeyPtr other(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
  // The peer's key comes from outside, so a refusal is returned to the caller instead of ending
  // the process.
  if (!other) return fail("Schluesselaustausch: ungueltiger Schluessel");
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  SecretBytes<32> shared;
  std::size_t length = shared.size();
  // libcrypto refuses a result of all zeros, which a small-order peer key would give.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), other.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &length) != 1 || length != shared.size()) {
    shared.wipe();
    return fail("Schluesselaustausch: ungueltiger Schluessel");
  }
  return shared;
}

Result<Bytes> hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input_key,
                          std::span<const std::uint8_t> info, std::size_t length) {
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(hkdf_algorithm()));
  if (!ctx) return fail("HKDF: kein Kontext");
  // Const is cast away only for OSSL_PARAM's signature; libcrypto copies the values.
  auto octets = [](const char* name, std::span<const std::uint8_t> s) {
    return OSSL_PARAM_construct_octet_string(name, const_cast<std::uint8_t*>(s.data()), s.size());
  };
  char digest[] = "SHA256";
  // Room for digest, key, info, salt and the end marker. `n` keeps the entries adjacent when the
  // salt is left out, since libcrypto reads up to the marker.
  OSSL_PARAM params[5];
  std::size_t n = 0;
  // Length 0 makes OpenSSL measure the string itself.
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = octets(OSSL_KDF_PARAM_KEY, input_key);
  params[n++] = octets(OSSL_KDF_PARAM_INFO, info);
  // Without a salt entry HKDF works with a block of zeros in its place.
  if (!salt.empty()) params[n++] = octets(OSSL_KDF_PARAM_SALT, salt);
  params[n] = OSSL_PARAM_construct_end();
  Bytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    // A failed derivation may have filled part of the buffer.
    wipe_memory(out.data(), out.size());
    return fail("HKDF: Ableitung fehlgeschlagen");
  }
  return out;
}

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  Sha256Digest out{};
  unsigned int length = 0;
  // An empty span may hold a null pointer. Pointing at a real byte with length 0 passes it clearly
  // as an empty key or message.
  static const std::uint8_t empty = 0;
  if (HMAC(EVP_sha256(), key.empty() ? &empty : key.data(), static_cast<int>(key.size()),
           message.empty() ? &empty : message.data(), message.size(), out.data(), &length) == nullptr ||
      length != out.size())
    fatal("hmac: failed");
  return out;
}

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256Digest out{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr) != 1) fatal("sha256: failed");
  return out;
}

namespace {

// The memory of one Argon2id run (tens of MiB) is mapped and unmapped directly. Through malloc, its free
// would raise glibc's dynamic mmap and trim thresholds to that size, so that picture-sized buffers of every
// later session came from the arenas and their freed pages stayed resident.
int map_argon2_memory(std::uint8_t** memory, std::size_t bytes) {
  void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, not null. The code returned here makes argon2id_ctx() stop
  // with it, so argon2id() returns an error.
  if (mapped == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
  *memory = static_cast<std::uint8_t*>(mapped);
  return ARGON2_OK;
}

// munmap needs the size of the mapping; libargon2 hands the free callback the size it asked for.
void unmap_argon2_memory(std::uint8_t* memory, std::size_t bytes) { munmap(memory, bytes); }

}  // namespace

// Lengths go to libargon2 as 32-bit values, so inputs must stay below 4 GiB. The handshake passes
// an empty secret and empty associated data; these arrive with length 0.
Result<Bytes> argon2id(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                       std::span<const std::uint8_t> secret, std::span<const std::uint8_t> associated_data,
                       const Argon2Params& params, std::size_t length) {
  Bytes out(length);
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(length);
  // libargon2 takes non-const pointers but only reads inputs (no ARGON2_FLAG_CLEAR_* is set).
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = const_cast<std::uint8_t*>(secret.data());
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = const_cast<std::uint8_t*>(associated_data.data());
  ctx.adlen = static_cast<std::uint32_t>(associated_data.size());
  ctx.t_cost = params.passes;
  // Counted in KiB: the handshake's 19456 is 19 MiB, mapped anew for a run and unmapped at its
  // end.
  ctx.m_cost = params.memory_kib;
  // Lanes are part of the result, so changing them changes the hash. The thread count only affects
  // how the lanes are worked through.
  ctx.lanes = params.lanes;
  ctx.threads = params.lanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  // The two callbacks belong together: mapped memory must not reach free(), nor malloc memory
  // munmap.
  ctx.allocate_cbk = map_argon2_memory;
  ctx.free_cbk = unmap_argon2_memory;
  const int rc = argon2id_ctx(&ctx);
  // Parameters outside libargon2's limits end up here too, for example a salt shorter than 8
  // bytes.
  if (rc != ARGON2_OK) {
    wipe_memory(out.data(), out.size());
    return fail(std::string("Argon2id: ") + argon2_error_message(rc));
  }
  return out;
}

}  // namespace wl
