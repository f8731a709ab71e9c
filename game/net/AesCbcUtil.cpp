/*
 * Turns text into Base64 of its AES-128-CBC ciphertext and back, reading key and IV from the build
 * settings on every call. Encrypt reports failure as an empty string, Decipher as nullopt.
 */
#include "game/net/AesCbcUtil.h"

#include "engine/core/Log.h"
#include "engine/net/Crypto.h"
#include "game/settings/BuildSettings.h"

std::string AesCbcUtil::KEY() { return BuildSettings::Str("aes_key"); }
std::string AesCbcUtil::IV() { return BuildSettings::Str("aes_iv"); }

std::string AesCbcUtil::Encrypt(const std::string& plain) {
  auto data = qf::crypto::Aes128CbcEncrypt(KEY(), IV(), plain);
  if (!data) {
    // Only before the settings are loaded: the file's check makes both 16 characters.
    qf::Log::Error("AesCbcUtil: the AES key or IV setting is not 16 characters; nothing encrypted");
    return "";
  }
  return qf::crypto::Base64Encode(*data);
}

std::optional<std::string> AesCbcUtil::Decipher(const std::string& base64) {
  auto data = qf::crypto::Base64Decode(base64);
  if (!data) return std::nullopt;
  auto plain = qf::crypto::Aes128CbcDecrypt(KEY(), IV(), *data);
  // Decrypted bytes that are not valid UTF-8 count as failure, so callers receive text or nullopt.
  if (!plain || !qf::crypto::IsUtf8(*plain)) return std::nullopt;
  return plain;
}
