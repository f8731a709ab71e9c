/*
 * Holds the texts that identify analytics events, so that a caller passes a constant and a
 * misspelt name fails to compile instead of starting a separate event. The members are plain C
 * strings with no state or behaviour, and convert to the std::string that StatisticUtil::sendEvent
 * takes. The text, not the constant's name, is what gets tracked, so changing a value splits an
 * event's past counts from its later ones. The list is not complete: StatisticUtil tracks ad_count
 * and topon_ilrd from literals.
 */
#pragma once

// The analytics event names.
class StatisticConstant {
 public:
  // A constexpr static member is implicitly inline, so this header can be included in many source
  // files without a separate definition. Compare values by text: == on two const char* compares
  // addresses.
  static constexpr const char* OPEN_APP_FIRST = "open_app_first";
  // With the two Suspended_ values below, one of three that are not their constant's name in lower
  // case, so the text cannot be derived from the name.
  static constexpr const char* START = "Start";
  static constexpr const char* OPEN_APP_FIRST_CLICK = "open_app_first_click";
  static constexpr const char* HOME_SHOW_FIRST = "home_show_first";
  static constexpr const char* OPEN_APP_SECOND = "open_app_second";
  static constexpr const char* HOME_SHOW_SECOND = "home_show_second";
  static constexpr const char* HOME_SHOW = "home_show";
  static constexpr const char* HOME_MONEY_CASH_CLICK = "home_money_cash_click";
  static constexpr const char* HOME_SET_CLICK = "home_set_click";
  static constexpr const char* RED_CASH_DIALOG_SHOW = "red_cash_dialog_show";
  static constexpr const char* RED_CASH_DIALOG_CLICK_OPEN = "red_cash_dialog_click_open";
  static constexpr const char* RED_CASH_DIALOG_CLICK_CLOSE = "red_cash_dialog_click_close";
  static constexpr const char* RED_CASH_DIALOG_CLICK_GIVEUP = "red_cash_dialog_click_giveup";
  static constexpr const char* RED_CASH_DIALOG_RV_SHOW = "red_cash_dialog_rv_show";
  static constexpr const char* RED_CASH_DIALOG_CLICK_CASH = "red_cash_dialog_click_cash";
  static constexpr const char* RED_CASH_DIALOG_CLICK_NATIVE = "red_cash_dialog_click_native";
  static constexpr const char* GRADE_DIALOG_SHOW = "grade_dialog_show";
  static constexpr const char* GRADE_DIALOG_CLICK_NATIVE = "grade_dialog_click_native";
  static constexpr const char* GRADE_DIALOG_CLICK_CONTINUE = "grade_dialog_click_continue";
  static constexpr const char* PASS_SUCCEED_DIALOG_SHOW = "pass_succeed_dialog_show";
  static constexpr const char* PASS_SUCCEED_DIALOG_CLICK_NATIVVE = "pass_succeed_dialog_click_nativve";
  static constexpr const char* PASS_SUCCEED_DIALOG_CLICK_CONTINUE = "pass_succeed_dialog_click_continue";
  static constexpr const char* PASS_FAIL_DIALOG_SHOW = "pass_fail_dialog_show";
  static constexpr const char* PASS_FAIL_DIALOG_CLICK_NATIVE = "pass_fail_dialog_click_native";
  static constexpr const char* PASS_FAIL_DIALOG_CLICK_RESTART = "pass_fail_dialog_click_restart";
  static constexpr const char* RESTART_DIALOG_SHOW = "restart_dialog_show";
  static constexpr const char* RESTART_DIALOG_CLICK_RESTART = "restart_dialog_click_restart";
  static constexpr const char* RESTART_DIALOG_CLICK_CLOSE = "restart_dialog_click_close";
  static constexpr const char* RESTART_DIALOG_CLICK_NATIVE = "restart_dialog_click_native";
  static constexpr const char* RESTART_DIALOG_RV_SHOW = "restart_dialog_rv_show";
  // The inter and rv groups pair fill and show with a failure name each; the native group has
  // none, so here a native request without a fill is only a gap between two counts.
  static constexpr const char* AD_INTER_REQUEST = "ad_inter_request";
  static constexpr const char* AD_INTER_FILL = "ad_inter_fill";
  static constexpr const char* AD_INTER_FILL_FAILED = "ad_inter_fill_failed";
  static constexpr const char* AD_INTER_SHOW_FAILED = "ad_inter_show_failed";
  static constexpr const char* AD_INTER_SHOW = "ad_inter_show";
  static constexpr const char* AD_RV_REQUEST = "ad_rv_request";
  static constexpr const char* AD_RV_FILL = "ad_rv_fill";
  static constexpr const char* AD_RV_FILL_FAILED = "ad_rv_fill_failed";
  static constexpr const char* AD_RV_SHOW_FAILED = "ad_rv_show_failed";
  static constexpr const char* AD_RV_SHOW = "ad_rv_show";
  static constexpr const char* AD_NATIVE_REQUEST = "ad_native_request";
  static constexpr const char* AD_NATIVE_FILL = "ad_native_fill";
  static constexpr const char* AD_NATIVE_SHOW = "ad_native_show";
  static constexpr const char* SUSPENDED_RED_ENVELOPE_SHOW = "Suspended_red_envelope_show";
  static constexpr const char* SUSPENDED_RED_ENVELOPE_CLICK = "Suspended_red_envelope_click";
  // Separate from the restart_dialog_ names: a filter on the prefix restart_ would count both
  // groups together.
  static constexpr const char* RESTART_CLICK = "restart_click";
  static constexpr const char* RESTART_SHOW = "restart_show";
  static constexpr const char* UNIVERSAL_BALL_CLICK = "universal_ball_click";
  static constexpr const char* GRAVITY_BALL_CLICK = "gravity_ball_click";
};
