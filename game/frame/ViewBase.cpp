/*
 * Creates view objects with the component of the same name, then on Init gives the view its skin
 * and connects its buttons. Input reaches the view's virtual hooks through lambdas that hold
 * checked references, so a control that outlives its view does nothing.
 */
#include "game/frame/ViewBase.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "engine/core/Log.h"
#include "game/frame/ButtonEx.h"
#include "game/frame/ResourceMgr.h"

QF_REGISTER_COMPONENT(ViewBase)

void ViewBase::OnInitFront() { m_Canvas = qf::GameObject::Find("Canvas"); }

qf::GameObject* ViewBase::CreateViewObject(const std::string& name) {
  qf::GameObject* go = qf::GameObject::Create(name, true);
  qf::GameObject* canvas = qf::GameObject::Find("Canvas");
  // Without a canvas the object keeps the size it was created with.
  if (canvas && canvas->rectTransform()) go->rectTransform()->setSizeDelta(canvas->rectTransform()->rect().size());
  return go;
}

qf::Component* ViewBase::CreateViewComponent(const std::string& name, const std::string& failure,
                                             bool (*isKind)(qf::Component*)) {
  qf::GameObject* go = CreateViewObject(name);
  qf::Component* view = go->AddComponent(name);
  // Tests the class as well as the presence of the component, so the cast in CreateView succeeds
  // on whatever is returned here.
  if (view && isKind(view)) return view;
  qf::Log::Error(failure + name);
  qf::GameObject::DestroyImmediate(go);
  return nullptr;
}

qf::GameObject* ViewBase::LoadSrc(const std::string& path) {
  return ResourceMgr::GetInstance()->CreateGameObject(path, false);
}

void ViewBase::OnInitSkin() {
  // A missing template leaves the view without a skin (the resource manager has said why).
  qf::GameObject* skin = mainSkinPath.empty() ? qf::GameObject::Create("Skin", true) : LoadSrc(mainSkinPath);
  // Assigned even when null, so that overrides can test skin(), as SceneBase does before sizing
  // it.
  _skin = skin;
  if (!skin) return;
  skin->transform()->SetParent(transform(), true);
  // Set after the parent, because rotation and scale are local to it.
  skin->transform()->setLocalEulerAngles({0, 0, 0});
  skin->transform()->setLocalScale({1, 1, 1});
}

// The order matters: the canvas is found first because OnInitSkin overrides may size the skin by
// it, and OnInitSkinFront is the last hook in which mainSkinPath can still be set. A repeated call
// skips the hooks and only wires again, which picks up "Btn" objects added since.
void ViewBase::Init() {
  if (!isInit) {
    OnInitFront();
    OnInitSkinFront();
    OnInitSkin();
  }
  WireButtons();
  isInit = true;
}

void ViewBase::WireButtons() {
  // Gathered first and wired afterwards, so that no component is added during the walk; an object
  // that has gone by its turn is skipped.
  std::vector<qf::Ref<qf::Transform>> all;
  gameObject()->VisitDepthFirst(true, [&](const qf::GameObject* g) {
    all.emplace_back(g->transform());
    return true;
  });
  qf::Ref<ViewBase> self(this);
  for (auto& ref : all) {
    qf::Transform* trs = ref.get();
    if (!trs || !std::string_view(trs->gameObject()->name()).starts_with("Btn")) continue;
    qf::Ref<qf::Transform> target(trs);
    // A ButtonEx this view added on an earlier wiring is set again; one the skin brought is a button.
    auto* ex = trs->gameObject()->GetComponent<ButtonEx>();
    if (ex && std::find(addedButtons_.begin(), addedButtons_.end(), ex) == addedButtons_.end()) ex = nullptr;
    auto* button = ex ? nullptr : trs->gameObject()->GetComponent<qf::Button>();
    if (button) {
      // Keyed by this view, so wiring again replaces rather than doubles the listener.
      button->onClick.RemoveOwner(this);
      button->onClick.Add(
          [self, target] {
            if (self && target) self->OnClick(target.get());
          },
          this);
    } else {
      // Remembered in addedButtons_, so the next wiring finds this ButtonEx and does not add a
      // second one.
      if (!ex) {
        ex = trs->gameObject()->AddComponent<ButtonEx>();
        addedButtons_.emplace_back(ex);
      }
      // Assignment replaces the earlier handler, so wiring twice still gives one OnClick per
      // click.
      ex->onLeftClick = [self](qf::Transform* t) {
        if (self) self->OnClick(t);
      };
      ex->onDown = [self](qf::Transform* t) {
        if (self) self->OnDown(t);
      };
      ex->onUp = [self](qf::Transform* t) {
        if (self) self->OnUp(t);
      };
    }
  }
}
