/*
 * Checks the parser of "key = value" settings text and the loader that reads such text from disk.
 * Good input is checked through the lookups by key, bad input through the error string, which must
 * carry the file name, the line and the problem. Both entry points return an empty result on
 * failure, so tests assert the result before using it.
 */
#include "engine/platform/SettingsFile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/TempDir.h"

namespace {

using qf::SettingsFile;

TEST(SettingsFile, ReadsKeysInOrderWithTrimmedAndQuotedValues) {
  // Starts with a UTF-8 byte order mark and mixes both kinds of line ending; neither may end up in
  // a key, a value or the line count.
  std::string text =
      "\xEF\xBB\xBF# leading comment\r\n"
      "\n"
      "  url = https://example.com/page#part  \r\n"
      "\tname=\"  spaced \\\"quoted\\\" \\\\ value \"   # trailing comment\n"
      "empty =\n"
      "quoted_empty = \"\"\n"
      "chinese = 你好\n"
      "a.b-c_d = x = y";  // no final line break
  std::string err;
  auto sf = SettingsFile::Parse(text, "test.conf", &err);
  ASSERT_TRUE(sf) << err;
  EXPECT_EQ(sf->Keys(), (std::vector<std::string>{"url", "name", "empty", "quoted_empty", "chinese", "a.b-c_d"}));
  // A '#' inside an unquoted value belongs to the value here.
  EXPECT_EQ(sf->Get("url"), "https://example.com/page#part");
  EXPECT_EQ(sf->Get("name"), "  spaced \"quoted\" \\ value ");
  // A key that is present with no value gives an empty string, not the default.
  EXPECT_EQ(sf->Get("empty", "def"), "");
  EXPECT_TRUE(sf->Has("quoted_empty"));
  EXPECT_EQ(sf->Get("chinese"), "你好");
  // Only the first '=' separates key from value.
  EXPECT_EQ(sf->Get("a.b-c_d"), "x = y");
  EXPECT_EQ(sf->Line("url"), 3);
  EXPECT_EQ(sf->Line("a.b-c_d"), 8);
  EXPECT_FALSE(sf->Has("missing"));
  EXPECT_EQ(sf->Get("missing", "def"), "def");
  // Lines count from 1, so 0 can mean that the key is absent.
  EXPECT_EQ(sf->Line("missing"), 0);
}

TEST(SettingsFile, ErrorsNameFileLineAndProblem) {
  struct Case {
    std::string text;
    int line;
    std::string what;
  } cases[] = {
      {"a = 1\nb = 2\na = 3\n", 3, "duplicate key 'a' (first set on line 1)"},
      {"# c\n\njust words\n", 3, "missing '='"},
      {"ok = 1\n = value\n", 2, "empty key"},
      {"bad key = 1\n", 1, "key 'bad key' may hold only"},
      {"k\xC3\xA9y = 1\n", 1, "key 'k\xC3\xA9y' may hold only"},
      {"a = 1\nb = \"open\n", 2, "unterminated quoted value"},
      {"a = \"x\" y\n", 1, "text after the closing quote"},
      {"a = \"\\n\"\n", 1, "unknown escape"},
      {"a = half\"quoted\n", 1, "stray '\"'"},
      {"a = 1\nb = bell\x07\n", 2, "control character 0x07"},
      {"a = 1\n\nb = \xff\xfe\n", 3, "not valid UTF-8"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_FALSE(SettingsFile::Parse(c.text, "bad.conf", &err)) << c.text;
    // Searching backwards from position 0 can match only at the start, so the message must begin
    // with, for example, "bad.conf:3: ".
    EXPECT_EQ(err.rfind("bad.conf:" + std::to_string(c.line) + ": ", 0), 0u) << err;
    EXPECT_NE(err.find(c.what), std::string::npos) << err;
  }
}

TEST(SettingsFile, LoadReportsAnUnreadableFile) {
  qf::test::TempDir tmp;
  std::string err;
  EXPECT_FALSE(SettingsFile::Load(tmp / "absent.conf", &err));
  EXPECT_NE(err.find((tmp / "absent.conf").string()), std::string::npos) << err;
  EXPECT_NE(err.find("no such file"), std::string::npos) << err;
  // A directory exists and may even open for reading, so it is checked apart from the absent file.
  EXPECT_FALSE(SettingsFile::Load(tmp.path(), &err));
  EXPECT_NE(err.find("directory"), std::string::npos) << err;

  std::ofstream(tmp / "x.conf") << "k = v\n";
  auto sf = SettingsFile::Load(tmp / "x.conf", &err);
  ASSERT_TRUE(sf) << err;
  EXPECT_EQ(sf->Get("k"), "v");
  EXPECT_EQ(sf->Name(), (tmp / "x.conf").string());
}

}  // namespace
