// The driver's "ads" command: reads and steers the ad stand-in, and acts on the ad on screen.
//   {"cmd":"ads"}                                         the state
//   {"cmd":"ads","fill":true|false|0.25}                  ads to give: always, never, or a share of loads
//   {"cmd":"ads","load_delay":S,"video_seconds":S}        seconds a load takes / a video's countdown
//   {"cmd":"ads","action":"finish"|"close"|"click"}       the ad on screen: run to its end and close,
//                                                         close now, tap it
#include <cmath>

#include "engine/automation/Driver.h"
#include "game/ads/AdManager.h"
#include "game/settings/BuildSettings.h"
#include "sdk/ads/AdMediation.h"

namespace {

using nlohmann::json;
using qf::CommandArgs;
using qf::DriverError;
using qf::sdk::AdMediation;

void Set(const char* key, const std::string& text) {
  std::string err;
  if (BuildSettings::IsLoaded() && !BuildSettings::Override(key, text, &err)) throw DriverError(err);
}

std::string Number(double v) {
  std::string s = std::to_string(v);
  return s;
}

json State() {
  json out;
  out["fill"] = AdMediation::Fill();
  out["load_delay"] = AdMediation::LoadDelay();
  out["video_seconds"] = AdMediation::VideoSeconds();
  out["started"] = AdMediation::IsStarted();
  if (auto shown = AdMediation::ShownAd())
    out["shown"] = {{"unit", shown->unitId},
                    {"format", shown->format},
                    {"remaining", shown->remaining},
                    {"rewarded", shown->rewarded}};
  else
    out["shown"] = nullptr;
  out["banner"] = AdMediation::BannerShown();
  out["native"] = AdMediation::NativeShown();
  if (AdManager* m = AdManager::Instance()) {
    json d;
    m->Describe(d);
    out["placements"] = d;
  }
  return out;
}

json Ads(const json& cmd) {
  CommandArgs a(cmd, {"fill", "load_delay", "video_seconds", "action"});
  if (a.Has("fill")) {
    const json& f = cmd.at("fill");
    if (f.is_boolean()) {
      Set("ad_fill", f.get<bool>() ? "true" : "false");
      AdMediation::SetFill(f.get<bool>() ? 1 : 0);
    } else {
      const double share = a.Number("fill", 0, 1);
      // The setting says whether there are ads at all; the share lives in the stand-in only.
      Set("ad_fill", share > 0 ? "true" : "false");
      AdMediation::SetFill(share);
    }
  }
  if (auto d = a.OptNumber("load_delay", 0, 86400)) {
    Set("ad_load_delay_seconds", Number(*d));
    AdMediation::SetLoadDelay(*d);
  }
  if (auto v = a.OptNumber("video_seconds", 0.01, 86400)) {
    Set("ad_video_seconds", Number(*v));
    AdMediation::SetVideoSeconds(*v);
  }
  if (auto action = a.OptString("action")) {
    bool done = false;
    if (*action == "finish") done = AdMediation::FinishShown();
    else if (*action == "close") done = AdMediation::CloseShown();
    else if (*action == "click") done = AdMediation::ClickShown();
    else throw DriverError("unknown ads action '" + *action + "' (finish, close or click)");
    if (!done) throw DriverError("no ad on screen");
  }
  return json{{"ads", State()}};
}

[[maybe_unused]] const bool registered = [] {
  qf::Driver::RegisterCommand("ads", Ads);
  return true;
}();

}  // namespace
