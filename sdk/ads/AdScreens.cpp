#include "sdk/ads/AdScreens.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/platform/Platform.h"
#include "engine/ui/Canvas.h"
#include "engine/core/ColorUtility.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Widgets.h"
#include "engine/core/Service.h"

namespace qf::sdk::ads_screens {
namespace {

// The canvas size in its own units. OpenNative converts screen pixels with these numbers, so they
// have to agree with the game's canvas.
constexpr float kCanvasW = 1080, kCanvasH = 1920;

// With eight digits the alpha comes last: "#00000099" is black at 0x99 of 0xFF, 60% opaque.
Color Hex(std::string_view text) {
  Color c;
  ColorUtility::TryParseHtmlString(text, c);
  return c;
}

// Android colour text: "#RRGGBB" or "#AARRGGBB".
Color ArgbHex(const std::string& text) {
  // Moves the alpha pair from the front to the back, where Hex wants it: "#80FF0000" gives "#" +
  // "FF0000" + "80". A text of any other length passes through unchanged.
  if (text.size() == 9 && text[0] == '#') return Hex("#" + text.substr(3) + text.substr(1, 2));
  return Hex(text);
}

// Leaves the anchors and pivot as created. Code that changes them afterwards has to set the
// position again, because x and y count from the anchor.
GameObject* Node(GameObject* parent, const char* name, float x, float y, float w, float h) {
  GameObject* go = GameObject::Create(name, true);
  go->transform()->SetParent(parent->transform(), false);
  RectTransform* rt = go->rectTransform();
  rt->setAnchoredPosition({x, y});
  rt->setSizeDelta({w, h});
  return go;
}

// Does not take touches unless asked to, so decoration laid over a pressable image lets the press
// through to it.
Image* Fill(GameObject* go, const char* sprite, Color c, bool raycast = false) {
  auto* img = go->AddComponent<Image>();
  img->SetSpritePath(sprite);
  // Sliced sprites keep their corners at one size while the middle stretches; without it a wide
  // button would get distorted corners. The choice rests on the path prefix, so a new rounded
  // sprite needs one of these two.
  if (std::string_view(sprite).starts_with("Sprites/rounded") || std::string_view(sprite).starts_with("Sprites/button"))
    img->setType(Image::Type::Sliced);
  img->setColor(c);
  img->setRaycastTarget(raycast);
  return img;
}

// The text never takes touches, so a press on a caption reaches the image below it.
Text* Label(GameObject* parent, const char* name, float x, float y, float w, float h, const std::string& text,
            int size, Color c, bool bold = true, TextAnchor align = TextAnchor::MiddleCenter) {
  GameObject* go = Node(parent, name, x, y, w, h);
  auto* t = go->AddComponent<Text>();
  t->setText(text);
  t->setFontSize(size);
  t->setColor(c);
  t->setAlignment(align);
  t->setFontStyle(bold ? FontStyle::Bold : FontStyle::Normal);
  t->setRaycastTarget(false);
  return t;
}

// A button gets presses through a graphic that is a raycast target, so the same object also needs
// a Fill with raycast set to true.
void OnPress(GameObject* go, std::function<void()> fn) { go->AddComponent<Button>()->onClick.AddUnbound(std::move(fn)); }

// A canvas of its own, ordered above the game's layers; under `layer` (a layer object of the
// canvas) when there is one.
GameObject* Root(const char* name, int order, const char* layer = nullptr) {
  // Without a "Canvas" object the root stays unparented; with a canvas but no such layer it goes
  // directly under the canvas.
  GameObject* canvas = GameObject::Find("Canvas");
  GameObject* parent = canvas;
  if (canvas && layer)
    if (Transform* t = canvas->transform()->Find(layer)) parent = t->gameObject();
  GameObject* go = GameObject::Create(name, true);
  if (parent) go->transform()->SetParent(parent->transform(), false);
  go->rectTransform()->StretchToParent();
  auto* c = go->AddComponent<Canvas>();
  // A nested canvas sorts with its parent unless it overrides, and the order set next would then
  // have no effect.
  c->setOverrideSorting(true);
  c->setSortingOrder(order);
  // A nested canvas needs a raycaster of its own, or the buttons on it would get no presses.
  go->AddComponent<GraphicRaycaster>();
  go->transform()->SetAsLastSibling();
  return go;
}

// The numbered balls of the ad art wear the colours the game's balls wear for those numbers, so a
// player sees one palette everywhere.
constexpr const char* kBall4 = "#5EFF12";
constexpr const char* kBall8 = "#11A7FF";
constexpr const char* kBall16 = "#FB2B48";

// What a stand-in ad advertises, picked by unit: made-up games.
struct Creative {
  // The banner and native icons show the first byte of the title as their letter, so it must start
  // with an ASCII character.
  const char* title;
  const char* tagline;
  const char* color;
  // Used by the full-screen ad alone, for its call-to-action button and progress bar.
  const char* accent;
};
constexpr Creative kCreatives[] = {
    {"Harbor Tycoon", "Build the busiest port on the coast", "#1565C0", "#FFCA28"},
    {"Gem Cascade", "Match gems, relax, shine", "#6A1B9A", "#FFD54F"},
    {"Orchard Valley", "Grow, harvest and trade", "#2E7D32", "#FFB74D"},
    {"Word Lantern", "One word a day lights the way", "#BF360C", "#FFF176"},
};
// The hash makes the choice repeatable: one unit shows the same game each time it opens in a run.
// Banners and native ads add a suffix to the unit id, so the same unit may advertise another game
// there.
const Creative& CreativeFor(const std::string& unitId) {
  return kCreatives[std::hash<std::string>{}(unitId) % std::size(kCreatives)];
}

// What is on screen now. The references are tested before use, since an object may be gone while
// its entry remains.
struct Drawn {
  Ref<GameObject> full;
  Ref<Text> countdown;
  Ref<Image> progress;
  Ref<GameObject> close;
  // Divisor of the progress bar. It starts at 1 and OpenFullScreen keeps it above zero.
  double seconds = 1;
  Ref<GameObject> banner;
  std::string bannerUnit;
  // The key is only the view's address and does not keep the view alive. CloseNative should run
  // before the view is released, as a later view at the same address would match the old entry.
  std::map<const NativeAdView*, Ref<GameObject>> natives;
};
// Forgotten with the rest of the SDK's state (AdMediation::Reset calls Forget).
struct Screens : Service<Screens, ServiceReset::Keep> {
  Drawn drawn;
};
Drawn& D() { return Screens::Get().drawn; }

std::string CountdownText(double remaining, bool rewarded) {
  // Rounds up, so 3.2 shows 4 and the text reaches 0 only at the end. The small subtraction keeps
  // a value such as 3.0000001 from showing 4.
  const int s = static_cast<int>(std::ceil(remaining - 1e-6));
  return rewarded ? "Reward in " + std::to_string(s) + " s" : std::to_string(s) + " s";
}

}  // namespace

void OpenFullScreen(bool rewarded, const std::string& unitId, double seconds) {
  // Has to come before anything is stored, because it clears the references of the previous ad.
  // Opening twice therefore replaces the ad instead of stacking a second one.
  CloseFullScreen();
  Drawn& d = D();
  const Creative& cr = CreativeFor(unitId);
  GameObject* root = Root("AdOverlay", kFullScreenOrder, "Notice");
  Fill(root, "Sprites/white", Hex("#0E1726F5"), true);  // takes every touch below the ad
  d.full = root;
  // A zero or negative length becomes 1, so that UpdateCountdown never divides by zero.
  d.seconds = seconds > 0 ? seconds : 1;

  // The creative is the click area.
  GameObject* card = Node(root, "AdCreative", 0, 20, 920, 1360);
  Fill(card, "Sprites/rounded/48", Hex(cr.color), true);
  OnPress(card, [] { OnAdPressed(); });
  Fill(Node(card, "Glow", 0, 270, 760, 760), "Sprites/soft", Hex("#FFFFFF40"));
  struct Ball {
    float x, y, size;
    const char* color;
    const char* num;
  };
  for (const Ball& b : {Ball{-210, 210, 230, kBall8, "8"}, Ball{60, 360, 270, kBall16, "16"},
                        Ball{250, 150, 200, kBall4, "4"}}) {
    // The number's font size is 40% of the ball: 230 gives 92, 270 gives 108.
    GameObject* ball = Node(card, "Ball", b.x, b.y, b.size, b.size);
    Fill(ball, "Sprites/circle", Hex(b.color));
    Label(ball, "Num", 0, 0, b.size, b.size, b.num, static_cast<int>(b.size * 0.4f), Color::white());
  }
  // Five stars at x = -120, -60, 0, 60 and 120; at 52 wide they leave gaps of 8.
  for (int i = 0; i < 5; ++i) Fill(Node(card, "Star", -120.f + 60.f * i, -10, 52, 52), "Sprites/star", Hex("#FFD54F"));
  Label(card, "Title", 0, -130, 860, 100, cr.title, 66, Color::white());
  Label(card, "Tagline", 0, -250, 820, 70, cr.tagline, 36, Hex("#FFFFFFCC"), false);
  // Looks like a button but has none: its images take no touches, so the press lands on the card.
  GameObject* cta = Node(card, "Cta", 0, -470, 640, 150);
  Fill(cta, "Sprites/rounded/60", Hex(cr.accent));
  Label(cta, "Text", 0, 0, 640, 150, rewarded ? "PLAY FREE" : "INSTALL", 56, Hex("#212121"));

  GameObject* tag = Node(root, "AdTag", -440, 880, 110, 56);
  Fill(tag, "Sprites/rounded/16", Hex("#FFC107"));
  Label(tag, "Text", 0, 0, 110, 56, "Ad", 32, Hex("#212121"));

  GameObject* pill = Node(root, "Countdown", 200, 880, 380, 68);
  Fill(pill, "Sprites/rounded/34", Hex("#00000099"));
  d.countdown = Label(pill, "Text", 0, 0, 380, 68, CountdownText(seconds, rewarded), 32, Color::white());

  // Present and pressable from the start, though faint. Each press is passed on, and
  // OnClosePressed has to decide whether it counts.
  GameObject* close = Node(root, "Btn_AdClose", 460, 880, 92, 92);
  Fill(close, "Sprites/circle", Hex("#FFFFFF40"), true);
  Label(close, "Text", 0, 0, 92, 92, "×", 60, Color::white());
  OnPress(close, [] { OnClosePressed(); });
  d.close = close;

  GameObject* bar = Node(root, "Progress", 0, -730, 920, 18);
  Fill(bar, "Sprites/rounded/9", Hex("#FFFFFF33"));
  Image* fill = Fill(Node(bar, "Fill", 0, 0, 920, 18), "Sprites/white", Hex(cr.accent));
  // The fill amount has an effect only on a Filled image, so the type is set first; Fill leaves
  // this sprite at the default type.
  fill->setType(Image::Type::Filled);
  fill->setFillMethod(Image::FillMethod::Horizontal);
  fill->setFillAmount(0);
  d.progress = fill;
}

// The bar shows the share already elapsed: with 30 seconds in total and 12 remaining it stands at
// 1 - 12/30 = 0.6. Pass the same `rewarded` as at opening, since it selects the wording and is not
// stored.
void UpdateCountdown(double remaining, bool rewarded) {
  Drawn& d = D();
  if (d.countdown) d.countdown->setText(CountdownText(remaining, rewarded));
  if (d.progress) d.progress->setFillAmount(static_cast<float>(1 - remaining / d.seconds));
}

void CountdownEnded(bool rewarded) {
  Drawn& d = D();
  if (d.countdown) d.countdown->setText(rewarded ? "Reward granted" : "Tap × to close");
  // Set outright, because the last update may have stopped a little short of full.
  if (d.progress) d.progress->setFillAmount(1);
  if (d.close)
    if (auto* img = d.close->GetComponent<Image>()) img->setColor(Hex("#FFFFFF"));
  // The cross turns dark because the disc behind it has just become solid white. It is found by
  // the name OpenFullScreen gave it, so the two names must stay equal.
  if (d.close)
    if (auto* t = d.close->transform()->Find("Text")) t->gameObject()->GetComponent<Text>()->setColor(Hex("#212121"));
}

// Harmless when no ad is open. Destroying the root takes its children along, and clearing the
// references at once stops later countdown calls from touching them.
void CloseFullScreen() {
  Drawn& d = D();
  if (d.full) GameObject::Destroy(d.full.get());
  d.full = nullptr;
  d.countdown = nullptr;
  d.progress = nullptr;
  d.close = nullptr;
}

void OpenBanner(const std::string& unitId, bool bottom) {
  Drawn& d = D();
  // There is one banner at a time: a new one replaces the old, even for another unit.
  if (d.banner) GameObject::Destroy(d.banner.get());
  const Creative& cr = CreativeFor(unitId + "banner");
  GameObject* root = Root("AdBanner", kBannerOrder);
  RectTransform* rt = root->rectTransform();
  // Anchors the strip across the full width at one screen edge. With the pivot on that same edge,
  // its 150 units of height extend into the screen, and the zero width delta means exactly as wide
  // as the parent.
  rt->setAnchorMin({0, bottom ? 0.f : 1.f});
  rt->setAnchorMax({1, bottom ? 0.f : 1.f});
  rt->setPivot({0.5f, bottom ? 0.f : 1.f});
  rt->setAnchoredPosition({0, 0});
  rt->setSizeDelta({0, 150});
  Fill(root, "Sprites/white", Hex("#FAFAFA"), true);
  // The handler keeps its own copy, since a press can come long after the caller's string is gone.
  const std::string unit = unitId;
  OnPress(root, [unit] { OnBannerPressed(unit); });
  Fill(Node(root, "Line", 0, 74, kCanvasW, 3), "Sprites/white", Hex("#00000022"));
  GameObject* icon = Node(root, "Icon", -440, 0, 112, 112);
  Fill(icon, "Sprites/rounded/28", Hex(cr.color));
  Label(icon, "Letter", 0, 0, 112, 112, std::string(1, cr.title[0]), 60, Color::white());
  GameObject* tag = Node(root, "AdTag", -340, 40, 56, 34);
  Fill(tag, "Sprites/rounded/8", Hex("#FFC107"));
  Label(tag, "Text", 0, 0, 56, 34, "Ad", 22, Hex("#212121"));
  Label(root, "Title", -20, 20, 560, 56, cr.title, 36, Hex("#212121"), true, TextAnchor::MiddleLeft);
  Label(root, "Tagline", -20, -30, 560, 44, cr.tagline, 26, Hex("#616161"), false, TextAnchor::MiddleLeft);
  GameObject* cta = Node(root, "Cta", 410, 0, 200, 90);
  Fill(cta, "Sprites/rounded/45", Hex("#1E88E5"));
  Label(cta, "Text", 0, 0, 200, 90, "OPEN", 34, Color::white());
  d.banner = root;
  d.bannerUnit = unitId;
}

// The unit id stays stored after its banner object is gone, so the object is tested first.
bool BannerOn(const std::string& unitId) {
  Drawn& d = D();
  return d.banner && (unitId.empty() || d.bannerUnit == unitId);
}

// `view` must not be null: its layout is read here. Changes made to the layout later do not show
// until the ad is opened again.
void OpenNative(const std::string& unitId, const std::shared_ptr<NativeAdView>& view) {
  Drawn& d = D();
  // Replaces the ad drawn for this same view; ads of other views stay.
  CloseNative(view);
  const NativeLayout& l = view->layout();
  // At least 1, so the scale below cannot divide by zero.
  const int sw = std::max(1, platform::ScreenWidth()), sh = std::max(1, platform::ScreenHeight());
  // On a screen 540 pixels wide this is 2, so a container of 500 pixels becomes 1000 units.
  const float s = kCanvasW / static_cast<float>(sw);  // canvas units per pixel
  // Capping the size at the canvas also keeps the upper bounds of the position clamps below from
  // going negative, which std::clamp requires.
  const float w = std::clamp(l.container.width * s, 1.f, kCanvasW);
  const float h = std::clamp(l.container.height * s, 1.f, kCanvasH);
  // The layout counts y from the top of the screen; keep the ad wholly on it.
  const float left = std::clamp(l.container.x * s, 0.f, kCanvasW - w);
  // A box 600 high that asks for 1500 from the top is moved up to 1920 - 600 = 1320.
  const float top = std::clamp(l.container.y * s, 0.f, kCanvasH - h);
  (void)sh;
  GameObject* root = Root("AdNative", kNativeOrder);
  GameObject* box = Node(root, "Container", 0, 0, w, h);
  RectTransform* rt = box->rectTransform();
  // With anchor and pivot at the top left, the position is that of the box's top-left corner. UI y
  // grows upwards, hence the minus sign on `top`.
  rt->setAnchorMin({0, 1});
  rt->setAnchorMax({0, 1});
  rt->setPivot({0, 1});
  rt->setAnchoredPosition({left, -top});
  Fill(box, "Sprites/rounded/24", ArgbHex(l.container.background), true);
  const std::string unit = unitId;
  OnPress(box, [unit] { OnNativePressed(unit); });
  // The elements are laid out for a 900 x 600 pixel box; scaled into the container.
  const float k = std::min(w / 900.f, h / 600.f);
  const Creative& cr = CreativeFor(unitId + "native");
  // Places an element by its top-left corner inside the container, scaled by k. In a 450 x 600
  // container k is min(0.5, 1) = 0.5, so an element at (30, 40) lands at (15, -20). Using the
  // smaller ratio keeps the proportions.
  auto place = [&](const char* name, const NativeElement& e, const char* sprite, Color bg) {
    GameObject* go = Node(box, name, 0, 0, e.width * k, e.height * k);
    RectTransform* r = go->rectTransform();
    r->setAnchorMin({0, 1});
    r->setAnchorMax({0, 1});
    r->setPivot({0, 1});
    r->setAnchoredPosition({e.x * k, -e.y * k});
    Fill(go, sprite, bg);
    return go;
  };
  place("AdLogo", l.adLogo, "Sprites/rounded/10", Hex("#FFC107"));
  GameObject* icon = place("AppIcon", l.appIcon, "Sprites/rounded/24", Hex(cr.color));
  Label(icon, "Letter", 0, 0, l.appIcon.width * k, l.appIcon.height * k, std::string(1, cr.title[0]),
        static_cast<int>(l.appIcon.height * k * 0.5f), Color::white());
  GameObject* main = place("MainImage", l.mainImage, "Sprites/rounded/24", Hex(cr.color));
  const float mw = l.mainImage.width * k, mh = l.mainImage.height * k;
  Fill(Node(main, "Glow", 0, 0, mw * 0.8f, mh * 0.9f), "Sprites/soft", Hex("#FFFFFF55"));
  struct Dot {
    float x, size;
    const char* color;
    const char* num;
  };
  // x is a share of the image's width, but the size is a share of its height, so the balls stay
  // round. In an 800 x 400 image the "16" is 0.7 * 400 = 280 across, at x = 16.
  for (const Dot& b : {Dot{-0.25f, 0.55f, kBall8, "8"}, Dot{0.02f, 0.7f, kBall16, "16"},
                       Dot{0.27f, 0.5f, kBall4, "4"}}) {
    const float size = mh * b.size;
    GameObject* ball = Node(main, "Ball", mw * b.x, 0, size, size);
    Fill(ball, "Sprites/circle", Hex(b.color));
    Label(ball, "Num", 0, 0, size, size, b.num, static_cast<int>(size * 0.4f), Color::white());
  }
  // A text size of 20 at k = 1 gives a font size of 44; tiny containers stop at 8.
  auto text = [&](GameObject* go, const NativeElement& e, const std::string& t, float widthShare = 1) {
    return Label(go, "Text", 0, 0, e.width * k * widthShare, e.height * k, t,
                 std::max(8, static_cast<int>(e.textSize * k * 2.2f)), ArgbHex(e.textColor));
  };
  // A second, transparent box over the logo, which holds just the lettering.
  text(place("AdLogoText", l.adLogo, "Sprites/white", Color::clear()), l.adLogo, "Ad");
  // The app's name on one line with a margin, as an ad's renderer shows it: smaller where the box
  // is narrow.
  Text* title = text(place("Title", l.title, "Sprites/white", ArgbHex(l.title.background)), l.title, cr.title, 0.9f);
  title->setHorizontalOverflow(HorizontalWrapMode::Overflow);
  title->setResizeTextForBestFit(true);
  // Best fit can therefore only shrink the title, never enlarge it. The floor of 8 in `text` keeps
  // this maximum from falling below the minimum set next.
  title->resizeTextMaxSize = title->fontSize();
  title->resizeTextMinSize = 8;
  text(place("Description", l.description, "Sprites/white", ArgbHex(l.description.background)), l.description,
       cr.tagline);
  text(place("CallToAction", l.callToAction, "Sprites/rounded/24", ArgbHex(l.callToAction.background)),
       l.callToAction, "INSTALL");
  d.natives[view.get()] = root;
}

// Returns whether an entry existed, even if its object was already gone. The view is used as a key
// and not read.
bool CloseNative(const std::shared_ptr<NativeAdView>& view) {
  Drawn& d = D();
  auto it = d.natives.find(view.get());
  if (it == d.natives.end()) return false;
  if (it->second) GameObject::Destroy(it->second.get());
  d.natives.erase(it);
  return true;
}

bool NativeOn() {
  for (auto& [v, go] : D().natives)
    if (go) return true;
  return false;
}

// Drops the references without destroying anything, so an ad that is still alive would stay on
// screen with nothing left to close it.
void Forget() {
  Drawn& d = D();
  d = Drawn{};
}

}  // namespace qf::sdk::ads_screens
