/*
 * Holds decimal amounts as a whole number plus a count of places and does the arithmetic in
 * 128-bit integers, so no step passes through binary fractions until a float or double is asked
 * for. Text, doubles and JSON values come in mainly through Parse. Parse, the product and the sum
 * hand their raw result to Fit, which trims it to 18 digits and 18 places or throws. Parse and
 * Times turn that throw into an empty result, while the operators let it out. Output goes the
 * other way through Digits, which the float and double conversions read back.
 */
#include "game/net/Decimal.h"
#include "engine/core/FloatChars.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace {

// The marker keeps pedantic builds from warning about the 128-bit type, a compiler extension.
__extension__ using i128 = __int128;

constexpr i128 Pow10(int n) {
  i128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// Two such mantissas multiply to less than 10^36, which the 128-bit type holds, and each fits an
// int64_t.
const i128 kLimit = Pow10(18);  // mantissas stay below 10^18 in magnitude

// Drops `n` trailing digits, rounding half away from zero.
i128 DropDigits(i128 m, int n) {
  if (n <= 0) return m;
  i128 p = Pow10(n);
  i128 q = m / p, r = m % p;
  if (r < 0) r = -r;
  // The sign comes from m because q may already be 0: dropping one digit of -5 gives q = 0, r = 5,
  // and the result is -1.
  if (r * 2 >= p) q += m < 0 ? -1 : 1;
  return q;
}

// Brings an exact mantissa/scale pair into range: at most 18 places, mantissa below 10^18.
Decimal Fit(i128 m, int s) {
  // One digit goes per round, and the test runs again because rounding up can itself reach 10^18.
  // For example 1234567890123456789 with 2 places becomes 123456789012345679 with 1.
  while (s > Decimal::kMaxScale || m >= kLimit || m <= -kLimit) {
    // With no places left, dropping a digit would change the size of the number, not its
    // precision.
    if (s == 0) throw std::overflow_error("decimal value too large");
    m = DropDigits(m, 1);
    --s;
  }
  return Decimal(static_cast<int64_t>(m), s);
}

}  // namespace

std::optional<Decimal> Decimal::Parse(std::string_view t) {
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  std::string digits;
  int scale = 0;
  bool point = false, any = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c >= '0' && c <= '9') {
      any = true;
      digits += c;
      if (point) ++scale;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // At least one digit is required, so "-" and "." are refused while "5." and ".5" pass.
  if (!any) return std::nullopt;
  if (i < t.size()) {
    if (t[i] != 'e' && t[i] != 'E') return std::nullopt;
    ++i;
    int exp = 0;
    // from_chars does not accept a leading plus, so it is stepped over here. An "e" with nothing
    // after it fails in from_chars.
    auto [p, ec] = std::from_chars(t.data() + i + (i < t.size() && t[i] == '+'), t.data() + t.size(), exp);
    if (ec != std::errc() || p != t.data() + t.size() || exp > 1000 || exp < -1000) return std::nullopt;
    // A negative exponent adds places: "1.5e-3" has mantissa 15 and scale 1 + 3 = 4, which is
    // 0.0015.
    scale -= exp;
  }
  // Leading zeros carry nothing.
  size_t first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? "0" : digits.substr(first);
  // Keep at most 18 significant digits; the rest is rounded off.
  int extra = static_cast<int>(digits.size()) - 18;
  bool roundUp = false;
  if (extra > 0) {
    // The 19th digit alone decides the rounding. Each dropped digit takes one place off the scale,
    // which may turn negative and is then made up with zeros below.
    roundUp = digits[18] >= '5';
    digits.resize(18);
    scale -= extra;
  }
  i128 m = 0;
  for (char c : digits) m = m * 10 + (c - '0');
  if (roundUp) ++m;
  if (scale < 0) {
    // m has at most 18 digits: beyond 18 more the value cannot fit, and the product could
    // overflow even the 128-bit intermediate.
    if (m != 0 && -scale > 18) return std::nullopt;
    if (m == 0) scale = 0;
    // A negative scale stands for trailing zeros: "12e3" arrives as 12 with scale -3 and becomes
    // 12000 with scale 0.
    m *= Pow10(-scale);
    scale = 0;
  }
  if (neg) m = -m;
  // Too many places: round them off (a value below 10^-18 reads as 0).
  if (scale > kMaxScale) {
    // Past 36 surplus places a mantissa of at most 10^18 rounds to 0 anyway, and skipping the
    // division keeps Pow10 inside 128 bits.
    m = scale - kMaxScale > 36 ? 0 : DropDigits(m, scale - kMaxScale);
    scale = kMaxScale;
  }
  try {
    return Fit(m, scale);
  } catch (const std::overflow_error&) {
    return std::nullopt;
  }
}

