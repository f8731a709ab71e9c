#include "game/data/DataManager.h"
#include "engine/core/FloatChars.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <climits>
#include <cstdio>
#include <limits>
#include <optional>

#include "engine/core/JsonGuard.h"
#include "engine/core/Log.h"
#include "engine/store/Prefs.h"
#include "game/data/DataReports.h"
#include "game/data/DateText.h"
#include "game/data/IOperate.h"
#include "game/data/ServerSync.h"
#include "game/ui/LogUtil.h"
#include "sdk/analytics/Analytics.h"

using qf::Prefs;

namespace {

using Json = nlohmann::ordered_json;

std::string gLastBadRecord;

// The file is looked at on every access, but the version this game wrote or read last (the same
// stamp) is not read again, and a first line seen before is not parsed again: the record it holds
// is known. Any other version (an outside edit, a damaged file) is read and parsed.
struct KnownRecord {
  std::string text;
  ClassPlayerInfo info;
  bool valid = false;
  std::optional<IOperate::Stamp> stamp;  // the file that holds `text`, when known
  bool ours = false;                     // `text` is what ToJson makes of `info`
};
KnownRecord gKnown;

bool SameBalls(const std::vector<SphereInfo>& a, const std::vector<SphereInfo>& b) {
  // Bit for bit: -0 and 0 are written differently.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const SphereInfo& x, const SphereInfo& y) {
           return x.id == y.id && std::memcmp(x.pos.data(), y.pos.data(), sizeof x.pos) == 0 &&
                  std::memcmp(&x.num, &y.num, sizeof x.num) == 0;
         });
}

// The balls change only when the board is saved, the numbers on every merge: a record with the
// balls of the text this game wrote last takes that text's list as it stands, after its own
// numbers, which is exactly what the serialiser makes of it.
std::string TextOf(const ClassPlayerInfo& info) {
  static const std::string kList = ",\"listSphereInfo\":";
  if (gKnown.valid && gKnown.ours && SameBalls(info.listSphereInfo, gKnown.info.listSphereInfo)) {
    const size_t at = gKnown.text.find(kList);
    if (at != std::string::npos) {
      std::string t = "{\"level\":" + std::to_string(info.level);
      t += ",\"exp\":" + std::to_string(info.exp);
      t += ",\"maxScore\":" + std::to_string(info.maxScore);
      t += ",\"levelScore\":" + std::to_string(info.levelScore);
      t += ",\"score\":" + std::to_string(info.score);
      t.append(gKnown.text, at, std::string::npos);
      return t;
    }
  }
  return DataManager::ToJson(info);
}

// Record numbers stop at the int range: a record from an older or edited file may already be at
// its end, and running past it is undefined.
int SatAdd(int a, int b) {
  int out;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? INT_MAX : INT_MIN;
  return out;
}

template <class F>
void Change(F&& f) {
  ClassPlayerInfo info = DataManager::getInfo();
  f(info);
  DataManager::saveInfo(info);
}

}  // namespace

// ---- The saved record -------------------------------------------------------------------------

void to_json(nlohmann::ordered_json& j, const ClassPlayerInfo& info) {
  j = nlohmann::ordered_json::object();
  j["level"] = info.level;
  j["exp"] = info.exp;
  j["maxScore"] = info.maxScore;
  j["levelScore"] = info.levelScore;
  j["score"] = info.score;
  j["listSphereInfo"] = info.listSphereInfo;
}

