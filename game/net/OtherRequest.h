#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "game/frame/JsonRecord.h"

// The app-start report to the advertising platform's user-action endpoint.
class User {
 public:
  std::string hash_imei;
};
QF_JSON_RECORD(User, hash_imei)

class ActionParams {
 public:
  int length_of_stay = 0;
};
QF_JSON_RECORD(ActionParams, length_of_stay)

class ActionRequest {
 public:
  int64_t action_time = 0;
  User user_id;
  std::string action_type;
  ActionParams action_param;
};
QF_JSON_RECORD(ActionRequest, action_time, user_id, action_type, action_param)

class OtherRequest {
 public:
  std::string account_id;
  std::string user_action_set_id;
  std::vector<ActionRequest> actions;

  // MD5 of the text's UTF-8 bytes, 32 lowercase hexadecimal digits.
  static std::string Md5Sum(const std::string& text);
};
QF_JSON_RECORD(OtherRequest, account_id, user_action_set_id, actions)
