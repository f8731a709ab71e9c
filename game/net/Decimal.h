#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// A decimal number: a whole mantissa and a count of decimal places, so amounts such as 0.35 stay
// exact through parsing, multiplication and formatting (binary floating point cannot hold them).
// The places are kept as written: 0.010 has three, and 0.35 * 10 is 3.50.
class Decimal {
 public:
  static constexpr int kMaxScale = 18;

  constexpr Decimal() = default;
  constexpr Decimal(int64_t mantissa, int scale) : m_(mantissa), s_(scale) {}
  static constexpr Decimal FromInt(int64_t v) { return Decimal(v, 0); }
  // Decimal text: optional sign, digits with an optional point, optional exponent ("1.5e-3").
  // Nothing for anything else; digits beyond 18 significant ones are rounded half away from zero.
  static std::optional<Decimal> Parse(std::string_view text);
  // The shortest text that reads back as this double (the value a JSON reader gave), then parsed.
  static Decimal FromDouble(double v);

  int64_t mantissa() const { return m_; }
  int scale() const { return s_; }
  bool isZero() const { return m_ == 0; }

  // Product with the sum of the places (rounded back to 18 places or to fit, if needed); throws
  // std::overflow_error when the whole part needs more than 18 digits. Times says so instead.
  friend Decimal operator*(const Decimal& a, const Decimal& b);
  friend Decimal operator*(const Decimal& a, int64_t b) { return a * FromInt(b); }
  friend Decimal operator+(const Decimal& a, const Decimal& b);
  static std::optional<Decimal> Times(const Decimal& a, const Decimal& b);
  // Equal in value (3.50 == 3.5).
  friend bool operator==(const Decimal& a, const Decimal& b) { return (a <=> b) == 0; }
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

  // Digits with the places as held: "0.010", "3.50", "-2".
  std::string ToString() const;
  // Rounded half away from zero to `places` decimals, always that many: ToFixed(2) of 0.005 is "0.01".
  std::string ToFixed(int places) const;
  // Nearest float / double to the exact value.
  float ToFloat() const;
  double ToDouble() const;

 private:
  int64_t m_ = 0;
  int s_ = 0;
};

// JSON: a number (integers exactly, fractions through their shortest text) or a decimal text.
// Written as a JSON number. To keep every digit of a server's text, read a table with
// ParseRewardTable (RewardInfo.h), which sees the number text itself.
void to_json(nlohmann::ordered_json& j, const Decimal& d);
void from_json(const nlohmann::ordered_json& j, Decimal& d);
void to_json(nlohmann::json& j, const Decimal& d);
void from_json(const nlohmann::json& j, Decimal& d);
