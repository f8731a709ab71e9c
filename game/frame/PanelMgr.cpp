#include "game/frame/PanelMgr.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Random.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Graphic.h"
#include "game/frame/ButtonEx.h"
#include "game/frame/ComponentEx.h"
#include "game/frame/LayerMgr.h"
#include "game/frame/PanelBase.h"
#include "game/frame/ResourceMgr.h"
#include "game/ui/UITweener.h"

using Style = PanelMgr::PanelShowStyle;
using Mask = PanelMgr::PanelMaskSytle;

namespace {
// The show styles move and scale the dialog's own object, and the mask hangs under it. Undoing the
// dialog's offset and scale keeps the mask over the whole screen from the first frame, so no tap
// slips past it to the board while the dialog is still coming in or going out.
class PanelMaskPin : public qf::Component {
  QF_COMPONENT_TYPE(PanelMaskPin)
 public:
  static void Pin(qf::Transform* mask) {
    qf::Transform* dialog = mask ? mask->parent() : nullptr;
    if (!dialog) return;
    const qf::Vector3 p = dialog->localPosition(), s = dialog->localScale();
    auto inv = [](float v) { return 1.f / (std::abs(v) < 1e-3f ? (v < 0 ? -1e-3f : 1e-3f) : v); };
    const qf::Vector3 k{inv(s.x), inv(s.y), inv(s.z)};
    mask->setLocalScale(k);
    mask->setLocalPosition({-p.x * k.x, -p.y * k.y, -p.z * k.z});
  }
  void LateUpdate() override { Pin(transform()); }
};
}  // namespace

float PanelMgr::MaskAlpha(PanelMaskSytle style) {
  switch (style) {
    case Mask::OpacityNone:
    case Mask::Opacity: return 1.f;
    case Mask::TranslucenceNone:
    case Mask::Translucence: return 0.9f;
    default: return 0.f;
  }
}

bool PanelMgr::MaskCloses(PanelMaskSytle style) {
  return style == Mask::Opacity || style == Mask::Translucence || style == Mask::Lucency;
}

bool PanelMgr::IsRegistered(PanelName type) const {
  auto it = panels.find(type);
  return it != panels.end() && it->second;
}

// A dialog whose object was destroyed behind the manager's back must not block the queue forever.
void PanelMgr::PruneDead() {
  std::erase_if(panels, [](const auto& kv) { return !kv.second; });
  std::erase_if(panelsDethList, [](const qf::Ref<PanelBase>& p) { return !p; });
}

void PanelMgr::ShowPanel(PanelName panelName, const std::vector<std::any>& panelArgs) {
  PruneDead();
  if (!panels.empty()) {
    if (IsRegistered(panelName)) return;
    for (auto& waiting : cachePanel)
      if (waiting.panelName == panelName) return;
    cachePanel.push_back({panelName, panelArgs});
    return;
  }

  const char* name = PanelNameText(panelName);
  auto* made = ViewBase::CreateView<PanelBase>(name, "打开面板失败：没有面板类 ");
  if (!made) {
    ServeQueue();
    return;
  }
  qf::GameObject* go = made->gameObject();
  qf::Ref<PanelBase> panel(made);
  panel->OnInit(panelArgs);
  if (!panel || go->IsPendingDestroy()) {
    ServeQueue();
    return;
  }
  if (!panel->mainSkinPath.empty() && !panel->skin()) {
    // Without its skin the dialog could not be used or closed: drop it and go on.
    qf::Log::Error(std::string("打开面板失败：没有皮肤 ") + name);
    go->SetActive(false);
    qf::GameObject::Destroy(go);
    ServeQueue();
    return;
  }
  panels[panel->_type] = panel;
  MakeMask(panel.get());
  panelsDethList.push_back(panel);
  ChangePanelDeth(panel.get());
  current = panel;
  const PanelName type = panel->_type;
  panel->OnShowing();
  // Closed from inside OnShowing: a plain dialog is already gone (pending destruction), a tweened one
  // has left the drawing list with its out animation; starting the in animation would revive it.
  if (!panel || go->IsPendingDestroy()) return;
  if (!IsInDrawingList(panel.get())) {
    if (IsRegistered(type) && panels[type] == panel) DestroyPanel(type);
    return;
  }
  go->transform()->setLocalPosition({0, 0, 0});
  go->transform()->setLocalScale({1, 1, 1});
  go->transform()->setLocalRotation(qf::Quaternion::identity());
  StartShowTween(panel.get(), true);
  if (ActionShow) ActionShow();
}

