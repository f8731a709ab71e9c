// Seeded random input through the server's request path and through the game's answer path: the
// bytes are decrypted, unwrapped and mapped, and nothing may crash or trip the sanitizers. The
// budget is fixed so a run takes about the same time everywhere.
#include <random>

#include "support/BuildSettingsDefaults.h"
#include "ServerFixture.h"
#include "engine/core/Engine.h"
#include "game/settings/BuildSettings.h"
#include "support/BuildSettingsDefaults.h"
#include "game/net/AesCbcUtil.h"
#include "game/net/HttpClient.h"
#include "support/BuildSettingsDefaults.h"

namespace {

// Random bytes, or a mutation of a valid sample: cut, flipped, duplicated or spliced.
class Mutator {
 public:
  // The seed fixes the whole sequence of inputs, so a failing iteration comes back on the next run
  // with the same standard library. An added or removed draw shifts every input after it.
  explicit Mutator(uint32_t seed) : rng_(seed) {}
  // `samples` must not be empty: Pick(0) gives 0, which would index past the end of an empty
  // vector.
  std::string Next(const std::vector<std::string>& samples) {
    std::string s;
    // A draw of 0 gives 0 to 63 raw bytes, while 1, 2 and 3 all start from a sample, so about
    // three in four results are mutations.
    switch (Pick(4)) {
      case 0: {
        size_t n = Pick(64);
        for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(Pick(256)));
        return s;
      }
      default: s = samples[Pick(samples.size())];
    }
    int edits = 1 + static_cast<int>(Pick(4));
    // A cut at 0 or an erase can empty the string, and then no position is left to edit, so the
    // loop ends early.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      size_t at = Pick(s.size());
      switch (Pick(5)) {
        case 0: s[at] = static_cast<char>(Pick(256)); break;
        case 1: s.resize(at); break;
        // The prefix is at most one byte short of the whole: "abcd" with at = 2 and a drawn length
        // of 3 becomes "ababccd".
        case 2: s.insert(at, s.substr(0, Pick(s.size()))); break;
        // Twelve characters that matter to a JSON parser; the bound of 12 leaves out the literal's
        // closing null.
        case 3: s.insert(at, 1, "{}[]\":,0-e.\\"[Pick(12)]); break;
        // Erases 1 to 8 bytes; a count that runs past the end stops at the end.
        default: s.erase(at, 1 + Pick(8)); break;
      }
    }
    return s;
  }
  // The zero check keeps n - 1 from wrapping round to the largest size_t.
  size_t Pick(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

 private:
  std::mt19937 rng_;
};

TEST_F(ServerTest, FuzzTheRequestPath) {
  std::string cookie = Login("fuzz");
  const std::vector<std::string> json = {
      R"({"platform":0,"openid":"d1","device_id":"d1","master_pk_name":"com.quillfern.puzzle"})",
      R"({"coin":"3","coin_today":"0","money":"12.5","money_today":"0"})",
      R"({"days":2})",
      R"({"wd_type":1,"account":"acct","amount":100.0,"coin_wd_cost":0,"coin_wd_type":0})",
      "{}"};
  std::vector<std::string> sealed;
  for (auto& j : json) sealed.push_back(Seal(j));
  const char* routes[][2] = {{"POST", "/lw/auth"},        {"PUT", "/lw/user/info"},          {"POST", "/lw/user/info"},
                             {"GET", "/lw/user/active/days"}, {"PUT", "/lw/user/active/days"}, {"POST", "/lw/withdraw/cash/ts"},
                             {"PUT", "/lw/withdraw/cash"},    {"POST", "/lw/withdraw/cash"},    {"POST", "/lw/withdraw/lucky"},
                             {"POST", "/adplatform/v1.1/user_actions/add"}};
  Mutator m(20251224);
  for (int i = 0; i < 20000; ++i) {
    // Route and body are drawn independently, so a route also gets records shaped for another one.
    auto& route = routes[m.Pick(std::size(routes))];
    // Half the time the JSON is mutated before sealing, so the mapping sees broken records too.
    std::string body = m.Pick(2) ? m.Next(sealed) : Seal(m.Next(json));
    // Three in four requests keep the valid session, so that most get beyond the login check.
    std::string c = m.Pick(4) ? cookie : m.Next({cookie});
    auto reply = Server().Handle(
        route[0], route[1], [&](const std::string& h) { return h == "Set-Cookie" ? c : std::string(); }, body,
        m.Next({"access_token=x"}));
    // ASSERT stops at the first bad reply and names its path.
    ASSERT_TRUE(reply.status == 200 || reply.status == 401) << route[1];
    ASSERT_FALSE(reply.body.empty());
  }
}

TEST(GameAnswerFuzz, TheAnswerPathMapsOrRefusesAnyBytes) {
  ASSERT_TRUE(qf::test::LoadDefaultBuildSettings());
  const std::vector<std::string> answers = {
      R"({"msg":"","code":200,"data":{"user_id":100001,"money":12.3,"coin":4,"extra":["a"]}})",
      R"({"code":200,"data":{"lvmax":50,"numerical_model":0,"cash_out":false}})",
      R"({"code":200,"data":[{"id":1,"index":0,"reward":28.00,"money":28.00,"time":0,"withdraw":100}]})",
      R"({"wd_type":1,"code":200,"data":[{"status":0},{"status":1}]})",
      R"({"code":500,"msg":"busy","data":null})"};
  std::vector<std::string> sealed;
  for (auto& a : answers) sealed.push_back(AesCbcUtil::Encrypt(a));
  Mutator m(7);
  int mapped = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string body = m.Pick(2) ? m.Next(sealed) : AesCbcUtil::Encrypt(m.Next(answers));
    auto text = AesCbcUtil::Decipher(body);
    // Refusing the bytes is a valid result.
    if (!text) continue;
    // Each text is tried as all five types whatever its shape, so one round can add up to 5.
    mapped += HttpClient::MapEnvelope<BaseModel<LoginResponse>>(*text).has_value();
    mapped += HttpClient::MapEnvelope<BaseModel<ConfigInfo>>(*text).has_value();
    mapped += HttpClient::MapEnvelope<BaseModel<RewardTable>>(*text).has_value();
    mapped += HttpClient::MapEnvelope<WithDrawResponse<HttpClient::WithDrawList>>(*text).has_value();
    mapped += HttpClient::MapEnvelope<BaseModel<HttpClient::WithDrawTips>>(*text).has_value();
  }
  // Without this check the test would also pass if every answer were refused.
  EXPECT_GT(mapped, 0);  // the mutations left some answers whole
}

}  // namespace
