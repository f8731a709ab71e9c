#pragma once
#include "engine/core/Object.h"

class ClassSphere;

// One queued merge: AA reported the contact and survives with the doubled number; BB is absorbed.
struct MergeEvent {
  qf::Ref<ClassSphere> AA;
  qf::Ref<ClassSphere> BB;
  // The pair's ids when queued, so its keys can be dropped even after a ball is gone.
  int aaId = 0;
  int bbId = 0;
  MergeEvent() = default;
  MergeEvent(ClassSphere* aa, ClassSphere* bb);
};
