#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ui/Widgets.h"
#include "game/frame/PanelBase.h"

// The rating dialog: one to five stars; four or five open the store page, fewer a feedback e-mail.
// Offered after a red packet paid by a video (Config::ShowFeedFack decides when).
class Panel_FeedFack : public PanelBase {
  QF_COMPONENT_TYPE(Panel_FeedFack)
 public:
  Panel_FeedFack();
  int32_t FeedfackNum = 3;
  int openFeedFackNum = 0;
  qf::Ref<qf::GameObject> m_StarParent;
  std::vector<qf::Ref<qf::Button>> Items;
  qf::Ref<qf::Button> m_Btn_Sure;

  void OnClick(qf::Transform* target) override;
  void Close() override;
  using PanelBase::Close;

  void InitData() override;
  void FindObj();
  void SetToggleValue(int count);
  void ShowFeedback();

  // "mailto:" + address + "?subject=" + the subject, every character outside the unreserved set
  // of URIs percent-encoded (UTF-8 bytes).
  static std::string MailtoUrl(const std::string& address, const std::string& subject);
  static std::string PercentEncode(const std::string& text);

 private:
  bool closing_ = false;
};
