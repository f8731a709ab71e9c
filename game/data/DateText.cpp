/*
 * Converts local dates and times to fixed-width text and back, and counts calendar days. Now
 * passes its reading through the replay layer as text and parses the answer, so live and replayed
 * times take the same path. The day counts do not check their fields; Parse is what rejects
 * impossible dates.
 */
#include "game/data/DateText.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "engine/replay/Replay.h"

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 0;
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

LocalDateTime LocalDateTime::Now() {
  if (nowOverride) return nowOverride();
  // The local time is an outside reading, kept by a recording and given back by its replay.
  std::string text = qf::replay::Reading("local_time", [] {
    std::time_t t = std::time(nullptr);
    std::tm tm {};
    localtime_r(&t, &tm);
    return LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec}.ToText();
  });
  // Text that does not parse gives the start of 1970 instead of a half-filled date.
  if (auto d = Parse(text)) return *d;
  return {1970, 1, 1, 0, 0, 0};
}

std::string LocalDateTime::ToText() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  return buf;
}

std::optional<LocalDateTime> LocalDateTime::Parse(std::string_view t) {
  // yyyy-MM-dd HH:mm:ss
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  auto num = [&](size_t at, size_t len, int& out) {
    for (size_t i = at; i < at + len; ++i)
      if (t[i] < '0' || t[i] > '9') return false;
    // The digit check comes first because from_chars alone would accept a leading minus or stop
    // early at a stray character.
    std::from_chars(t.data() + at, t.data() + at + len, out);
    return true;
  };
  LocalDateTime d;
  if (!num(0, 4, d.year) || !num(5, 2, d.month) || !num(8, 2, d.day) || !num(11, 2, d.hour) ||
      !num(14, 2, d.minute) || !num(17, 2, d.second))
    return std::nullopt;
  if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > DaysInMonth(d.year, d.month) ||
      d.hour > 23 || d.minute > 59 || d.second > 59)
    return std::nullopt;
  return d;
}

int LocalDateTime::dayOfYear() const {
  int n = day;
  for (int m = 1; m < month; ++m) n += DaysInMonth(year, m);
  return n;
}

int64_t LocalDateTime::dayNumber() const {
  // Days from the civil date (proleptic Gregorian), counted from 1970-01-01.
  int64_t y = year - (month <= 2);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Months count from March, so a leap day falls at the end of the shifted year. For 1970-01-01, y
  // is 1969, era 4, yoe 369, mp 10, doy 306 and doe 135080; 584388 + 135080 - 719468 gives 0.
  int64_t mp = (month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
