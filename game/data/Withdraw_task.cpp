/*
 * Keeps the cash-out task's counters in the settings store and decides when a red packet counts
 * toward an active day. The balance comes from DataManager, while the cash-out state and the daily
 * target come through hooks, so addRedint depends on what the layers above report.
 */
#include "game/data/Withdraw_task.h"

#include <optional>

#include "engine/store/Prefs.h"
#include "game/data/DataManager.h"
#include "game/data/DataReports.h"
#include "game/data/ServerSync.h"

using qf::Prefs;

int Withdraw_task::getRedint() { return Prefs::GetInt(KEY_REDINT, 0); }
void Withdraw_task::setRedint(int v) { Prefs::SetInt(KEY_REDINT, v); }
int Withdraw_task::getDays() { return Prefs::GetInt(KEY_DAYS, 0); }
void Withdraw_task::addDays() { Prefs::SetInt(KEY_DAYS, getDays() + 1); }
void Withdraw_task::setDays(int m) {
  DataReports::activeDaysSet(m);
  Prefs::SetInt(KEY_DAYS, m);
}
namespace {

// Like the balance, a red-packet count the store could not write stays this run's count.
std::optional<int> gUnsavedRedNum;

}  // namespace

int Withdraw_task::getRedNum() { return gUnsavedRedNum ? *gUnsavedRedNum : Prefs::GetInt(KEY_REDNUM, 0); }
void Withdraw_task::setRedNum(int v) {
  Prefs::SetInt(KEY_REDNUM, v);
  // The fallback v + 1 differs from v, so a failed read cannot pass for a stored value.
  if (Prefs::HasKey(KEY_REDNUM) && Prefs::GetInt(KEY_REDNUM, v + 1) == v) gUnsavedRedNum.reset();
  else gUnsavedRedNum = v;
}

bool Withdraw_task::isfirst() { return !WithdrawQueries::cashedOut.Or(false); }

bool Withdraw_task::isMeetWith() { return DataManager::getCurrentMoney() >= static_cast<float>(isfirst() ? kFirstCashOut : kLaterCashOut); }

int Withdraw_task::return_Ad_Time() { return WithdrawQueries::videosPerDay.Or(0, isfirst()); }

void Withdraw_task::addRedint() {
  if (!isMeetWith()) return;
  int target = return_Ad_Time();
  // The count stops at the target, so a day is added once until setRedint lowers it. A target of 0
  // counts nothing.
  if (getRedint() >= target) return;
  int n = getRedint() + 1;
  setRedint(n);
  if (n >= target) {
    addDays();
    ServerSync::CallPutDays();
  }
}
