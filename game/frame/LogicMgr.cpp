/*
 * Creates the logic host on first use and drops its references when it is destroyed.
 */
#include "game/frame/LogicMgr.h"

QF_REGISTER_COMPONENT(LogicMgr)
QF_REGISTER_COMPONENT(LogicBase)

LogicMgr* LogicMgr::GetInstance() {
  if (mInstance) return mInstance.get();
  if (isDestroying) return nullptr;  // no new host while the app is quitting
  auto* go = qf::GameObject::Create("_LogicMgr");
  mInstance = go->AddComponent<LogicMgr>();
  return mInstance.get();
}

void LogicMgr::OnDestroy() {
  StopAllCoroutines();
  dictionary.clear();
  // Another instance's destruction must not clear the reference to the current host.
  if (mInstance.get() == this) mInstance.reset();
}
