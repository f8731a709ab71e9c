/*
 * Creates a tip on the tips layer, chooses its start position from where the previous tip is at
 * that moment, and hands the text to the tip's view, which animates and removes it.
 */
#include "game/ui/LogicTips.h"

#include "game/frame/LayerMgr.h"
#include "game/frame/ResourceMgr.h"
#include "game/ui/TipsView.h"
#include "game/ui/UITweener.h"

QF_REGISTER_COMPONENT(LogicTips)

void LogicTips::AddTips(const std::string& content) {
  qf::GameObject* tip = ResourceMgr::GetInstance()->CreateGameObject("PanelTips", true);
  if (!tip) return;  // the resource manager has said what is missing
  LayerMgr::GetInstance()->SetLayer(tip, LayerType::Tips);

  qf::Vector3 start{0, 0, 0};
  if (LastTips) {
    qf::Transform* sprite = LastTips->transform()->Find("TipsSprite");
    float h = sprite && sprite->gameObject()->rectTransform() ? sprite->gameObject()->rectTransform()->rect().height : 0;
    qf::Vector3 last = LastTips->transform()->localPosition();
    // With a sprite 50 high and the last tip at y = 30, the new one starts at 30 - 60 = -30; from
    // y = 50 on it starts at zero.
    if (last.y < h) start = last - qf::Vector3{0, 1.2f * h, 0};
  }
  tip->transform()->setLocalPosition(start);
  tip->transform()->setLocalScale({1, 1, 1});
  tip->transform()->setLocalEulerAngles({0, 0, 0});
  // Must precede StartTips: a tween of style Once puts the object at `from` when it begins, which
  // would undo the position set above.
  if (auto* move = tip->GetComponent<TweenPosition>()) move->from = start;
  if (auto* view = tip->GetComponent<TipsView>()) view->StartTips(content);
  else qf::GameObject::Destroy(tip, 2);  // a broken template must not leave a tip on screen
  LastTips = tip;
}
