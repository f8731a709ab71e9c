#include "game/net/GetCurrentTime.h"

#include <ctime>
#include <memory>

#include "engine/net/WebClient.h"
#include "engine/replay/Replay.h"
#include "engine/store/Prefs.h"
#include "game/data/Withdraw_task.h"
#include "game/net/RequestTimeouts.h"
#include "game/settings/BuildSettings.h"
#include "game/ui/LogUtil.h"

QF_REGISTER_COMPONENT(GetCurrentTime)

namespace {

std::string Site(size_t i) {
  auto sites = setting::day_clock_sites();
  if (sites.empty()) return "";
  return sites[std::min(i, sites.size() - 1)];
}

int MonthOf(const std::string& m) {
  static const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i)
    if (m == names[i]) return i + 1;
  return 0;
}

}  // namespace

void GetCurrentTime::Start() { StartCoroutine(GetTime(Site(0))); }

void GetCurrentTime::OnDestroy() {
  if (request_ && qf::WebClient::hasInstance()) qf::WebClient::GetInstance()->Cancel(request_);
  request_ = 0;
}

std::optional<LocalDateTime> GetCurrentTime::ParseHttpDate(const std::string& text) {
  char wday[4] = {}, mon[4] = {}, zone[4] = {};
  int day = 0, year = 0, h = 0, m = 0, s = 0, used = 0;
  if (std::sscanf(text.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %3[A-Z]%n", wday, &day, mon, &year, &h,
                  &m, &s, zone, &used) != 8 ||
      static_cast<size_t>(used) != text.size() || std::string(zone) != "GMT")
    return std::nullopt;
  int month = MonthOf(mon);
  if (month == 0 || year < 1970 || day < 1 || day > DaysInMonth(year, month) || h > 23 || m > 59 || s > 60)
    return std::nullopt;
  std::tm utc{};
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = h;
  utc.tm_min = m;
  utc.tm_sec = s;
  std::time_t t = timegm(&utc);
  std::tm local{};
  if (!localtime_r(&t, &local)) return std::nullopt;
  return LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour,        local.tm_min,     std::min(local.tm_sec, 59)};
}

void GetCurrentTime::TakeWebDate(const LocalDateTime& web) {
  if (!qf::Prefs::HasKey(KEY_TIME)) {
    qf::Prefs::SetString(KEY_TIME, web.ToText());
    return;
  }
  auto stored = LocalDateTime::Parse(qf::Prefs::GetString(KEY_TIME, ""));
  if (!stored) {
    // An unreadable reference is replaced, without counting a new day.
    LogUtil::Error("time", "stored \"Time\" is not a date; replaced by the web date");
    qf::Prefs::SetString(KEY_TIME, web.ToText());
    return;
  }
  // Calendar days, so a new year's first day follows the old year's last.
  if (web.dayNumber() - stored->dayNumber() >= 1) {
    qf::Prefs::SetString(KEY_TIME, web.ToText());
    Withdraw_task::setRedint(0);
  }
}

void GetCurrentTime::updateDay() { Withdraw_task::setRedint(0); }

qf::Routine GetCurrentTime::GetTime(std::string address) {
  // State lives in one shared box declared before any wait: the request's callback fills it.
  auto box = std::make_shared<std::optional<qf::HttpResponse>>();
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0) address = Site(1);
    if (attempt > 1) co_await qf::WaitForSecondsRealtime(retryDelaySeconds);
    box->reset();
    qf::HttpRequest req;
    req.url = address;
    req.keepBody = false;
    // Asked again every few seconds while the sites cannot be reached: on the web client's own
    // thread, so that a failing connect costs the frames nothing.
    req.offFrame = true;
    ApplyRequestTimeouts(req);
    request_ = qf::WebClient::GetInstance()->Send(std::move(req), [box](qf::HttpResponse& res) { *box = std::move(res); });
    // A named awaiter: GCC 12 destroys a temporary one with captures twice.
    qf::WaitUntil answered([box] { return box->has_value(); });
    co_await answered;
    request_ = 0;
    if (!CheckAnswer(address, **box)) continue;  // the fallback site, again until one answers
    co_return;
  }
}

bool GetCurrentTime::CheckAnswer(const std::string& address, const qf::HttpResponse& res) {
  if (res.failed() || res.status >= 400) {
    LogUtil::D("time", "date request to " + address + " failed: " +
                           (res.failed() ? res.error : "HTTP status " + std::to_string(res.status)));
    return false;
  }
  const std::string* header = qf::FindHeader(res.headers, "date");
  // The day clock's answer in local time: a recording keeps it, so a replay needs neither the site
  // nor the machine's time zone.
  std::string day = qf::replay::Reading("day_clock", [&] {
    auto parsed = header ? ParseHttpDate(*header) : std::nullopt;
    return parsed ? parsed->ToText() : std::string();
  });
  auto web = LocalDateTime::Parse(day);
  if (!web) {
    // An answer without a usable date ends this check; the next start asks again.
    LogUtil::D("time", "answer of " + address + " carries no usable date header");
    return true;
  }
  TakeWebDate(*web);
  return true;
}
