/*
 * Checks how the settings file is read, checked and put in force. Most tests start from the
 * default file in the source tree, change or drop single lines, and write the result to a
 * temporary directory. Parse() only returns values or an error, while Load() and Override() change
 * the settings in force, which the whole process shares. A test that reads those settings
 * therefore loads the defaults first.
 */
#include "game/settings/BuildSettings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/platform/Platform.h"
#include "engine/platform/SettingsFile.h"
#include "support/BuildSettingsDefaults.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
// Built from the source directory known at compile time, so the tests do not depend on where they
// are started.
const fs::path kDefaultConf = fs::path(QF_SOURCE_DIR) / "config" / "quillfern.conf";

// A file that cannot be read gives an empty text. WithLine() then finds no line and leaves its
// number at 0.
std::string DefaultText() { return qf::platform::ReadFile(kDefaultConf).value_or(""); }

// The default file with the line of `key` replaced (or dropped when replacement is empty);
// *line is that line's number.
std::string WithLine(const std::string& key, const std::string& replacement, int* line) {
  std::istringstream in(DefaultText());
  std::string out, l;
  int n = 0;
  *line = 0;
  while (std::getline(in, l)) {
    ++n;
    // The key must stand at the start of the line and be followed by " =". That keeps a longer
    // name with the same beginning, or a line that is commented out, from matching.
    if (l.rfind(key + " =", 0) == 0) {
      *line = n;
      // The line was counted before it is dropped, so the number still refers to the default file.
      if (replacement.empty()) continue;
      l = replacement;
    }
    out += l + "\n";
  }
  return out;
}

TEST(BuildSettings, DevelopmentDefaultHasEverySettingAndReadsTyped) {
  std::string err;
  auto sf = qf::SettingsFile::Load(kDefaultConf, &err);
  ASSERT_TRUE(sf) << err;
  // The default file must name even those settings that have a default in the table, so that it
  // shows a complete set.
  for (const auto& e : BuildSettings::Schema()) EXPECT_TRUE(sf->Has(e.key)) << e.key << " missing in the default";

  ASSERT_TRUE(qf::test::LoadDefaultBuildSettings());
  EXPECT_TRUE(BuildSettings::IsLoaded());
  EXPECT_EQ(BuildSettings::Str("server_base_url"), "http://127.0.0.1:8765");
  EXPECT_EQ(BuildSettings::Str("aes_key").size(), 16u);
  EXPECT_EQ(BuildSettings::Int("request_timeout_seconds"), 15);
  EXPECT_EQ(BuildSettings::Float("ad_video_seconds"), 15.f);
  EXPECT_TRUE(BuildSettings::Bool("ad_fill"));
  EXPECT_FALSE(BuildSettings::Bool("attribution_debug"));
  EXPECT_EQ(BuildSettings::List("day_clock_sites"),
            (std::vector<std::string>{"http://127.0.0.1:8765/", "http://localhost:8765/"}));
  EXPECT_EQ(BuildSettings::Str("font_latin"), "");

  // Reading through the wrong getter or an unknown name gives an empty value, not a crash.
  EXPECT_EQ(BuildSettings::Int("server_base_url"), 0);
  EXPECT_EQ(BuildSettings::Str("no_such_setting"), "");
}

TEST(BuildSettings, TableDefaultsPassTheirOwnChecksAndReadmeDocumentsEverySetting) {
  std::string readme = qf::platform::ReadFile(fs::path(QF_SOURCE_DIR) / "README.md").value_or("");
  ASSERT_NE(readme.find("## Settings"), std::string::npos);
  // A subject's own settings may be listed in its page under docs/.
  std::error_code ec;
  // With an error code a missing docs directory gives an empty loop instead of an exception.
  for (const auto& f : fs::directory_iterator(fs::path(QF_SOURCE_DIR) / "docs", ec))
    if (f.path().extension() == ".md") readme += qf::platform::ReadFile(f.path()).value_or("");
  std::string err;
  for (const auto& e : BuildSettings::Schema()) {
    // The name is searched for as the first cell of a table row, so a mention in running text does
    // not count as documentation.
    EXPECT_NE(readme.find(std::string("| `") + e.key + "` |"), std::string::npos) << e.key << " not in README";
    // A null default marks a required setting; there is nothing to check for it.
    if (e.def) {
      // Override() runs the same checks as a file would, but it also changes the settings in
      // force.
      EXPECT_TRUE(BuildSettings::Override(e.key, e.def, &err)) << e.key << ": " << err;
    }
  }
}

