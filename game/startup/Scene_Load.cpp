/*
 * Shows the loading screen and leads on to the main scene. InitData finds the skin's widgets,
 * starts the bar's coroutine, reports the start and puts a logo, painted pixel by pixel in code,
 * on the icon. The end of the bar and the play button both lead to StartGame, which stamps the
 * login time and switches scenes. m_Value holds the bar's progress between the steps of the
 * coroutine.
 */
#include "game/startup/Scene_Load.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/Platform.h"
#include "engine/resources/Assets.h"
#include "engine/store/Prefs.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Widgets.h"
#include "game/analytics/AfStatisticUtil.h"
#include "game/analytics/AndroidSend.h"
#include "game/analytics/StatisticConstant.h"
#include "game/analytics/StatisticUtil.h"
#include "game/data/DataManager.h"
#include "game/frame/ComponentEx.h"
#include "game/frame/Constant.h"
#include "game/frame/ResourceMgr.h"
#include "game/frame/SceneMgr.h"
#include "game/gameplay/Config.h"

QF_REGISTER_COMPONENT(Scene_Load)

namespace {
// The logo, drawn at load time: a violet badge with a fern quill and two merge balls.

void Blend(uint8_t* p, qf::Color c, float cover) {
  // Source-over blending on colours that are not premultiplied. White at 0.6 over an opaque
  // channel of 0.30 gives 0.6 + 0.30 * 0.4 = 0.72, and the alpha stays 1.
  float a = std::clamp(c.a * cover, 0.f, 1.f);
  // Leaving here also keeps oa above zero, and oa is the divisor below.
  if (a <= 0) return;
  float da = p[3] / 255.f;
  float oa = a + da * (1 - a);
  auto mix = [&](int i, float v) {
    float d = p[i] / 255.f;
    p[i] = static_cast<uint8_t>(std::lround(std::clamp((v * a + d * da * (1 - a)) / oa, 0.f, 1.f) * 255.f));
  };
  mix(0, c.r);
  mix(1, c.g);
  mix(2, c.b);
  p[3] = static_cast<uint8_t>(std::lround(oa * 255.f));
}

// A quadratic curve from a to c, pulled towards b. The weights add up to 1: at t = 0.5 they are
// 0.25, 0.5 and 0.25, which puts the middle of the logo's stem at (180, 182.5).
qf::Vector2 Bezier(qf::Vector2 a, qf::Vector2 b, qf::Vector2 c, float t) {
  float u = 1 - t;
  return a * (u * u) + b * (2 * u * t) + c * (t * t);
}

// Each pixel is sampled at four points. Every sample is painted back to front into its own small
// buffer, and the four are then averaged, which smooths the edges.
qf::Resources::Generated DrawLogo() {
  constexpr int n = 384;
  constexpr int ss = 2;  // samples per pixel side
  auto tex = std::make_shared<qf::Texture2D>(n, n);
  const qf::Vector2 c0{192, 192};
  const qf::Vector2 s0{150, 320}, s1{150, 170}, s2{270, 70};  // the stem, y down
  struct Leaf {
    qf::Vector2 c, u;
    float len, wid;
  };
  std::vector<Leaf> leaves;
  for (int i = 0; i < 12; ++i) {
    // t runs from 0.12 to 0.89, so the tangent probe at t + 0.01 still lies on the curve.
    float t = 0.12f + i * 0.07f;
    qf::Vector2 p = Bezier(s0, s1, s2, t);
    qf::Vector2 d = (Bezier(s0, s1, s2, t + 0.01f) - p).normalized();
    float side = i % 2 ? 1.f : -1.f;
    // The stem's direction turned a quarter, to the left or right by turns; adding 0.9 of the
    // direction itself leans the leaf towards the tip.
    qf::Vector2 nrm{-d.y * side, d.x * side};
    qf::Vector2 u = (nrm + d * 0.9f).normalized();
    float len = 62 - i * 3.6f;
    // len is half the leaf's length, falling from 62 to 22.4. With the centre 0.85 of it away from
    // the stem, the leaf's base reaches slightly past the stem and leaves no gap.
    leaves.push_back({p + u * (len * 0.85f), u, len, len * 0.36f});
  }
  std::vector<qf::Vector2> stem;
  // The 49 points lie at most about 6.5 pixels apart, so discs of radius 4.5 around them join into
  // one line.
  for (int i = 0; i <= 48; ++i) stem.push_back(Bezier(s0, s1, s2, i / 48.f));

  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      float acc[4] = {0, 0, 0, 0};  // premultiplied sum over the samples
      for (int sy = 0; sy < ss; ++sy)
        for (int sx = 0; sx < ss; ++sx) {
          qf::Vector2 q{x + (sx + 0.5f) / ss, y + (sy + 0.5f) / ss};
          uint8_t px[4] = {0, 0, 0, 0};
          float r = qf::Vector2::Distance(q, c0);
          float k = q.y / n;
          if (r < 180) Blend(px, {0.49f - 0.2f * k, 0.30f - 0.14f * k, 1.f - 0.37f * k, 1}, 1);
          else if (r < 190) Blend(px, {0.80f, 0.72f, 1.f, 1}, 1);
          // The details are painted just inside the badge's disc, so nothing spills over the rim.
          // Later shapes cover earlier ones: leaves, stem, balls, then their highlights.
          if (r < 180) {
            for (auto& l : leaves) {
              qf::Vector2 d = q - l.c;
              // The sample in the leaf's own axes: a runs along it from -1 at the base to 1 at the
              // tip, b across it. Inside the ellipse a also shades the leaf, its red going from
              // 0.25 to 0.75.
              float a = (d.x * l.u.x + d.y * l.u.y) / l.len, b = (-d.x * l.u.y + d.y * l.u.x) / l.wid;
              if (a * a + b * b < 1) Blend(px, {0.50f + 0.25f * a, 0.88f + 0.06f * a, 0.42f, 1}, 1);
            }
            float best = 1e9f;
            for (auto& p : stem) best = std::min(best, qf::Vector2::Distance(q, p));
            if (best < 4.5f) Blend(px, {0.95f, 0.97f, 0.88f, 1}, 1);
            if (qf::Vector2::Distance(q, {302, 222}) < 34) Blend(px, {0.31f, 0.76f, 0.97f, 1}, 1);
            if (qf::Vector2::Distance(q, {255, 282}) < 46) Blend(px, {1.f, 0.72f, 0.30f, 1}, 1);
            if (qf::Vector2::Distance(q, {240, 264}) < 12) Blend(px, {1, 1, 1, 0.6f}, 1);
            if (qf::Vector2::Distance(q, {292, 210}) < 8) Blend(px, {1, 1, 1, 0.6f}, 1);
          }
          float a = px[3] / 255.f;
          // Colours are weighted by alpha so that empty samples do not darken the edge. With two
          // of four samples opaque at red 0.80, the sum 1.6 over 2 gives back 0.80, and the alpha
          // becomes 0.5.
          for (int i = 0; i < 3; ++i) acc[i] += px[i] / 255.f * a;
          acc[3] += a;
        }
      uint8_t* out = tex->at(x, y);
      float alpha = acc[3] / (ss * ss);
      for (int i = 0; i < 3; ++i)
        out[i] = static_cast<uint8_t>(std::lround(acc[3] > 0 ? std::clamp(acc[i] / acc[3], 0.f, 1.f) * 255.f : 0.f));
      out[3] = static_cast<uint8_t>(std::lround(alpha * 255.f));
    }
  return {tex, {}};
}

