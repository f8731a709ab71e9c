/*
 * Writes the text into a tip's label and starts its movement and its fade, with the end of the
 * fade destroying the tip.
 */
#include "game/ui/TipsView.h"

#include "engine/ui/Graphic.h"
#include "game/ui/UITweener.h"

QF_REGISTER_COMPONENT(TipsView)

void TipsView::StartTips(const std::string& content) {
  qf::Transform* label = transform()->Find("TipsSprite/Label");
  if (auto* text = label ? label->gameObject()->GetComponent<qf::Text>() : nullptr) text->setText(content);
  auto* move = GetComponent<TweenPosition>();
  auto* fade = GetComponent<TweenAlpha>();
  if (fade) {
    qf::Ref<qf::GameObject> self(gameObject());
    // Set before the fade is started. It is reached only with style Once, and the tip may already
    // be gone by then.
    fade->onFinished = [self] {
      if (self) qf::GameObject::Destroy(self.get());
    };
  }
  if (move) move->PlayForward();
  if (fade) fade->PlayForward();
  else qf::GameObject::Destroy(gameObject(), move ? move->delay + move->duration : 0);  // never left behind
}
