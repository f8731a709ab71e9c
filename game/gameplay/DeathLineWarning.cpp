#include "game/gameplay/DeathLineWarning.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/core/GameObject.h"
#include "engine/core/Time.h"
#include "engine/core/Transform.h"
#include "engine/physics/Rigidbody2D.h"
#include "engine/physics/Collider2D.h"
#include "engine/physics/Physics2D.h"
#include "engine/ui/Graphic.h"
#include "game/gameplay/ClassSphere.h"
#include "game/gameplay/Config.h"

QF_REGISTER_COMPONENT(DeathLineWarning)

bool DeathLineWarning::NearLine(const ClassSphere& ball, float lineBottom, const qf::Vector3& boardScale) {
  // Where the ball is comes first: most balls are far below the line, and their collider and body
  // need not be looked at.
  qf::Transform* t = ball.transform();
  // The ball's world scale, as lossyScale works it out, without walking up to the canvas per ball.
  float radius = ball.m_CircleRadius * std::fabs(qf::Vector3::Scale(boardScale, t->localScale()).x);
  float top = t->position().y + radius;
  if (!(top >= lineBottom - 2 * radius)) return false;
  if (!ball.m_Circle || !ball.m_Circle->enabled() || !ball.m_Rigidbody) return false;
  constexpr float kUnitsPerMeter = 100;
  return !(ball.m_Rigidbody->velocity().magnitude() * kUnitsPerMeter > kRestingSpeed);
}

void DeathLineWarning::Update() {
  // The balls are looked at again only when one of them moved or woke, or the board changed
  // (balls made, merged or removed, colliders switched); a resting board keeps its answer.
  uint64_t motion = qf::Physics2D::motionCount();
  if (motion != seenMotion_ || qf::gSceneStructureVersion != seenStructure_ || !looked_) {
    looked_ = true;
    seenMotion_ = motion;
    seenStructure_ = qf::gSceneStructureVersion;
    bool near = false;
    Config* config = Config::Instance();
    if (config && config->SphereParent) {
      qf::RectTransform* rect = gameObject()->rectTransform();
      // The line's rectangle changes only with its pose (or one above it), which bumps the counter.
      if (!rect || rect->poseVersion() != linePose_) {
        lineBottom_ = rect ? rect->WorldRect().y : transform()->position().y;
        linePose_ = rect ? rect->poseVersion() : 0;
      }
      const float bottom = lineBottom_;
      qf::Transform* board = config->SphereParent.get();
      const qf::Vector3 boardScale = board->lossyScale();
      for (int i = 0; i < board->childCount() && !near; ++i)
        if (auto* ball = board->GetChild(i)->gameObject()->GetComponent<ClassSphere>())
          near = NearLine(*ball, bottom, boardScale);
    }
    warning_ = near;
  }
  bool near = warning_;
  if (near) {
    // Twice a second, from the dashes' own colour to a full, bright red.
    Paint(0.5f - 0.5f * std::cos(static_cast<float>(qf::Time::time()) * 4 * 3.14159265f));
  } else if (painted_) {
    Paint(0);
    painted_ = false;
  }
}

void DeathLineWarning::Paint(float pulse) {
  qf::Transform* self = transform();
  if (base_.size() != static_cast<size_t>(self->childCount())) {
    base_.clear();
    for (int i = 0; i < self->childCount(); ++i) {
      auto* g = self->GetChild(i)->gameObject()->GetComponent<qf::Graphic>();
      base_.push_back(g ? g->color() : qf::Color::white());
    }
  }
  const qf::Color hot{1.0f, 0.09f, 0.27f, 1};
  for (int i = 0; i < self->childCount(); ++i) {
    qf::Transform* child = self->GetChild(i);
    if (auto* g = child->gameObject()->GetComponent<qf::Graphic>()) {
      qf::Color base = base_[static_cast<size_t>(i)], to = hot;
      if (base.a <= 0) to.a = 0.4f;  // a clear glow comes up to a veil, not a solid bar
      g->setColor(qf::Color::Lerp(base, to, pulse));
    }
    child->setLocalScale({1, 1 + pulse, 1});  // the dashes thicken as they glow
  }
  painted_ = pulse > 0;
}

void DeathLineWarning::Describe(nlohmann::json& out) const { out["warning"] = warning_; }