void RegisterLogo() {
  // The static's initialiser runs on the first call, so reopening the scene does not register the
  // generator again.
  static const bool once = [] {
    qf::Resources::RegisterGenerator("Quillfern", [](std::string_view) { return DrawLogo(); });
    return true;
  }();
  (void)once;
}
}  // namespace

void Scene_Load::OnInitFront() {
  SceneBase::OnInitFront();
  _type = SceneType::Scene_Load;
}

void Scene_Load::OnInitSkinFront() {
  SceneBase::OnInitSkinFront();
  mainSkinPath = "Scene/Scene_Load";
}

void Scene_Load::OnInit(const std::vector<std::any>& sceneArgs) {
  _sceneArgs = sceneArgs;
  Init();
  InitData();
}

void Scene_Load::OnHiding() { SceneBase::OnHiding(); }

void Scene_Load::InitData() {
  // The widgets must be found first: ChangeValue takes a missing slider for a broken skin and
  // skips the bar, and SetLoge does nothing without the icon.
  FindObj();
  StartCoroutine(ChangeValue());
  StatisticUtil::sendEvent(StatisticConstant::START);
  AndroidSend::send("user_login");
  AndroidSend::sendWithUserId("Start");
  // Vibration is on when nothing is stored; a stored value other than 1 turns it off.
  if (Config* config = Config::Instance()) config->isVIbrate = qf::Prefs::GetInt("Shock", 1) == 1;
  SetLoge();
}

void Scene_Load::FindObj() {
  m_LoadSliderl = ComponentEx::SeachTrs<qf::Slider>(skinTrs(), "LoadSlider");
  m_Icon = ComponentEx::SeachTrs<qf::Image>(skinTrs(), "Icon");
}

void Scene_Load::SetLoge() {
  if (!m_Icon) return;
  // The generator has to be known before the load below asks for the sprite by the same name.
  RegisterLogo();
  if (auto sprite = ResourceMgr::GetInstance()->Load<qf::Sprite>("Quillfern", false)) m_Icon->setSprite(sprite);
}

qf::Routine Scene_Load::ChangeValue() {
  // Without its bar (a broken skin) the scene goes straight on to the game.
  float max = m_LoadSliderl ? m_LoadSliderl->maxValue() : 0.f;
  // A missing slider gives a maximum of 0, so this branch is not entered with a null slider while
  // m_Value starts at 0. Each step starts a fresh coroutine and ends itself; a maximum of 100
  // takes 100 steps, at least one second of waiting.
  if (m_Value < max) {
    m_Value += 1;
    m_LoadSliderl->setValue(m_Value);
    co_await qf::WaitForSeconds(0.01);
    StartCoroutine(ChangeValue());
    co_return;
  }
  Config* config = Config::Instance();
  if (config && config->m_First()) {
    AfStatisticUtil::sendEvent("first_open_app");
    StatisticUtil::sendEvent(StatisticConstant::OPEN_APP_FIRST);
    AndroidSend::send("user_reg");
    AndroidSend::sendWithUserId("open_app_first");
  }
  StartGame();
}

void Scene_Load::StartGame() {
  DataManager::setLoginTime();
  SceneMgr::GetInstance()->SwitchingScene(SceneType::Scene_Main);
}

// m_Value is not reset, so the bar goes on from where it stood; a full bar leads straight to
// StartGame.
void Scene_Load::RetryNetwork() { StartCoroutine(ChangeValue()); }

void Scene_Load::OnClick(qf::Transform* target) {
  if (!target) return;
  // Buttons are told apart by their object names in the skin, so renaming one there disconnects
  // it. Other names are ignored.
  const std::string& name = target->gameObject()->name();
  if (name == "Btn_Play") {
    StartGame();
  } else if (name == "Btn_Policy") {
    qf::platform::OpenURL(Constant::URL_PRIVACY());
  } else if (name == "Btn_Servic") {
    qf::platform::OpenURL(Constant::URL_USER_AGREEMENT());
  }
}
