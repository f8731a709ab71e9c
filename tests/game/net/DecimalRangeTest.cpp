// Numbers at and beyond the range of the types they are read into: decimal amounts and the whole
// numbers of server records.
#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "game/net/ConfigInfo.h"
#include "game/net/Decimal.h"
#include "game/frame/JsonRecord.h"

namespace {

// The limit lies at 18 digits: eighteen nines are read, 10^18 is refused. Exponents are applied
// first, so 1e17 fits and 1e40 does not, while zero fits with any exponent here. Too many decimals
// are rounded away instead: the last case is 1234567890123.456789..., whose 13 whole digits leave
// room for five decimals, .45679.
TEST(DecimalRange, AmountsBeyondTheRangeAreRefusedNotWrapped) {
  struct Case {
    const char* text;
    std::optional<const char*> value;  // nothing: refused
  } cases[] = {
      {"999999999999999999", "999999999999999999"},
      {"1e17", "100000000000000000"},
      {"1000000000000000000", std::nullopt},
      {"1234567890123456789012345678901234567890", std::nullopt},
      {"-1234567890123456789012345678901234567890", std::nullopt},
      {"1e40", std::nullopt},
      {"1e1000", std::nullopt},
      {"0e1000", "0"},
      {"0.0000000000000000000000000000000000000001", "0.000000000000000000"},
      {"12345678901234567890123.5e-10", "1234567890123.45679"},
  };
  for (const auto& c : cases) {
    auto d = Decimal::Parse(c.text);
    if (c.value) {
      ASSERT_TRUE(d) << c.text;
      EXPECT_EQ(d->ToString(), *c.value) << c.text;
    } else {
      // The message is evaluated only when the expectation fails, that is when d holds a value, so
      // reading through it is fine here.
      EXPECT_FALSE(d) << c.text << " read as " << d->ToString();
    }
  }
}

TEST(DecimalRange, ProductsBeyondTheRangeAreReportedNotThrown) {
  Decimal big = *Decimal::Parse("1e17");
  // 10^17 times 10 needs 19 digits. Times reports that as an empty result, the operator by
  // throwing.
  EXPECT_FALSE(Decimal::Times(big, Decimal::FromInt(10)));
  EXPECT_THROW(big * 10, std::overflow_error);
  EXPECT_EQ(Decimal::Times(*Decimal::Parse("0.35"), Decimal::FromInt(10))->ToString(), "3.50");
  // Seventeen nines times 10 has 18 digits and still fits.
  EXPECT_EQ(Decimal::Times(*Decimal::Parse("99999999999999999"), Decimal::FromInt(10))->ToString(), "999999999999999990");
}

struct Counts {
  int a = 0;
  int64_t b = 0;
  int16_t c = 0;
  float f = 0;
};
QF_JSON_RECORD(Counts, a, b, c, f)

TEST(IntegerRange, RecordNumbersAreClampedToTheirFieldsRange) {
  using Json = nlohmann::ordered_json;
  // Covers numbers and numeric text alike: "70000" for the 16-bit c becomes 32767. Fractions are
  // cut towards zero, so 7.9 gives 7 and -7.9 gives -7, and absent members stay 0.
  struct Case {
    const char* json;
    int a;
    int64_t b;
    int16_t c;
    float f;
  } cases[] = {
      {R"({"a":1e10,"b":1e30,"c":40000,"f":1e300})", INT_MAX, INT64_MAX, INT16_MAX, 3.4028234663852886e38f},
      {R"({"a":-1e10,"b":-1e30,"c":-40000,"f":-1e300})", INT_MIN, INT64_MIN, INT16_MIN, -3.4028234663852886e38f},
      {R"({"a":5000000000,"b":18446744073709551615,"c":"70000"})", INT_MAX, INT64_MAX, INT16_MAX, 0},
      {R"({"a":"-99999999999999999999999","b":"12","c":"-5"})", INT_MIN, 12, -5, 0},
      {R"({"a":2147483647,"b":-9223372036854775808,"c":-32768,"f":2.5})", INT_MAX, INT64_MIN, INT16_MIN, 2.5f},
      {R"({"a":7.9,"b":-7.9})", 7, -7, 0, 0},
  };
  for (const auto& c : cases) {
    Counts r = Json::parse(c.json).get<Counts>();
    EXPECT_EQ(r.a, c.a) << c.json;
    EXPECT_EQ(r.b, c.b) << c.json;
    EXPECT_EQ(r.c, c.c) << c.json;
    EXPECT_EQ(r.f, c.f) << c.json;
  }
  // Clamping is for numbers only; text with a tail is an error and is not read as 12.
  EXPECT_THROW(Json::parse(R"({"a":"12abc"})").get<Counts>(), std::invalid_argument);
  // A server record out of range keeps working, with its members clamped.
  ConfigInfo info = Json::parse(R"({"lvmax":1e12})").get<ConfigInfo>();
  EXPECT_EQ(info.lvmax, INT_MAX);
}

}  // namespace