namespace {

bool FiniteBall(const SphereInfo& s) { return std::isfinite(s.num) && std::isfinite(s.pos[0]) && std::isfinite(s.pos[1]); }

ClassPlayerInfo FromJson(const Json& j, std::vector<std::string>* problems) {
  qf_json::RequireObject(j);
  auto note = [&](std::string why) {
    if (problems) problems->push_back(std::move(why));
  };
  ClassPlayerInfo info;
  auto member = [&](const char* key, int& field) {
    try {
      qf_json::Take(j, key, field);
    } catch (const std::exception& e) {
      note(std::string(e.what()) + "; kept " + std::to_string(field));
    }
  };
  member("level", info.level);
  member("exp", info.exp);
  member("maxScore", info.maxScore);
  member("levelScore", info.levelScore);
  member("score", info.score);
  auto list = j.find("listSphereInfo");
  if (list == j.end() || list->is_null()) return info;
  if (!list->is_array()) {
    note("member 'listSphereInfo' is " + std::string(list->type_name()) + ", not a list; no balls");
    return info;
  }
  size_t tooMany = 0;
  for (size_t i = 0; i < list->size(); ++i) {
    if (info.listSphereInfo.size() >= DataManager::kMaxSavedBalls) {
      ++tooMany;
      continue;
    }
    try {
      const Json& ball = (*list)[i];
      // A member present but null (written so, or a number out of range) does not read.
      if (ball.is_object())
        for (const char* key : {"id", "pos", "num"})
          if (auto m = ball.find(key); m != ball.end() && m->is_null())
            throw std::invalid_argument(std::string("member '") + key + "' does not read");
      SphereInfo s = ball.get<SphereInfo>();
      if (!FiniteBall(s)) throw std::invalid_argument("not a finite number");
      info.listSphereInfo.push_back(s);
    } catch (const std::exception& e) {
      note("ball " + std::to_string(i) + " left out: " + e.what());
    }
  }
  if (tooMany) note(std::to_string(tooMany) + " balls beyond the first " + std::to_string(DataManager::kMaxSavedBalls) + " left out");
  return info;
}

}  // namespace

void from_json(const nlohmann::ordered_json& j, ClassPlayerInfo& info) { info = FromJson(j, nullptr); }

namespace {
// The JSON parser refuses a whole text for one number beyond a double's range (1e999). Such a
// number is read as null instead, so only the member or ball that holds it is lost.
size_t NullOverflowingNumbers(std::string& text) {
  size_t replaced = 0;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, text.size());
      out.append(text, i, j - i);
      i = j;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t j = i + 1;
      while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.' ||
                                 text[j] == 'e' || text[j] == 'E' || text[j] == '+' || text[j] == '-'))
        ++j;
      const std::string token = text.substr(i, j - i);
      errno = 0;
      const double v = std::strtod(token.c_str(), nullptr);
      if (errno == ERANGE && std::isinf(v)) {
        out += "null";
        ++replaced;
      } else {
        out += token;
      }
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  if (replaced) text = std::move(out);
  return replaced;
}
}  // namespace

ClassPlayerInfo DataManager::ParseRecord(const std::string& text, std::vector<std::string>* problems) {
  if (qf::JsonTooDeep(text)) throw std::invalid_argument("nested deeper than " + std::to_string(qf::kMaxJsonDepth) + " levels");
  std::string readable = text;
  const size_t overflowing = NullOverflowingNumbers(readable);
  if (overflowing && problems)
    problems->push_back(std::to_string(overflowing) + " number(s) beyond the range of a double read as missing");
  return FromJson(Json::parse(readable), problems);
}

std::string DataManager::ToJson(const ClassPlayerInfo& info) { return Json(info).dump(); }

ClassPlayerInfo DataManager::getInfo() {
  IOperate* io = IOperate::Instance();
  // Looked at before the read: a change in between makes the next access read again.
  std::optional<IOperate::Stamp> stamp = io->StampOf(FILE_NAME);
  if (gKnown.valid && stamp && gKnown.stamp == stamp) return gKnown.info;
  int error = 0;
  auto lines = io->ReadFile(FILE_NAME, &error);
  std::string why;
  if (lines && !lines->empty() && !lines->front().empty()) {
    const std::string& first = lines->front();
    if (gKnown.valid && first == gKnown.text) {
      gKnown.stamp = stamp;
      return gKnown.info;
    }
    std::vector<std::string> problems;
    try {
      ClassPlayerInfo info = ParseRecord(first, &problems);
      // The record is read on every access: say what was left out once per text.
      if (!problems.empty() && first != gLastBadRecord) {
        gLastBadRecord = first;
        for (const auto& p : problems) LogUtil::Error("DataManager", FILE_NAME + ": " + p);
      }
      gKnown = {first, info, true, stamp, false};
      return info;
    } catch (const std::exception& e) {
      why = std::string("does not hold a player record: ") + e.what();
    }
  } else if (!lines && error != ENOENT) {
    why = std::string("cannot be read: ") + std::strerror(error);
  }
  if (!why.empty()) {
    // Kept for a look rather than overwritten by the fresh record.
    auto aside = IOperate::Instance()->MoveAside(FILE_NAME);
    qf::Log::Warning(FILE_NAME + " " + why + "; " +
                     (aside ? "moved to " + aside->filename().string() : std::string("it could not be moved aside")) +
                     ", starting a fresh record");
  }
  ClassPlayerInfo fresh = FreshInfo();
  saveInfo(fresh);
  return fresh;
}

