#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qf::sdk {

// What the attribution SDK calls back with. Delivered on the main thread.
class ConversionDataListener {
 public:
  virtual ~ConversionDataListener() = default;
  virtual void onConversionDataSuccess(const std::string& conversionData) = 0;
  virtual void onConversionDataFail(const std::string& error) = 0;
  virtual void onAppOpenAttribution(const std::string& attributionData) = 0;
  virtual void onAppOpenAttributionFailure(const std::string& error) = 0;
};

// Stand-in for the attribution SDK. Events go as JSON lines to "attribution.jsonl" in the data
// directory ({"time":ms,"type":"event","name":N,"values":{...}}; start-up and deliveries are
// recorded too). After StartSDK it delivers conversion data with the configured "af_status" once
// the configured delay has passed on the frame clock; the driver can deliver them at any moment.
class Attribution {
 public:
  using Values = std::vector<std::pair<std::string, std::string>>;

  static void SetCollectIMEI(bool on);
  static void SetCollectAndroidID(bool on);
  static void SetIsDebug(bool on);
  // `listener` may be null (no conversion data wanted). The listener must outlive the SDK's use of
  // it or take itself off with RemoveListener.
  static void InitSDK(const std::string& devKey, const std::string& appId, ConversionDataListener* listener);
  static void StartSDK();
  static void SendEvent(const std::string& eventName, const Values& values);
  // The SDK's own log (engine log, plain kind).
  static void AFLog(const std::string& method, const std::string& text);
  static void RemoveListener(ConversionDataListener* listener);

  // Steering of the stand-in: the "af_status" to deliver ("Organic" or "Non-organic"; anything else
  // is delivered as given) and the delay after StartSDK, in seconds of the frame clock.
  static void SetSimulatedConversion(const std::string& afStatus, double delaySeconds);
  // Delivers conversion data with this status now (to the listener, if any).
  static void DeliverConversionData(const std::string& afStatus);
  // The conversion-data JSON the stand-in sends for a status.
  static std::string ConversionJson(const std::string& afStatus);

  static bool IsStarted();
  static const std::string& SimulatedStatus();
  static double SimulatedDelay();
  // Whether a delivery is still due (started, delay not yet over).
  static bool DeliveryPending();
  static std::filesystem::path LogFile();
};

}  // namespace qf::sdk
