#pragma once
#include <optional>
#include <string>

// The cipher of the request and answer bodies: AES-128-CBC with PKCS7 padding under the build
// settings' key and IV, carried as standard Base64 text.
class AesCbcUtil {
 public:
  // 16 ASCII letters and digits; its bytes are the key.
  static std::string KEY();
  // 16 decimal digits; its bytes are the IV of every message (also sent in the "iv" header).
  static std::string IV();

  static std::string Encrypt(const std::string& plain);
  // Nothing when the text is not Base64, does not decrypt, or is not UTF-8.
  static std::optional<std::string> Decipher(const std::string& base64);
};