void DataManager::saveInfo(const ClassPlayerInfo& info) {
  // A ball with a non-finite place or number would be written as null and make the whole record
  // unreadable: such a ball is left out.
  if (std::all_of(info.listSphereInfo.begin(), info.listSphereInfo.end(), FiniteBall)) {
    std::string text = TextOf(info);
    IOperate* io = IOperate::Instance();
    // The file holds this very text already (this game wrote or read it, and it is unchanged since).
    if (gKnown.valid && gKnown.stamp && text == gKnown.text && io->StampOf(FILE_NAME) == gKnown.stamp) return;
    // Finite numbers read back exactly; a list past the reading limit would not.
    std::optional<IOperate::Stamp> written;
    if (io->CreateFile(text, FILE_NAME, &written) && info.listSphereInfo.size() <= kMaxSavedBalls)
      gKnown = {std::move(text), info, true, written ? written : io->StampOf(FILE_NAME), true};
    else gKnown.valid = false;
    return;
  }
  ClassPlayerInfo kept = info;
  std::erase_if(kept.listSphereInfo, [](const SphereInfo& s) { return !FiniteBall(s); });
  LogUtil::Error("DataManager", std::to_string(info.listSphereInfo.size() - kept.listSphereInfo.size()) +
                                    " ball(s) with a place or number that is not a finite number not saved");
  IOperate::Instance()->CreateFile(ToJson(kept), FILE_NAME);
}

int DataManager::getLevel() { return getInfo().level; }
void DataManager::setLevel(int v) {
  Change([&](ClassPlayerInfo& i) { i.level = v; });
}
void DataManager::addLevel(int delta) {
  ClassPlayerInfo info = getInfo();
  info.level = SatAdd(info.level, delta);
  saveInfo(info);
  setMaxLevel(info.level);
}

int DataManager::getExp() { return getInfo().exp; }
void DataManager::setExp(int v) {
  Change([&](ClassPlayerInfo& i) { i.exp = v; });
}
void DataManager::addExp(int delta) {
  Change([&](ClassPlayerInfo& i) { i.exp = SatAdd(i.exp, delta); });
}

int DataManager::getLevelScore() { return getInfo().levelScore; }
void DataManager::setLevelScore(int v) {
  Change([&](ClassPlayerInfo& i) { i.levelScore = v; });
}
void DataManager::addLevelScore(int delta) {
  ClassPlayerInfo info = getInfo();
  info.levelScore = SatAdd(info.levelScore, delta);
  DataReports::nativeMessage("highlevel_over" + std::to_string(info.levelScore));
  saveInfo(info);
  IOperate::Instance()->Checkpoint();  // a stage passed is worth a flush to the disk
}

int DataManager::getScore() { return getInfo().score; }
void DataManager::setScore(int v) {
  Change([&](ClassPlayerInfo& i) { i.score = v; });
}
int DataManager::getMaxScore() { return getInfo().maxScore; }
void DataManager::setRecordMaxScore(int v) {
  Change([&](ClassPlayerInfo& i) { i.maxScore = v; });
}

void DataManager::addScore(int delta) {
  ClassPlayerInfo info = getInfo();
  int score = SatAdd(info.score, delta);
  info.score = score;
  if (score >= info.maxScore) info.maxScore = score;
  saveInfo(info);
  DataReports::scoreSet(score);
  setMaxScore(score);
}

std::vector<SphereInfo> DataManager::getSphereInfo() { return getInfo().listSphereInfo; }
void DataManager::setSphereInfo(const std::vector<SphereInfo>& list) {
  Change([&](ClassPlayerInfo& i) { i.listSphereInfo = list; });
}
void DataManager::addSphereInfo(const SphereInfo& s) {
  Change([&](ClassPlayerInfo& i) { i.listSphereInfo.push_back(s); });
}

// ---- Money ------------------------------------------------------------------------------------

std::string DataManager::ToF2(float v) {
  // A balance is shown and rounded several times a frame: the last answer is kept.
  thread_local uint32_t lastBits = 0;
  thread_local std::string last;
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  if (!last.empty() && bits == lastBits) return last;
  last = ToF2Exact(v);
  lastBits = bits;
  return last;
}