Decimal Decimal::FromDouble(double v) {
  char buf[64];
  auto r = qf::ToChars(buf, buf + sizeof buf, v);
  // A double outside the decimal range, such as 1e300, gives no value here and ends in the
  // exception.
  auto d = Parse(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
  if (!d) throw std::invalid_argument("not a decimal number: " + std::string(buf, r.ptr));
  return *d;
}

std::optional<Decimal> Decimal::Times(const Decimal& a, const Decimal& b) {
  try {
    return a * b;
  } catch (const std::overflow_error&) {
    return std::nullopt;
  }
}

Decimal operator*(const Decimal& a, const Decimal& b) {
  return Fit(static_cast<i128>(a.m_) * b.m_, a.s_ + b.s_);
}

Decimal operator+(const Decimal& a, const Decimal& b) {
  int s = a.s_ > b.s_ ? a.s_ : b.s_;
  // Both sides are brought to the larger scale first: 1.5 + 0.25 becomes 150 + 25 = 175 with 2
  // places.
  return Fit(static_cast<i128>(a.m_) * Pow10(s - a.s_) + static_cast<i128>(b.m_) * Pow10(s - b.s_), s);
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
  int s = a.s_ > b.s_ ? a.s_ : b.s_;
  i128 x = static_cast<i128>(a.m_) * Pow10(s - a.s_);
  i128 y = static_cast<i128>(b.m_) * Pow10(s - b.s_);
  return x < y ? std::strong_ordering::less : x > y ? std::strong_ordering::greater : std::strong_ordering::equal;
}

namespace {
std::string Digits(i128 m, int s) {
  bool neg = m < 0;
  if (neg) m = -m;
  std::string digits;
  // The loop runs at least once, so zero still gives the digit "0".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m > 0);
  if (s > 0) {
    // Zeros are padded until one digit stands before the point: 5 with scale 3 becomes "0005",
    // then "0.005".
    if (digits.size() <= static_cast<size_t>(s)) digits.insert(0, static_cast<size_t>(s) + 1 - digits.size(), '0');
    digits.insert(digits.size() - static_cast<size_t>(s), ".");
  }
  return (neg ? "-" : "") + digits;
}
}  // namespace

std::string Decimal::ToString() const { return Digits(m_, s_); }

std::string Decimal::ToFixed(int places) const {
  if (places < 0) places = 0;
  if (places > kMaxScale) places = kMaxScale;
  if (s_ > places) return Digits(DropDigits(m_, s_ - places), places);
  return Digits(static_cast<i128>(m_) * Pow10(places - s_), places);
}

float Decimal::ToFloat() const {
  std::string t = ToString();
  // Reading the text straight into a float rounds once; going through a double first could round
  // twice.
  float v = 0;
  qf::FromChars(t.data(), t.data() + t.size(), v);
  return v;
}

double Decimal::ToDouble() const {
  std::string t = ToString();
  double v = 0;
  qf::FromChars(t.data(), t.data() + t.size(), v);
  return v;
}

namespace {
template <class J>
void FromJson(const J& j, Decimal& d) {
  if (j.is_number_integer()) {
    // An unsigned value can exceed the int64_t range, so it travels as text instead of through a
    // cast.
    d = j.is_number_unsigned() ? Decimal::Parse(std::to_string(j.template get<uint64_t>())).value_or(Decimal())
                               : Decimal::FromInt(j.template get<int64_t>());
    return;
  }
  if (j.is_number_float()) {
    d = Decimal::FromDouble(j.template get<double>());
    return;
  }
  if (j.is_string()) {
    auto p = Decimal::Parse(j.template get<std::string>());
    if (!p) throw std::invalid_argument("'" + j.template get<std::string>() + "' is not a decimal number");
    d = *p;
    return;
  }
  throw std::invalid_argument("expected a decimal number, got " + std::string(j.type_name()));
}
}  // namespace

void to_json(nlohmann::ordered_json& j, const Decimal& d) { j = d.ToDouble(); }
void from_json(const nlohmann::ordered_json& j, Decimal& d) { FromJson(j, d); }
void to_json(nlohmann::json& j, const Decimal& d) { j = d.ToDouble(); }
void from_json(const nlohmann::json& j, Decimal& d) { FromJson(j, d); }
