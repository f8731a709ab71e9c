// The driver's "attribution" command: reads and steers the attribution stand-in.
//   {"cmd":"attribution"}                               the state
//   {"cmd":"attribution","af_status":"Non-organic"}     the install's status: delivered now when the
//                                                       SDK has started, else when it starts
#include "engine/automation/Driver.h"
#include "game/settings/BuildSettings.h"
#include "sdk/attribution/Attribution.h"

namespace {

using nlohmann::json;
using qf::sdk::Attribution;

json State() {
  return json{{"started", Attribution::IsStarted()},
              {"af_status", Attribution::SimulatedStatus()},
              {"pending", Attribution::DeliveryPending()}};
}

json Command(const json& cmd) {
  qf::CommandArgs a(cmd, {"af_status"});
  bool delivered = false;
  if (auto status = a.OptString("af_status")) {
    if (*status != "Organic" && *status != "Non-organic")
      throw qf::DriverError("af_status must be \"Organic\" or \"Non-organic\", not '" + *status + "'");
    // The setting too: the attribution component hands it to the SDK when it starts it. The delay in
    // force stays for a delivery that is yet to come.
    std::string err;
    if (BuildSettings::IsLoaded() && !BuildSettings::Override("attribution_status", *status, &err))
      throw qf::DriverError(err);
    Attribution::SetSimulatedConversion(*status, Attribution::SimulatedDelay());
    if (Attribution::IsStarted()) {
      Attribution::DeliverConversionData(*status);
      delivered = true;
    }
  }
  json out = State();
  out["delivered"] = delivered;
  return json{{"attribution", out}};
}

[[maybe_unused]] const bool registered = [] {
  qf::Driver::RegisterCommand("attribution", Command);
  return true;
}();

}  // namespace