std::string DataManager::ToF2Exact(float v) {
  // The float's exact decimal expansion (a float widened to double is exact, and %.60f prints it
  // digit for digit), then rounded half away from zero at the second decimal.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.60f", static_cast<double>(v));
  std::string t = buf;
  bool neg = !t.empty() && t[0] == '-';
  if (neg) t.erase(0, 1);
  size_t point = t.find('.');
  if (point == std::string::npos) return buf;  // inf or nan
  std::string keep = t.substr(0, point) + t.substr(point + 1, 2);
  bool up = t.size() > point + 3 && t[point + 3] >= '5';
  if (up) {
    int i = static_cast<int>(keep.size()) - 1;
    while (i >= 0 && keep[static_cast<size_t>(i)] == '9') keep[static_cast<size_t>(i--)] = '0';
    if (i < 0) keep.insert(keep.begin(), '1');
    else ++keep[static_cast<size_t>(i)];
  }
  std::string out = keep.substr(0, keep.size() - 2) + "." + keep.substr(keep.size() - 2);
  if (neg && out.find_first_not_of("0.") != std::string::npos) out.insert(out.begin(), '-');
  return out;
}

float DataManager::RoundMoney(float v) {
  std::string t = ToF2(v);
  float r = 0;
  auto res = qf::FromChars(t.data(), t.data() + t.size(), r);
  if (res.ec != std::errc()) return v;  // inf or nan stay as they are
  return r;
}

