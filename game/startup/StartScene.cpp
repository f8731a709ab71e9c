/*
 * Assembles the objects the game starts from. The canvas and camera come first, then one object
 * carrying the services, and last the object whose Main component uses them. Main looks services
 * up through their Instance calls, not through references passed in here.
 */
#include "game/startup/StartScene.h"

#include "engine/core/Engine.h"
#include "engine/ui/Canvas.h"
#include "game/ads/AdManager.h"
#include "game/ads/ThreadManager.h"
#include "game/analytics/AttributionObjectScript.h"
#include "game/analytics/CrashReportInit.h"
#include "game/startup/Main.h"
#include "game/gameplay/Config.h"
#include "game/gameplay/ObjectPool.h"
#include "game/net/GetCurrentTime.h"
#include "game/net/HttpClient.h"
#include "game/net/OtherHttpClient.h"
#include "game/ui/AudioMgr.h"

using qf::GameObject;

void BuildStartScene() {
  GameObject* canvas = GameObject::Create("Canvas", true);
  canvas->rectTransform()->setSizeDelta({1080, 1920});
  // Half of 1080 by 1920, the canvas's centre when its lower left corner is at the origin.
  canvas->rectTransform()->setLocalPosition({540, 960, 0});
  canvas->AddComponent<qf::Canvas>();
  canvas->AddComponent<qf::GraphicRaycaster>();

  SetupMainCameraAudio(GameObject::Create("Main Camera"));

  GameObject* services = GameObject::Create("GameServices");
  Config* config = services->AddComponent<Config>();
  // Both flags are set here, before Main's start hook runs.
  config->isMerga = true;
  config->isRangeResult = true;
  services->AddComponent<ObjectPool>();
  services->AddComponent<HttpClient>();
  services->AddComponent<OtherHttpClient>();
  // The day clock checks once per start of the app.
  services->AddComponent<GetCurrentTime>();
  services->AddComponent<ThreadManager>();
  services->AddComponent<AdManager>();
  services->AddComponent<AttributionObjectScript>();
  services->AddComponent<CrashReportInit>();

  // Created after the services because its start hook asks for Config and HttpClient.
  GameObject::Create("Main")->AddComponent<Main>();
}