void PanelMgr::MakeMask(PanelBase* panel) {
  qf::Transform* mask = ResourceMgr::GetInstance()->CreateTransform("PanelMask", true);
  if (mask) {
    qf::GameObject* canvas = qf::GameObject::Find("Canvas");
    if (canvas && canvas->rectTransform() && mask->gameObject()->rectTransform())
      mask->gameObject()->rectTransform()->SetSize(canvas->rectTransform()->rect().size());
    auto* button = ComponentEx::GetOrAddComponent<ButtonEx>(mask);
    if (MaskCloses(panel->_maskStyle)) {
      button->onLeftClick = [](qf::Transform* t) {
        qf::Transform* parent = t ? t->parent() : nullptr;
        auto kind = parent ? ParsePanelName(parent->gameObject()->name()) : std::nullopt;
        if (kind) PanelMgr::GetInstance()->HidePanel(*kind);
      };
    } else {
      button->onLeftClick = [](qf::Transform*) {};
    }
    if (auto* image = mask->gameObject()->GetComponent<qf::Image>())
      image->setColor({0, 0, 0, MaskAlpha(panel->_maskStyle)});
    mask->SetParent(panel->transform(), true);
    mask->setLocalPosition({0, 0, 0});
    mask->setLocalEulerAngles({0, 0, 0});
    mask->setLocalScale({1, 1, 1});
    ComponentEx::GetOrAddComponent<PanelMaskPin>(mask);
  }
  LayerMgr::GetInstance()->SetLayer(panel->gameObject(), LayerType::Panel);
}

bool PanelMgr::IsInDrawingList(const PanelBase* panel) const {
  return std::any_of(panelsDethList.begin(), panelsDethList.end(),
                     [panel](const qf::Ref<PanelBase>& p) { return p.get() == panel; });
}

void PanelMgr::ChangePanelDeth(PanelBase* panel) {
  auto it = std::find_if(panelsDethList.begin(), panelsDethList.end(),
                         [panel](const qf::Ref<PanelBase>& p) { return p.get() == panel; });
  if (!panel || it == panelsDethList.end()) {
    qf::Log::Error("面板不存在");
    return;
  }
  if (current == panel) return;
  qf::Ref<PanelBase> keep = *it;
  panelsDethList.erase(it);
  panelsDethList.push_back(keep);
  LayerMgr::GetInstance()->SetPanelsLayer(panelsDethList);
}

void PanelMgr::HidePanel(PanelName type) {
  if (IsRegistered(type)) {
    qf::Ref<PanelBase> panel = panels[type];
    // Already going out (a second tap on its close button or the mask): let that animation end.
    if (!IsInDrawingList(panel.get())) return;
    StartShowTween(panel.get(), false);
    std::erase_if(panelsDethList, [&](const qf::Ref<PanelBase>& p) { return !p || p == panel; });
  } else {
    qf::Log::Error(std::string("关闭的 ") + PanelNameText(type) + " 面板不存在!");
  }
  if (ActionHide) ActionHide();
}

void PanelMgr::DestroyPanel(PanelName type) {
  if (IsRegistered(type) && !panels[type]->_cache) {
    qf::Ref<PanelBase> panel = panels[type];
    panel->OnHideDone();
    if (panel) {
      // A play request still pending would wake the object again before it is freed.
      for (auto* t : panel->gameObject()->GetComponents<UITweener>()) t->CancelInvoke();
      panel->gameObject()->SetActive(false);  // gone from sight and touch now, freed at frame end
      qf::GameObject::Destroy(panel->gameObject());
    }
    panels.erase(type);
    std::erase_if(panelsDethList, [&](const qf::Ref<PanelBase>& p) { return !p || p == panel; });
  }
  ServeQueue();
}

void PanelMgr::ServeQueue() {
  PruneDead();
  // While a dialog is still registered (one kept by its cache flag) the oldest request keeps its place.
  if (cachePanel.empty() || !panels.empty()) return;
  CacheClass next = std::move(cachePanel.front());
  cachePanel.erase(cachePanel.begin());
  ShowPanel(next.panelName, next.objectValue);
}

void PanelMgr::CloseAllPanel() {
  std::vector<qf::Ref<PanelBase>> snapshot;
  for (auto& [type, panel] : panels) snapshot.push_back(panel);
  for (auto& panel : snapshot)
    if (panel) StartShowTween(panel.get(), false);
  // Only the closed ones: a plain dialog's close may already have served a waiting one, which stays.
  std::erase_if(panelsDethList, [&](const qf::Ref<PanelBase>& p) {
    return !p || std::find(snapshot.begin(), snapshot.end(), p) != snapshot.end();
  });
}