namespace {

// A balance the settings store could not write (a full disk, a locked file) is still this run's
// balance: it is what the game shows and what it tells the server.
std::optional<float> gUnsavedMoney;

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

float DataManager::StoredMoney() { return gUnsavedMoney ? *gUnsavedMoney : Prefs::GetFloat(KEY_MONEY, 0.f); }

void DataManager::StoreMoney(float v) {
  Prefs::SetFloat(KEY_MONEY, v);
  if (SameBits(Prefs::GetFloat(KEY_MONEY, std::numeric_limits<float>::quiet_NaN()), v)) gUnsavedMoney.reset();
  else gUnsavedMoney = v;
}

bool DataManager::MoneyUnsaved() { return gUnsavedMoney.has_value(); }

float DataManager::getCurrentMoney() {
  float money = RoundMoney(StoredMoney());
  if (static_cast<double>(money) >= 86.65 && !Prefs::HasKey("86")) {
    DataReports::attributionEvent("Dollar_num_reach_86");
    Prefs::SetFloat("86", 1.f);
  }
  money = RoundMoney(StoredMoney());
  if (money >= 90.f && !Prefs::HasKey("90")) {
    DataReports::attributionEvent("Dollar_num_reach_90");
    Prefs::SetFloat("90", 1.f);
  }
  return RoundMoney(StoredMoney());
}

void DataManager::AdoptMoney(float value) {
  StoreMoney(value);
  const float shown = getCurrentMoney();
  DataReports::moneyChanged(shown);
  DataReports::balanceRedraw();
}

void DataManager::setCurrentMoney(float value) {
  AdoptMoney(value);
  ServerSync::CallSynData();
}

void DataManager::addMoney(float delta) {
  float next = RoundMoney(getCurrentMoney() + delta);
  StoreMoney(next);
  DataReports::moneyChanged(getCurrentMoney());
  DataReports::moneyAdded(delta);
  ServerSync::CallSynData();
}

// ---- Counters ---------------------------------------------------------------------------------

void DataManager::setMaxScore(int value) {
  if (value > Prefs::GetInt(KEY_MAX_SCORE, 0)) {
    Prefs::SetInt(KEY_MAX_SCORE, value);
    DataReports::maxScoreSet(value);
  }
}
int DataManager::getMaxMaxScore() { return Prefs::GetInt(KEY_MAX_SCORE, 0); }

void DataManager::setMaxLevel(int level) {
  if (Prefs::GetInt(KEY_MAX_LEVEL, 0) >= level) return;
  qf::sdk::Analytics::UserSet({{"high_merge_number", level}});
  Prefs::SetInt(KEY_MAX_LEVEL, level);
  DataReports::maxLevelSet(level);
}
int DataManager::getMaxLevel() { return Prefs::GetInt(KEY_MAX_LEVEL, 0); }

int DataManager::getGravityNum() { return Prefs::GetInt("GravityNum", 3); }
void DataManager::setGravityNum(bool reset) { Prefs::SetInt("GravityNum", reset ? 3 : getGravityNum() - 1); }
int DataManager::getUniversalNum() { return Prefs::GetInt("UniversalNum", 3); }
void DataManager::setUniversalNum(bool reset) { Prefs::SetInt("UniversalNum", reset ? 3 : getUniversalNum() - 1); }

void DataManager::addGiveUpNum() { Prefs::SetInt(KEY_RED_BAG_GIVE_UP, SatAdd(getGiveUpNum(), 1)); }
int DataManager::getGiveUpNum() { return Prefs::GetInt(KEY_RED_BAG_GIVE_UP, 0); }
void DataManager::addLevelNum() { Prefs::SetInt(KEY_LEVEL_NUN, SatAdd(getLevelNum(), 1)); }
int DataManager::getLevelNum() { return Prefs::GetInt(KEY_LEVEL_NUN, 0); }
void DataManager::resetGiveUpNum() {
  Prefs::SetInt(KEY_RED_BAG_GIVE_UP, 0);
  Prefs::SetInt(KEY_LEVEL_NUN, 0);
}

void DataManager::compositeBall() {
  int n = SatAdd(getCompositeBall(), 1);
  Prefs::SetInt(KEY_COMPOSITE_COUNT, n);
  if (n == 1 || n == 3 || n == 5 || n == 7 || n == 10) DataReports::attributionEvent("newuser_merge_" + std::to_string(n));
}
int DataManager::getCompositeBall() { return Prefs::GetInt(KEY_COMPOSITE_COUNT, 0); }

int DataManager::getRvCount() {
  int n = Prefs::GetInt(KEY_RV_COUNT, 0);
  qf::sdk::Analytics::UserSet({{"RV_totalshow", n}});
  return n;
}
void DataManager::addRv() {
  int n = SatAdd(getRvCount(), 1);
  Prefs::SetInt(KEY_RV_COUNT, n);
  if (n == 10 || n == 20 || n == 30) DataReports::attributionEvent("adRVshow_over" + std::to_string(n));
}

int DataManager::getInterCount() {
  int n = Prefs::GetInt(KEY_INTER_COUNT, 0);
  qf::sdk::Analytics::UserSet({{"Inter_totalshow", n}});
  return n;
}
void DataManager::addInter() {
  int n = SatAdd(getInterCount(), 1);
  Prefs::SetInt(KEY_INTER_COUNT, n);
  if (n == 10 || n == 20 || n == 30) DataReports::attributionEvent("adFSVshow_over_" + std::to_string(n));
}

// ---- Dates ------------------------------------------------------------------------------------

void DataManager::setCreateTime() {
  if (!getCreateTime().empty()) return;
  Prefs::SetString(KEY_CREATE_TIME, LocalDateTime::Now().ToText());
  DataReports::createTimeSet();
}
std::string DataManager::getCreateTime() { return Prefs::GetString(KEY_CREATE_TIME, ""); }

void DataManager::setLoginTime() {
  Prefs::SetString(KEY_LOGIN_TIME, LocalDateTime::Now().ToText());
  DataReports::loginTimeSet();
  if (Prefs::GetInt(KEY_TWO_OPEN, 0) == 1) return;
  auto login = LocalDateTime::Parse(getLoginTime());
  auto created = LocalDateTime::Parse(getCreateTime());
  if (!login || !created) return;
  // The next calendar day, also across the end of a year.
  if (login->dayNumber() - created->dayNumber() == 1) {
    DataReports::attributionEvent("day2open");
    Prefs::SetInt(KEY_TWO_OPEN, 1);
  }
}
std::string DataManager::getLoginTime() { return Prefs::GetString(KEY_LOGIN_TIME, ""); }

void DataManager::showEvaluate() { Prefs::SetInt(KEY_EVALUATE_LAST_SHOW, LocalDateTime::Now().dayOfYear()); }
bool DataManager::isShowToday() { return LocalDateTime::Now().dayOfYear() == Prefs::GetInt(KEY_EVALUATE_LAST_SHOW, 0); }

int DataManager::getOpenFeedFackNum() { return Prefs::GetInt("openFeedFackNum", 0); }
void DataManager::setOpenFeedFackNum(int v) { Prefs::SetInt("openFeedFackNum", v); }

bool DataManager::IsNat() { return Prefs::GetInt(KEY_NAT, 1) == 1; }
void DataManager::SetNat(bool nat) { Prefs::SetInt(KEY_NAT, nat ? 1 : 0); }
