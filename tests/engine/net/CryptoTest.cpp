/*
 * Holds the crypto helpers to results made elsewhere: openssl output for AES-128-CBC, known MD5
 * digests and the RFC vectors for HMAC-SHA256. Seal and Open chain the cipher with Base64 in the
 * two directions under one fixed key and IV. Refused input comes back as an empty optional, which
 * the refusal test checks at each stage.
 */
#include "engine/net/Crypto.h"

#include <gtest/gtest.h>

using namespace qf::crypto;

namespace {
const std::string kKey = "KiJZVf96JemW9e42";  // the development settings' key and IV
const std::string kIv = "5144065607647341";

// Dereferences the optional at once, so the key and IV must be ones the cipher accepts; the
// refused key below goes to Aes128CbcEncrypt directly.
std::string Seal(const std::string& plain) { return Base64Encode(*Aes128CbcEncrypt(kKey, kIv, plain)); }
std::optional<std::string> Open(const std::string& text) {
  auto bytes = Base64Decode(text);
  return bytes ? Aes128CbcDecrypt(kKey, kIv, *bytes) : std::nullopt;
}
}  // namespace

// Expected texts made with: printf '%s' TEXT | openssl enc -aes-128-cbc -K <hex key> -iv <hex iv> -base64 -A
TEST(Crypto, EncryptionMatchesTheOpensslCommandLine) {
  EXPECT_EQ(Seal(R"({"coin":"3","coin_today":"0","money":"12.5","money_today":"0"})"),
            "wi4oaxzoNPhHKoswadzkv5YA5QZ+oFqDWmpyF5ZYAGBW2IPhEQviVBbgXtz2JOsQCJM4OtQZG4d+cOLnt0nplw==");
  EXPECT_EQ(Seal(""), "fWLb9EpfuXMEcYCFwIpcyA==");
  EXPECT_EQ(Seal("红包"), "TyjDpwieEVCls6sxashQrQ==");
}

TEST(Crypto, RoundTripsAnyTextAndPadsToWholeBlocks) {
  // Lengths 15 and 16 straddle the block edge. The last text needs its explicit length because it
  // begins with a NUL.
  for (std::string text : {std::string(""), std::string("a"), std::string(15, 'x'), std::string(16, 'y'),
                           std::string("网络连接失败，请检查网络设置"), std::string("\0\x01\xff", 3)}) {
    std::string sealed = Seal(text);
    // Padding adds 1 to 16 bytes, hence size / 16 + 1 blocks, and Base64 writes 4 characters for
    // each started group of 3 bytes. For 16 bytes of text: 32 bytes, 11 groups, 44 characters.
    EXPECT_EQ(sealed.size(), 4 * ((16 * (text.size() / 16 + 1) + 2) / 3)) << text;
    EXPECT_EQ(sealed.find('\n'), std::string::npos);
    EXPECT_EQ(Open(sealed), text);
  }
  EXPECT_EQ(Seal("").size(), 24u);
}

TEST(Crypto, RefusesWhatIsNotCanonicalBase64OrNotACipherText) {
  EXPECT_EQ(Base64Decode("TWFu"), "Man");
  EXPECT_EQ(Base64Decode("TWE="), "Ma");
  EXPECT_EQ(Base64Decode("TQ=="), "M");
  EXPECT_EQ(Base64Decode(""), "");
  // Canonical means one spelling per byte string. TR== would give the same M as TQ==, but R is 17
  // (010001) and leaves a set bit among the four that belong to no byte.
  for (const char* bad : {"TWF", "TW=u", "TWFu\n", "T WFu", "TR==", "TWF=" /* bits left over */, "====", "TQ=a",
                          "TWFu====", "-_-_"})
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  // Whole Base64 but not a cipher text: not whole blocks, or the padding does not check out.
  EXPECT_FALSE(Open(Base64Encode("short")).has_value());
  EXPECT_FALSE(Open(Base64Encode(std::string(16, 'z'))).has_value());
  // Empty text passes as Base64, but padding means a cipher text has at least one block.
  EXPECT_FALSE(Open("").has_value());
  EXPECT_FALSE(Aes128CbcEncrypt("short key", kIv, "x").has_value());
}

TEST(Crypto, Md5AsLowercaseHex) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Crypto, Utf8Check) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {{"plain", true},          {"红包 €", true},           {"\xf0\x9f\x8e\x88", true},
               {"\xc0\xaf", false},      // overlong '/'
               {"\xed\xa0\x80", false},  // surrogate
               {"\xf4\x90\x80\x80", false}, {"\xe7\xba", false} /* cut off */, {"\x80", false}};
  for (auto& c : cases) EXPECT_EQ(IsUtf8(c.text), c.ok) << c.text;
}

// RFC 4231 test cases 1, 2 and 6 (a key longer than the block).
TEST(Crypto, HmacSha256MatchesTheRfcVectors) {
  EXPECT_EQ(HmacSha256Hex(std::string(20, '\x0b'), "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(HmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(HmacSha256Hex(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Crypto, ConstantTimeEqualAndRandomHex) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abcd"));
  std::string a = RandomHex(300), b = RandomHex(300);  // past the generator's 256 bytes per call
  EXPECT_EQ(a.size(), 600u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}
