#pragma once
#include <string>
#include <vector>

#include "game/frame/JsonRecord.h"

// The envelope of every answer of the game server: 200 in `code` is success, `data` the payload.
template <class T>
class BaseModel {
 public:
  std::string msg;
  int code = 0;
  T data{};
};

template <class T>
void to_json(nlohmann::ordered_json& j, const BaseModel<T>& m) {
  j = nlohmann::ordered_json{{"msg", m.msg}, {"code", m.code}, {"data", m.data}};
}
template <class T>
void from_json(const nlohmann::ordered_json& j, BaseModel<T>& m) {
  qf_json::RequireObject(j);
  qf_json::Take(j, "msg", m.msg);
  qf_json::Take(j, "code", m.code);
  qf_json::Take(j, "data", m.data);
}

// The cash-out envelope: the answer of the cash-out history and the elements of the cash-out tips.
// Only `code` and `data` are read.
template <class T>
class WithDrawResponse {
 public:
  int wd_type = 0;
  std::string account;
  double amount = 0;
  int coin_wd_cost = 0;
  int coin_wd_type = 0;
  int code = 0;
  T data{};
};

template <class T>
void to_json(nlohmann::ordered_json& j, const WithDrawResponse<T>& m) {
  j = nlohmann::ordered_json{{"wd_type", m.wd_type},           {"account", m.account},
                             {"amount", m.amount},             {"coin_wd_cost", m.coin_wd_cost},
                             {"coin_wd_type", m.coin_wd_type}, {"code", m.code},
                             {"data", m.data}};
}
template <class T>
void from_json(const nlohmann::ordered_json& j, WithDrawResponse<T>& m) {
  qf_json::RequireObject(j);
  qf_json::Take(j, "wd_type", m.wd_type);
  qf_json::Take(j, "account", m.account);
  qf_json::Take(j, "amount", m.amount);
  qf_json::Take(j, "coin_wd_cost", m.coin_wd_cost);
  qf_json::Take(j, "coin_wd_type", m.coin_wd_type);
  qf_json::Take(j, "code", m.code);
  qf_json::Take(j, "data", m.data);
}

// One element of the cash-out history.
class WithDrawResponseData {
 public:
  int status = 0;
};
QF_JSON_RECORD(WithDrawResponseData, status)
