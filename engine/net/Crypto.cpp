/*
 * Wraps Mbed TLS ciphers and digests and adds hand-written Base64, hexadecimal and UTF-8 code, all
 * working on raw bytes held in strings. The functions keep no state between calls, so they can be
 * called in any order. Decoding and the ciphers report failure as an empty optional, which stays
 * distinct from a valid empty result. The digest and random functions report it as an empty
 * string, and share one helper for their digits, except for MD5, which writes its own.
 */
#include "engine/net/Crypto.h"

#include <mbedtls/aes.h>
#include <mbedtls/md.h>
#include <mbedtls/md5.h>
#include <mbedtls/sha256.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qf::crypto {

// Packs each group of three bytes into 24 bits and cuts those into four 6-bit indexes. A short
// last group is filled with zero bits and marked with '='. The two bytes "Ma" give acc 0x4d6100,
// indexes 19, 22, 4 and so "TWE=".
std::string Base64Encode(std::string_view bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t acc = 0;
    // The cast to unsigned char matters: a negative char would be sign-extended and set the bits
    // of its neighbours.
    for (size_t k = 0; k < 3; ++k)
      acc = (acc << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    out.push_back(abc[(acc >> 18) & 63]);
    out.push_back(abc[(acc >> 12) & 63]);
    out.push_back(n > 1 ? abc[(acc >> 6) & 63] : '=');
    out.push_back(n > 2 ? abc[acc & 63] : '=');
  }
  return out;
}

namespace {

// Gives -1 for '=' as well, so padding anywhere but in its proper place is refused by the decoder.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Strict: the wire format wants a plain yes or no, never a decoder that skips white space or junk.
std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  // Only the last two characters decide the padding count. A third '=' falls on a data position
  // and fails in Base64Value.
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    uint32_t acc = 0;
    for (size_t k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      int v;
      if (last && k >= 4 - pad) {
        if (c != '=') return std::nullopt;
        v = 0;
      } else {
        v = Base64Value(c);
        if (v < 0) return std::nullopt;
      }
      acc = (acc << 6) | static_cast<uint32_t>(v);
    }
    out.push_back(static_cast<char>((acc >> 16) & 0xff));
    if (!(last && pad == 2)) out.push_back(static_cast<char>((acc >> 8) & 0xff));
    if (!(last && pad >= 1)) out.push_back(static_cast<char>(acc & 0xff));
    // Bits past the data must be zero, or the text has two readings.
    if (last && pad == 1 && (acc & 0xff) != 0) return std::nullopt;
    // "TQ==" gives acc 0x4d0000 and decodes to "M"; "TR==" gives 0x4d1000 and is refused, though
    // its first byte is the same.
    if (last && pad == 2 && (acc & 0xffff) != 0) return std::nullopt;
  }
  return out;
}

namespace {

// Ties the context to the scope, so each early return after set-up still frees it.
struct Aes {
  mbedtls_aes_context ctx;
  Aes() { mbedtls_aes_init(&ctx); }
  ~Aes() { mbedtls_aes_free(&ctx); }
};

}  // namespace

std::optional<std::string> Aes128CbcEncrypt(std::string_view key, std::string_view iv, std::string_view plain) {
  if (key.size() != 16 || iv.size() != 16) return std::nullopt;
  Aes aes;
  if (mbedtls_aes_setkey_enc(&aes.ctx, reinterpret_cast<const unsigned char*>(key.data()), 128) != 0)
    return std::nullopt;
  // PKCS7: always 1 to 16 bytes of padding, each holding the count.
  const size_t pad = 16 - plain.size() % 16;
  std::string data(plain);
  // A plain text of 20 bytes gets 12 bytes of value 12. One of 16 bytes gets a whole extra block,
  // so that the last byte is a count in every case.
  data.append(pad, static_cast<char>(pad));
  // The library overwrites the IV as it chains blocks, so it works on a copy and the caller's
  // bytes stay untouched.
  unsigned char v[16];
  std::memcpy(v, iv.data(), 16);
  std::string out(data.size(), '\0');
  if (mbedtls_aes_crypt_cbc(&aes.ctx, MBEDTLS_AES_ENCRYPT, data.size(), v,
                            reinterpret_cast<const unsigned char*>(data.data()),
                            reinterpret_cast<unsigned char*>(out.data())) != 0)
    return std::nullopt;
  return out;
}

