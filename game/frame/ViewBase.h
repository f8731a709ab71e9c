#pragma once
#include <string>
#include <vector>

#include "engine/core/Engine.h"
#include "game/frame/ButtonEx.h"

// Base of every screen, scene or dialog: a component whose visible content (the skin) is made from
// an object template and hung under the view's object. Init runs the set-up hooks once and then
// wires every control whose name begins with "Btn" to OnClick (and, for controls without a button
// of their own, to OnDown and OnUp).
class ViewBase : public qf::Component {
  QF_COMPONENT_TYPE(ViewBase)
 public:
  std::string mainSkinPath;
  bool isInit = false;
  qf::Ref<qf::GameObject> _skin;
  qf::Ref<qf::GameObject> m_Canvas;

  virtual void OnClick(qf::Transform* /*target*/) {}
  virtual void OnDown(qf::Transform* /*target*/) {}
  virtual void OnUp(qf::Transform* /*target*/) {}
  virtual void OnInitSkinFront() {}
  virtual void OnInitSkin();
  virtual void OnInitFront();
  virtual void Init();

  qf::GameObject* skin() const { return _skin.get(); }
  qf::Transform* skinTrs() const { return _skin ? _skin->transform() : nullptr; }
  // The canvas's rect: its size is the screen size in canvas units.
  qf::RectTransform* M_Canvas() const { return m_Canvas ? m_Canvas->rectTransform() : nullptr; }

  void SetMainSkinPath(std::string path) { mainSkinPath = std::move(path); }
  // The object a scene or dialog lives on: as large as the screen, so it reads as full-screen.
  static qf::GameObject* CreateViewObject(const std::string& name);
  // A view object with the view component of the same class name; nothing (the object gone and
  // `failure` + name in the log) when no class of that name and kind exists.
  template <class T>
  static T* CreateView(const std::string& name, const std::string& failure) {
    return dynamic_cast<T*>(CreateViewComponent(name, failure, [](qf::Component* c) { return dynamic_cast<T*>(c) != nullptr; }));
  }
  qf::GameObject* LoadSrc(const std::string& path);

 private:
  std::vector<qf::Ref<ButtonEx>> addedButtons_;  // the ButtonEx this view put on plain controls
  void WireButtons();
  static qf::Component* CreateViewComponent(const std::string& name, const std::string& failure,
                                            bool (*isKind)(qf::Component*));
};