namespace {
template <class T, class V>
T* SetUpTween(qf::GameObject* go, V from, V to, qf::Ease ease, float duration, TweenCompleteHandle done) {
  T* t = ComponentEx::GetOrAddComponent<T>(go);
  t->style = TweenStyle::Once;
  t->from = from;
  t->to = to;
  t->ease = ease;
  t->delay = 0;
  t->duration = duration;
  t->onFinished = done ? std::move(done) : [] {};
  return t;
}

void Play(UITweener* t, bool in) {
  t->gameObject()->SetActive(true);
  if (in) t->PlayForward();
  else t->PlayReverse();
}

// The tween itself starts on the next frame; the frame drawn before it must already show the start.
void StartPose(qf::GameObject* go, const qf::Vector3* position, const qf::Vector3* scale, const float* alpha) {
  if (position) go->transform()->setLocalPosition(*position);
  if (scale) go->transform()->setLocalScale(*scale);
  if (alpha)
    if (auto* tw = go->GetComponent<TweenAlpha>())
      if (auto* group = tw->group()) group->setAlpha(*alpha);
  // Taps may come before the pin's next late update.
  for (int i = 0; i < go->transform()->childCount(); ++i)
    if (qf::Transform* child = go->transform()->GetChild(i); child && child->gameObject()->GetComponent<PanelMaskPin>())
      PanelMaskPin::Pin(child);
}
}  // namespace

void PanelMgr::StartShowTween(PanelBase* panel, bool in) {
  qf::Ref<PanelBase> ref(panel);
  const PanelName type = panel->_type;
  qf::GameObject* go = panel->gameObject();
  if (panel->_showStyle == Style::Nomal) {
    if (in) {
      go->SetActive(true);
      panel->OnShowed();
    } else {
      DestroyPanel(type);
    }
    return;
  }
  TweenCompleteHandle done;
  if (in) {
    done = [ref] {
      if (ref) ref->OnShowed();
    };
  } else {
    // Only this dialog: by the time its fade ends another of the same kind may be registered.
    done = [ref, type] {
      if (!ref || !hasInstance()) return;
      PanelMgr* mgr = GetInstance();
      if (mgr->IsRegistered(type) && mgr->panels[type] == ref) mgr->DestroyPanel(type);
    };
  }
  const float d = panel->_openDuration;
  const qf::Vector3 zero{0, 0, 0}, one{1, 1, 1};
  const float transparent = 0.f;
  switch (panel->_showStyle) {
    case Style::CenterScaleBigNomal:
      Play(SetUpTween<TweenScale>(go, zero, one, qf::Ease::InOutSine, d, done), in);
      if (in) StartPose(go, nullptr, &zero, nullptr);
      break;
    case Style::UpToSlide:
    case Style::DownToSlide: {
      const qf::Vector3 from{0, panel->_showStyle == Style::UpToSlide ? 1000.f : -1000.f, 0};
      Play(SetUpTween<TweenPosition>(go, from, zero, qf::Ease::InOutSine, d, done), in);
      if (in) StartPose(go, &from, nullptr, nullptr);
      break;
    }
    case Style::LeftToSlide:
    case Style::RightToSlide: {
      const qf::Vector3 from{panel->_showStyle == Style::LeftToSlide ? -1000.f : 1000.f, 0, 0};
      Play(SetUpTween<TweenPosition>(go, from, zero, qf::Ease::InOutSine, d, done), in);
      Play(SetUpTween<TweenAlpha>(go, 0.f, 1.f, qf::kDefaultEase, d, nullptr), in);
      if (in) StartPose(go, &from, nullptr, &transparent);
      break;
    }
    case Style::SomeplaceToSlide: {
      const qf::Vector3 from{static_cast<float>(qf::Random::Range(0, 1920)), static_cast<float>(qf::Random::Range(0, 1080)), 0};
      Play(SetUpTween<TweenPosition>(go, from, zero, qf::Ease::Linear, d, done), in);
      Play(SetUpTween<TweenScale>(go, zero, one, qf::Ease::Linear, d, nullptr), in);
      if (in) StartPose(go, &from, &zero, nullptr);
      break;
    }
    case Style::Nomal: break;
  }
}
