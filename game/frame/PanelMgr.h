#pragma once
#include <any>
#include <functional>
#include <map>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/Service.h"
#include "game/frame/PanelName.h"

class PanelBase;

// Opens the dialogs (panels) over the main scene, one at a time: a request made while a dialog is
// open waits in a queue and is served when that dialog has been destroyed. Each dialog comes in
// behind a full-screen mask in the Panel layer and is animated in and out by its show style.
// Released at every engine reset: a fresh scene has none of the old dialogs or requests.
class PanelMgr : public qf::Service<PanelMgr> {
  friend class qf::Service<PanelMgr>;

 public:
  enum class PanelShowStyle {
    Nomal = 0,
    CenterScaleBigNomal = 1,
    UpToSlide = 2,
    DownToSlide = 3,
    LeftToSlide = 4,
    RightToSlide = 5,
    SomeplaceToSlide = 6,
  };
  enum class PanelMaskSytle {
    None = 0,
    OpacityNone = 1,
    Opacity = 2,
    TranslucenceNone = 3,
    Translucence = 4,
    LucencyNone = 5,
    Lucency = 6,
  };
  // Mask opacity of a style, and whether a tap on the mask closes the dialog.
  static float MaskAlpha(PanelMaskSytle style);
  static bool MaskCloses(PanelMaskSytle style);

  struct CacheClass {
    PanelName panelName = PanelName::None;
    std::vector<std::any> objectValue;
  };

  std::function<void()> ActionShow;
  std::function<void()> ActionHide;
  std::map<PanelName, qf::Ref<PanelBase>> panels;
  std::vector<CacheClass> cachePanel;
  std::vector<qf::Ref<PanelBase>> panelsDethList;
  qf::Ref<PanelBase> current;

  void ShowPanel(PanelName panelName, const std::vector<std::any>& panelArgs = {});
  void HidePanel(PanelName type);
  void DestroyPanel(PanelName type);
  void ChangePanelDeth(PanelBase* panel);
  void CloseAllPanel();

  // Whether a live dialog is registered under that kind (open or closing).
  bool IsRegistered(PanelName type) const;

 private:
  PanelMgr() = default;
  void PruneDead();
  bool IsInDrawingList(const PanelBase* panel) const;
  void ServeQueue();
  void MakeMask(PanelBase* panel);
  void StartShowTween(PanelBase* panel, bool in);
};
