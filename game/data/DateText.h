#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// A local date and time to the second, stored as text "yyyy-MM-dd HH:mm:ss" (the same in every
// locale, so what is written always reads back).
struct LocalDateTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;

  static LocalDateTime Now();
  // Tests set the clock; empty means the system's local time.
  static inline std::function<LocalDateTime()> nowOverride;

  std::string ToText() const;
  // Only the form ToText writes, with a real calendar date and time.
  static std::optional<LocalDateTime> Parse(std::string_view text);

  // 1 to 366 (Gregorian calendar).
  int dayOfYear() const;
  // Days since 1970-01-01 of the calendar date (the time is ignored).
  int64_t dayNumber() const;

  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