std::optional<std::string> Aes128CbcDecrypt(std::string_view key, std::string_view iv, std::string_view data) {
  if (key.size() != 16 || iv.size() != 16) return std::nullopt;
  // Encryption adds at least one byte, so even an empty plain text arrives as one block and empty
  // data cannot be valid.
  if (data.empty() || data.size() % 16 != 0) return std::nullopt;
  Aes aes;
  if (mbedtls_aes_setkey_dec(&aes.ctx, reinterpret_cast<const unsigned char*>(key.data()), 128) != 0)
    return std::nullopt;
  unsigned char v[16];
  std::memcpy(v, iv.data(), 16);
  std::string out(data.size(), '\0');
  if (mbedtls_aes_crypt_cbc(&aes.ctx, MBEDTLS_AES_DECRYPT, data.size(), v,
                            reinterpret_cast<const unsigned char*>(data.data()),
                            reinterpret_cast<unsigned char*>(out.data())) != 0)
    return std::nullopt;
  // The last byte is the padding count. Read as unsigned, a byte such as 0xf0 becomes 240 and
  // fails the range check below.
  const size_t pad = static_cast<unsigned char>(out.back());
  // out.size() is at least 16; saying so keeps GCC's optimiser from seeing a negative size below.
  if (pad == 0 || pad > 16 || pad > out.size()) return std::nullopt;
  // All the padding bytes must repeat the count, not just the last one.
  for (size_t i = out.size() - pad; i < out.size(); ++i)
    if (static_cast<unsigned char>(out[i]) != pad) return std::nullopt;
  out.erase(out.size() - pad);  // erase, not resize: GCC 12 at -O3 warns of a growth resize cannot take here
  return out;
}

std::string Md5Hex(std::string_view bytes) {
  unsigned char digest[16];
  if (mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest) != 0) return "";
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char d : digest) {
    // High half first: the byte 0xa5 becomes "a5".
    out.push_back(hex[d >> 4]);
    out.push_back(hex[d & 15]);
  }
  return out;
}

namespace {

std::string Hex(const unsigned char* p, size_t n) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(hex[p[i] >> 4]);
    out.push_back(hex[p[i] & 15]);
  }
  return out;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[32];
  // The final 0 selects SHA-256; a 1 would select SHA-224.
  if (mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest, 0) != 0) return "";
  return Hex(digest, sizeof digest);
}

std::string HmacSha256Hex(std::string_view key, std::string_view message) {
  unsigned char digest[32];
  // The lookup gives null when the library was built without SHA-256, hence the check before use.
  const mbedtls_md_info_t* sha256 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
  if (!sha256 || mbedtls_md_hmac(sha256, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest) != 0)
    return "";
  return Hex(digest, sizeof digest);
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at, whatever the first difference; volatile keeps the compiler from
  // stopping early.
  volatile unsigned char diff = 0;
  // Differing bits are gathered with OR, so a later equal byte cannot clear an earlier difference.
  for (size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// getentropy: the kernel's generator on Linux, the browser's crypto.getRandomValues in the page.
std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  // Asking for 300 bytes takes two calls, of 256 and 44, and yields 600 digits. A failure in any
  // call drops the bytes already gathered.
  for (size_t at = 0; at < bytes;) {
    const size_t n = std::min<size_t>(256, bytes - at);  // getentropy's limit per call
    if (::getentropy(raw.data() + at, n) != 0) return "";
    at += n;
  }
  return Hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

// Reads one character per round: the lead byte gives the count n of continuation bytes and the top
// bits of the code point, then each continuation byte adds six bits. E2 82 AC starts with n = 2
// and cp = 2, and ends at 0x20AC.
bool IsUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp;
    if ((c & 0xe0) == 0xc0) n = 1, cp = c & 0x1f;
    else if ((c & 0xf0) == 0xe0) n = 2, cp = c & 0x0f;
    else if ((c & 0xf8) == 0xf0) n = 3, cp = c & 0x07;
    else return false;
    if (i + n >= s.size()) return false;  // the sequence runs past the end
    for (size_t k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    // The smallest code point that needs n continuation bytes. C0 80 decodes to 0, below 0x80, and
    // is refused as overlong.
    static const uint32_t minFor[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < minFor[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace qf::crypto