TEST(BuildSettings, BadFilesAreRefusedWithTheLineAndTheReason) {
  // Each case spoils one line of a file that is otherwise good. Several values are wrong in a
  // single respect: the banner id has its 14 digits but in capitals, and the account id has 11
  // digits where 10 are asked for. In the first case the correct name is missing as well, yet the
  // misspelt one is what gets reported.
  struct Case {
    std::string key, line, what;
  } cases[] = {
      {"server_base_url", "server_base_ulr = http://127.0.0.1:8765",
       "unknown setting 'server_base_ulr' (did you mean 'server_base_url'?)"},
      {"server_base_url", "server_base_url = http://127.0.0.1:8765/", "must not end with '/'"},
      {"server_base_url", "server_base_url = ftp://host", "http:// or https://"},
      {"aes_key", "aes_key = short", "16 ASCII letters and digits"},
      {"aes_key", "aes_key = KiJZVf96JemW9e4!", "16 ASCII letters and digits"},
      {"aes_iv", "aes_iv = 51440656076473ab", "16 decimal digits"},
      {"ad_unit_banner", "ad_unit_banner = A7E08ABB3291F8", "14 lowercase hexadecimal"},
      {"adplatform_token", "adplatform_token = 123", "32 lowercase hexadecimal"},
      {"adplatform_account_id", "adplatform_account_id = 12345678901", "10 decimal digits"},
      {"request_timeout_seconds", "request_timeout_seconds = fast", "must be a whole number, not 'fast'"},
      {"request_timeout_seconds", "request_timeout_seconds = 1.5", "must be a whole number"},
      {"request_timeout_seconds", "request_timeout_seconds = 9999", "between 1 and 600"},
      {"request_timeout_seconds", "request_timeout_seconds = 0", "between 1 and 600"},
      {"ad_fill", "ad_fill = maybe", "must be true or false"},
      {"ad_video_seconds", "ad_video_seconds = 0", "greater than 0"},
      {"ad_load_delay_seconds", "ad_load_delay_seconds = -1", "must not be negative"},
      {"ad_load_delay_seconds", "ad_load_delay_seconds = nan", "must be a number"},
      {"day_clock_sites", "day_clock_sites = http://a.example/,, http://b.example/", "comma-separated list"},
      {"day_clock_sites", "day_clock_sites = http://a.example/, b.example", "'b.example' must be an http"},
      {"day_clock_sites", "day_clock_sites =", "at least one address"},
      {"attribution_status", "attribution_status = organic", "Organic or Non-organic"},
      {"feedback_email", "feedback_email = nobody", "e-mail address"},
      {"privacy_url", "privacy_url = javascript:alert(1)", "http:// or https://"},
      {"font_cjk", "font_cjk = \"unterminated", "unterminated quoted value"},
  };
  qf::test::TempDir tmp;
  for (const auto& c : cases) {
    int line = 0;
    std::string text = WithLine(c.key, c.line, &line);
    // A key that is not in the default file would leave the text unchanged, and the case would
    // test nothing.
    ASSERT_GT(line, 0) << c.key;
    fs::path file = tmp / "bad.conf";
    // The stream is a temporary and closes at the end of this statement, so the text is on disk
    // before Parse() opens the file.
    std::ofstream(file, std::ios::trunc) << text;
    std::string err;
    EXPECT_FALSE(BuildSettings::Parse(file, &err)) << c.line;
    // The message must begin its place as path, line number and colon, so that a user can go
    // straight to the line.
    EXPECT_NE(err.find(file.string() + ":" + std::to_string(line) + ": "), std::string::npos) << c.line << " -> " << err;
    EXPECT_NE(err.find(c.what), std::string::npos) << c.line << " -> " << err;
  }
}

TEST(BuildSettings, MissingRequiredSettingsAreListedAndDefaultsFillTheRest) {
  qf::test::TempDir tmp;
  int line = 0;
  std::string text = WithLine("aes_key", "", &line);
  std::istringstream in(text);
  std::string filtered, l;
  // Drops one more required setting and two that have defaults, on top of the key removed above.
  while (std::getline(in, l))
    if (l.rfind("feedback_email =", 0) != 0 && l.rfind("ad_fill =", 0) != 0 && l.rfind("font_cjk =", 0) != 0)
      filtered += l + "\n";
  std::ofstream(tmp / "a.conf") << filtered;
  std::string err;
  EXPECT_FALSE(BuildSettings::Parse(tmp / "a.conf", &err));
  // All missing names come in one message, so a user need not mend the file one run at a time.
  EXPECT_NE(err.find("missing required settings aes_key, feedback_email"), std::string::npos) << err;
  EXPECT_EQ(err.find("ad_fill"), std::string::npos) << err;

  // Settings with a default may be left out.
  std::ofstream(tmp / "b.conf") << WithLine("ad_fill", "", &line);
  auto values = BuildSettings::Parse(tmp / "b.conf", &err);
  ASSERT_TRUE(values) << err;
  // The default is filled in as text, the same form a value from the file has.
  EXPECT_EQ(values->at("ad_fill"), "true");
}

TEST(BuildSettings, FailedLoadKeepsTheSettingsInForceAndOverrideIsChecked) {
  ASSERT_TRUE(qf::test::LoadDefaultBuildSettings());
  qf::test::TempDir tmp;
  int line = 0;
  // The new address is valid by itself; the unknown name after it spoils the file. Load() must
  // then take nothing from it, not even the good line.
  std::ofstream(tmp / "bad.conf") << WithLine("server_base_url", "server_base_url = http://other.example", &line)
                                  << "typo_key = 1\n";
  std::string err;
  EXPECT_FALSE(BuildSettings::Load(tmp / "bad.conf", &err));
  EXPECT_EQ(BuildSettings::Str("server_base_url"), "http://127.0.0.1:8765");

  // "off" is accepted as another way to write false.
  EXPECT_TRUE(BuildSettings::Override("ad_fill", "off", &err)) << err;
  EXPECT_FALSE(BuildSettings::Bool("ad_fill"));
  EXPECT_TRUE(BuildSettings::Override("attribution_status", "Non-organic", &err)) << err;
  EXPECT_EQ(BuildSettings::Str("attribution_status"), "Non-organic");
  EXPECT_FALSE(BuildSettings::Override("attribution_status", "Paid", &err));
  // A refused override leaves the earlier one in place and does not fall back to the default.
  EXPECT_EQ(BuildSettings::Str("attribution_status"), "Non-organic");
  EXPECT_FALSE(BuildSettings::Override("ad_fil", "true", &err));
  EXPECT_NE(err.find("did you mean 'ad_fill'"), std::string::npos) << err;
}

}  // namespace
