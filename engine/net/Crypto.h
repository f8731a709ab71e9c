#pragma once
#include <optional>
#include <string>
#include <string_view>

// The byte primitives of the wire format, over OpenSSL's EVP interfaces.
namespace qf::crypto {

// Standard Base64 ('+' and '/', '=' padding, no line breaks).
std::string Base64Encode(std::string_view bytes);
// Nothing unless the whole text is canonical Base64 (length a multiple of 4, padding only at the end).
std::optional<std::string> Base64Decode(std::string_view text);

// AES-128-CBC with PKCS7 padding. key and iv must be 16 bytes each; anything else gives nothing.
std::optional<std::string> Aes128CbcEncrypt(std::string_view key, std::string_view iv, std::string_view plain);
// Nothing when the data is not whole blocks or the padding is wrong.
std::optional<std::string> Aes128CbcDecrypt(std::string_view key, std::string_view iv, std::string_view data);

// The MD5 digest as 32 lowercase hexadecimal digits.
std::string Md5Hex(std::string_view bytes);

// HMAC-SHA256 of the message under the key, as 64 lowercase hexadecimal digits.
std::string HmacSha256Hex(std::string_view key, std::string_view message);
// Equal texts, compared in time that depends only on their lengths (signatures).
bool ConstantTimeEqual(std::string_view a, std::string_view b);
// `bytes` random bytes from the system's generator as lowercase hexadecimal ("" if it fails).
std::string RandomHex(size_t bytes);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsUtf8(std::string_view bytes);

}  // namespace qf::crypto
