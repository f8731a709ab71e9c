#pragma once
#include <any>
#include <optional>
#include <random>
#include <vector>

#include "engine/core/Hook.h"
#include "game/frame/PanelMgr.h"
#include "game/frame/ViewBase.h"

// Base of the dialogs. The board is frozen, the music stopped and the coin effect hidden while a
// dialog is shown; all three come back when it has gone.
class PanelBase : public ViewBase {
  QF_COMPONENT_TYPE(PanelBase)
 public:
  // Freezes (true) or frees the board and hides or shows the coin effect; the board installs it.
  static inline qf::Hook<void(bool shown)> boardHold;

  bool _cache = false;
  PanelName _type = PanelName::None;
  PanelMgr::PanelShowStyle _showStyle = PanelMgr::PanelShowStyle::CenterScaleBigNomal;
  PanelMgr::PanelMaskSytle _maskStyle = PanelMgr::PanelMaskSytle::None;
  float _openDuration = 0.2f;
  std::vector<std::any> _panelArgs;
  std::vector<PanelMgr::PanelShowStyle> PanelStyles;
  std::mt19937 random;

  bool cache() const { return _cache; }
  PanelName type() const { return _type; }
  PanelMgr::PanelShowStyle PanelShowStyle() const { return _showStyle; }
  PanelMgr::PanelMaskSytle PanelMaskStyle() const { return _maskStyle; }
  float OpenDuration() const { return _openDuration; }
  const std::vector<std::any>& panelArgs() const { return _panelArgs; }

  // A dialog's fixed set-up, given to the constructor: its kind (whose name is also its skin's,
  // "Panel/" + the name), how it comes in and goes out, its mask, and whether the skin is stretched
  // over the canvas. The three set-up hooks apply it, so a dialog writes only its own InitData.
  struct Setup {
    PanelName type = PanelName::None;
    PanelMgr::PanelShowStyle show = PanelMgr::PanelShowStyle::Nomal;
    PanelMgr::PanelMaskSytle mask = PanelMgr::PanelMaskSytle::TranslucenceNone;
    float openDuration = 0.5f;
    bool fitCanvas = true;
    void (*beforeSkin)() = nullptr;  // e.g. registers the generated pictures the skin names
  };
  PanelBase() = default;
  explicit PanelBase(const Setup& setup) : setup_(setup) {}

  void OnInitFront() override;
  void OnInitSkinFront() override;
  // With a Setup: stores the arguments, runs Init, stretches the skin if asked, then InitData.
  virtual void OnInit(const std::vector<std::any>& panelArgs);
  // The dialog's own set-up, once its skin is there (a dialog with a Setup only).
  virtual void InitData() {}
  virtual void OnShowing();
  virtual void OnResetArgs(const std::vector<std::any>& panelArgs) { _panelArgs = panelArgs; }
  virtual void OnShowed() {}
  virtual void Close();
  virtual void Close(PanelName panel);
  virtual void CloseImmediate();
  virtual void OnHideFront() { _cache = false; }
  virtual void OnHideDone();

  // One of the seven show styles, each as likely, from a new time-seeded generator.
  PanelMgr::PanelShowStyle GetShowStyle();

 private:
  std::optional<Setup> setup_;
};
