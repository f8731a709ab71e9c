#!/usr/bin/env python3
"""Writes the object templates of the main game screen:

  assets/Resources/Scene/Scene_Main.json      the game screen (board, slot, target, bars, buttons)
  assets/Resources/Prefabs/FlyNumber.json     the amount that flies into the money label
  assets/Resources/Prefabs/RedEnvelope.json   the floating red envelope

Objects are laid out in canvas units (1080 x 1920, origin bottom left, y up): each node names its
centre and size on the canvas and the script turns that into anchored positions below its parent.
Run it from anywhere; it rewrites the three files.
"""
import json
import os

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
RES = os.path.join(ROOT, "assets", "Resources")
W, H = 1080, 1920

# Palette: a bright sky, a deep board so the coloured balls stand out, warm gold trim.
SKY = "#5EC4F6"
BOARD = "#163A6BF0"
TRIM = "#FFCA28"
INK = "#1A2B4C"
SOFT_INK = "#5C6B8A"
WHITE = "#FFFFFF"


class Node:
    def __init__(self, name, cx=None, cy=None, w=100, h=100, comps=None, children=None, active=True, tag=None,
                 anchor=(0.5, 0.5), pivot=(0.5, 0.5), scale=None, stretch=False):
        self.name, self.cx, self.cy, self.w, self.h = name, cx, cy, w, h
        self.comps = comps or []
        self.children = children or []
        self.active, self.tag = active, tag
        self.anchor, self.pivot, self.scale, self.stretch = anchor, pivot, scale, stretch

    def to_json(self, parent_rect):
        """parent_rect: (x0, y0, w, h) of the parent on the canvas."""
        px, py, pw, ph = parent_rect
        if self.stretch:
            rect = (px, py, pw, ph)
            rt = {"anchorMin": [0, 0], "anchorMax": [1, 1], "pivot": [0.5, 0.5], "anchoredPosition": [0, 0],
                  "sizeDelta": [0, 0]}
        else:
            cx = px + pw / 2 if self.cx is None else self.cx
            cy = py + ph / 2 if self.cy is None else self.cy
            rect = (cx - self.w / 2, cy - self.h / 2, self.w, self.h)
            ref_x = px + self.anchor[0] * pw
            ref_y = py + self.anchor[1] * ph
            pivot_x = rect[0] + self.pivot[0] * self.w
            pivot_y = rect[1] + self.pivot[1] * self.h
            rt = {"anchorMin": list(self.anchor), "anchorMax": list(self.anchor), "pivot": list(self.pivot),
                  "anchoredPosition": [round(pivot_x - ref_x, 2), round(pivot_y - ref_y, 2)],
                  "sizeDelta": [self.w, self.h]}
        out = {"name": self.name, "rect": True, "active": self.active}
        if self.tag:
            out["tag"] = self.tag
        out["rectTransform"] = rt
        if self.scale is not None:
            out["transform"] = {"localScale": list(self.scale)}
        if self.comps:
            out["components"] = self.comps
        if self.children:
            out["children"] = [c.to_json(rect) for c in self.children]
        return out


def img(sprite="Sprites/white", color=WHITE, raycast=False, sliced=False, **extra):
    c = {"type": "Image", "sprite": sprite, "color": color, "raycastTarget": raycast}
    if sliced:
        c["imageType"] = "Sliced"
    c.update(extra)
    return c


def txt(text, size, color=WHITE, align="MiddleCenter", bold=True, raycast=False, **extra):
    c = {"type": "Text", "text": text, "fontSize": size, "color": color, "alignment": align,
         "fontStyle": "Bold" if bold else "Normal", "raycastTarget": raycast, "horizontalOverflow": "Overflow",
         "verticalOverflow": "Overflow"}
    c.update(extra)
    return c


def outline(color="#00000066", d=2):
    return {"type": "Outline", "effectColor": color, "effectDistance": [d, -d]}


def shadow(color="#00000055", d=4):
    return {"type": "Shadow", "effectColor": color, "effectDistance": [0, -d]}


def box(w, h):
    # A static wall: a box collider the size of the object's rect, without a body.
    return [{"type": "BoxCollider2D", "size": [w, h]}]


def label(name, cx, cy, w, h, text, size, color=WHITE, **kw):
    comps = [txt(text, size, color, **{k: v for k, v in kw.items() if k not in ("fx",)})]
    comps += kw.get("fx", [])
    return Node(name, cx, cy, w, h, comps)


def icon_button(name, cx, cy, size, color, icon):
    # The icon is a sprite drawn in code (game/ui/IconArt.cpp), white, tinted by nothing.
    return Node(name, cx, cy, size, size, [img("Sprites/button", color, raycast=True, sliced=True)], [
        Node("Icon", cx, cy + 3, size * 0.62, size * 0.62, [img(icon, WHITE, preserveAspect=True),
                                                            shadow("#00000040", 3)]),
    ])


def card(name, cx, cy, w, h, title, value_name, extra=None):
    kids = [
        label("Title", cx, cy + 36, w, 34, title, 26, SOFT_INK),
        label(value_name, cx, cy - 14, w - 20, 64, "0", 54, INK),
    ]
    return Node(name, cx, cy, w, h, [img("Sprites/rounded/30", "#FFFFFFF2", sliced=True), shadow("#0B254533", 5)],
                kids + (extra or []))


def special_button(name, cx, cy, color, face, caption):
    # 150 high: the bottom bar keeps its buttons between the banner (the lowest 150) and the board.
    size, high = 184, 150
    corner_x, corner_y = cx + 70, cy + 50
    return Node(name, cx, cy, size, high, [img("Sprites/button", color, raycast=True, sliced=True)], [
        Node("Glow", cx, cy + 16, 120, 120, [img("Sprites/soft", "#FFFFFF55")]),
        Node("Ball", cx, cy + 16, 96, 96, [img(face, WHITE, preserveAspect=True)]),
        label("Label", cx, cy - 54, size, 34, caption, 26, WHITE, fx=[shadow("#00000050", 2)]),
        Node("NumBadge", corner_x, corner_y, 60, 60, [img("Sprites/circle", "#E53935"), shadow("#00000040", 3)]),
        label("Num", corner_x, corner_y, 60, 60, "3", 34, WHITE),
        Node("Video", corner_x - 8, corner_y, 108, 66, [img("Sprites/rounded/30", "#2EBD59", sliced=True),
                                                        shadow("#00000040", 3)], [
            label("Play", corner_x - 8, corner_y, 108, 66, "▶ AD", 28, WHITE),
        ], active=False),
    ])


def scene_main():
    # Vertical plan: top bar 1610..1920, centre (the board) 310..1610, bottom bar 0..310.
    center_h = 1300
    bottom_h = H // 2 - center_h // 2  # what the scene sizes the bottom bar to at set-up
    banner_h = 150  # the ad banner's height at the bottom: controls stay above it
    floor_top, death_y, inner_l, inner_r = 340, 1510, 90, 990
    slot_y = 1490  # the waiting ball hangs 100 below the slot's centre, under the death line
    # What a tap on the slot takes: the board's width from a little under the hanging ball up to the
    # death line, so the broadcast line and the target above the board keep their own taps.
    hit_bottom, hit_top = 1290, death_y - 5
    board_cx, board_cy = (inner_l + inner_r) / 2, (floor_top + death_y + 10) / 2

    # A red glow under the dashes, clear until the warning fades it in.
    dashes = [Node("Glow", 540, death_y, inner_r - inner_l - 10, 34, [img("Sprites/rounded/17", "#FF174400", sliced=True)])]
    n = 22
    step = (inner_r - inner_l - 20) / n
    for i in range(n):
        x = inner_l + 10 + step * (i + 0.5)
        dashes.append(Node("Dash%d" % i, x, death_y, step * 0.55, 6, [img("Sprites/rounded/3", "#FF5A5ACC", sliced=True)]))

    bg = Node("BG", stretch=True, comps=[img("Sprites/white", SKY, raycast=True)], children=[
        Node("Shine", 540, 1500, W, 840, [img("Sprites/fade", "#FFFFFF80")]),
        Node("Cloud1", 130, 1540, 300, 300, [img("Sprites/soft", "#FFFFFF40")]),
        Node("Cloud2", 960, 1380, 360, 360, [img("Sprites/soft", "#FFFFFF33")]),
        Node("Cloud3", 200, 420, 420, 420, [img("Sprites/soft", "#FFFFFF26")]),
        Node("Cloud4", 930, 200, 380, 380, [img("Sprites/soft", "#FFFFFF26")]),
    ])

    board_h = 1560 - 314
    center = Node("Center", 540, 310 + center_h / 2, W, center_h, children=[
        Node("BoardBack", 540, 314 + board_h / 2, 952, board_h, [img("Sprites/rounded/44", BOARD, sliced=True),
                                                                 shadow("#0B254566", 8)]),
        Node("BoardShine", 540, 1400, 900, 300, [img("Sprites/fade", "#FFFFFF14")]),
        Node("BoardFloorGlow", 540, 420, 900, 200, [img("Sprites/soft", "#4FC3F722")]),
        Node("WallLeftArt", 77, 314 + board_h / 2, 26, board_h, [img("Sprites/rounded/13", TRIM, sliced=True)]),
        Node("WallRightArt", 1003, 314 + board_h / 2, 26, board_h, [img("Sprites/rounded/13", TRIM, sliced=True)]),
        Node("FloorArt", 540, 327, 952, 26, [img("Sprites/rounded/13", TRIM, sliced=True)]),
        # Pulses red while the pile comes within one ball of the line (a look only).
        Node("DeathLine", 540, death_y, inner_r - inner_l, 20, [{"type": "DeathLineWarning"}], children=dashes),
        Node("Walls", 540, 960, W, 1920, children=[
            Node("WallLeft", inner_l - 100, 950, 200, 1620, box(200, 1620), tag="Border"),
            Node("WallRight", inner_r + 100, 950, 200, 1620, box(200, 1620), tag="Border"),
            Node("Floor", 540, floor_top - 100, 1300, 200, box(1300, 200), tag="Border"),
            Node("Death", 540, death_y, inner_r - inner_l, 20, box(inner_r - inner_l, 20), tag="Death"),
        ]),
        Node("SphereParent", board_cx, board_cy, inner_r - inner_l, death_y + 10 - floor_top),
        Node("Btn_DragArea", 540, slot_y, inner_r - inner_l, 360, children=[
            Node("HitArea", 540, (hit_bottom + hit_top) / 2, inner_r - inner_l, hit_top - hit_bottom,
                 [img("Sprites/white", "#FFFFFF00", raycast=True)]),
        ]),
        Node("Finger", 540, 1240, 130, 130, [img("icon_finger", WHITE, preserveAspect=True),
                                            shadow("#0B254566", 4)]),
        Node("AllBatter", 540, 1180, 420, 90, [img("Sprites/rounded/45", "#FF7043E6", sliced=True)], [
            label("Text", 540, 1180, 420, 90, "COMBO", 48, WHITE, fx=[outline("#8A2A0088", 2)]),
        ], active=False),
    ])

    # The top row keeps clear of a phone's status bar and notch (76 units, about 29 dp at 420 dpi).
    top_y, row_y = 1796, 1664
    target_cx = 540
    top = Node("Top", 540, 1610 + 155, W, 310, children=[
        # Settings left, restart right, the level bar between them: balanced whether or not the
        # cash-out button (at the bottom right) shows.
        icon_button("Btn_Setting", 84, top_y, 96, "#FFA726", "icon_settings"),
        icon_button("Btn_Retry", 996, top_y, 96, "#26A69A", "icon_restart"),
        Node("LevelBar", 540, top_y, 460, 76, children=[
            Node("LevelBack", 540, top_y, 420, 48, [img("Sprites/rounded/24", "#0B254559", sliced=True)]),
            Node("LevelSlider", 540, top_y, 300, 28, [{"type": "Slider", "interactable": False, "minValue": 0,
                                                        "maxValue": 50, "wholeNumbers": False, "value": 0,
                                                        "fillRect": "@Fill", "transition": "None"}], [
                Node("Background", 540, top_y, 300, 28, [img("Sprites/rounded/14", "#0B2545A0", sliced=True)]),
                Node("Fill Area", 540, top_y, 300, 28, children=[
                    # The slider sets the fill's anchors; its size follows them.
                    Node("Fill", stretch=True, comps=[img("Sprites/rounded/14", "#7CE34A", sliced=True)]),
                ]),
            ]),
            Node("LevelLeftBadge", 338, top_y, 80, 80, [img("Sprites/circle", TRIM), shadow("#0B254555", 4)]),
            label("Txt_LevelLeft", 338, top_y, 80, 80, "1", 40, "#7A4A00"),
            Node("LevelRightBadge", 742, top_y, 80, 80, [img("Sprites/circle", "#E3F2FD"), shadow("#0B254555", 4)]),
            label("Txt_LevelRight", 742, top_y, 80, 80, "2", 40, "#3D5A80"),
        ]),
        card("ScoreCard", 176, row_y, 280, 124, "SCORE", "Txt_Score"),
        card("BestCard", 904, row_y, 280, 124, "BEST", "Txt_MaxScore", [
            Node("Btn_org", 790, row_y + 34, 56, 56, [img("Sprites/white", "#FFFFFF00", raycast=True)], [
                Node("Crown", 790, row_y + 34, 48, 48, [img("icon_crown", WHITE, preserveAspect=True)]),
            ]),
        ]),
        Node("TargetGlow", target_cx, row_y, 240, 240, [img("Sprites/soft", "#FFF59DD0")]),
        Node("TargetRing", target_cx, row_y, 178, 178, [img("Sprites/ring/7", WHITE)]),
        # The target ball sits 100 below this container's centre.
        Node("SphereResultParent", target_cx, row_y + 100, 170, 10),
        # The number after the waiting ball, small, beside the target and the slot under it.
        Node("NextBall", 712, row_y, 96, 130, [], [
            label("NextLabel", 712, row_y + 46, 96, 34, "NEXT", 24, "#3D5A80"),
            Node("Ball", 712, row_y - 14, 72, 72, [img("qiu", WHITE, preserveAspect=True), shadow("#0B254555", 3)]),
            label("Num", 712, row_y - 14, 72, 72, "", 28, WHITE, fx=[outline("#00000066", 2)]),
        ]),
        Node("TargetRibbon", target_cx, row_y - 80, 164, 40, [img("Sprites/rounded/20", "#FF7043", sliced=True),
                                                               shadow("#00000040", 3)], [
            label("Text", target_cx, row_y - 80, 164, 40, "TARGET", 26, WHITE),
        ]),
    ])

    # The cash-out button: bottom right, across from the floating red envelope at the bottom left.
    cash_x, cash_y = 924, banner_h + 82
    cash = Node("Btn_with_draw", cash_x, cash_y, 264, 92, [img("Sprites/button", "#2EBD59", raycast=True, sliced=True)], [
            Node("Coin", cash_x - 95, cash_y + 2, 68, 68, [img("Sprites/circle", "#FFD54F"), outline("#C77C0099", 3)], [
                label("Sign", cash_x - 95, cash_y + 2, 68, 68, "$", 42, "#B26A00"),
            ]),
            # Large balances (1193.27 in the second group) shrink to fit rather than run over the coin.
            label("WithDraw_Text", cash_x + 38, cash_y + 2, 164, 70, "0.00", 44, WHITE, fx=[shadow("#00000050", 3)],
                  resizeTextForBestFit=True, resizeTextMinSize=24, resizeTextMaxSize=44),
            Node("CoinEffect", cash_x - 95, cash_y, 90, 90, [{"type": "ParticleSystem", "loop": True, "duration": 2,
                                                      "playOnAwake": True, "rateOverTime": 5, "bursts": [],
                                                      "startLifetime": [0.6, 1.1], "startSpeed": [20, 60],
                                                      "startSize": [10, 22], "startColor": "#FFF59D",
                                                      "startColor2": "#FFFFFF", "shape": "Circle", "radius": 40,
                                                      "sizeOverLifetimeEnd": 0.1, "alphaOverLifetimeEnd": 0,
                                                      "additive": True, "drag": 0.5, "texture": "Sprites/star",
                                                      "simulationSpace": "Local", "maxParticles": 20}]),
            Node("Tip", cash_x - 40, cash_y + 100, 320, 70, [img("Sprites/rounded/30", WHITE, sliced=True),
                                                              shadow("#0B254555", 4)], [
                label("Text", cash_x - 40, cash_y + 100, 320, 70, "Cash-out unlocked!", 30, "#2E7D32"),
            ], active=False),
        ], active=False)

    # The broadcast line runs along the top of the board, over the death line's inside.
    strip_y = 1537
    broadcast = Node("broadcast", 540, strip_y, 500, 46, [img("Sprites/rounded/23", "#0B25458C", sliced=True)], [
        Node("Icon", 314, strip_y, 36, 36, [img("Sprites/circle", TRIM)], [
            label("Sign", 314, strip_y, 36, 36, "¥", 24, "#B26A00"),
        ]),
        Node("Mask", 554, strip_y, 412, 46, [{"type": "RectMask2D"}], [
            Node("broadcast_Text", 554 - 206 + 450, strip_y, 900, 46,
                 [txt("", 28, WHITE, align="MiddleLeft", bold=False, supportRichText=True)], pivot=(0, 0.5)),
        ]),
    ], scale=[1, 0, 1])

    btm = Node("DownBoder", 540, bottom_h / 2, 438, bottom_h, [img("Sprites/rounded/40", "#FFFFFF2E", sliced=True)], [
        special_button("Btn_gravity", 540 - 107, banner_h + 82, "#7E57C2", "gravity", "Gravity"),
        special_button("Btn_universal", 540 + 107, banner_h + 82, "#EC407A", "universal", "Universal"),
    ], anchor=(0.5, 0), pivot=(0.5, 0))

    red_holder = Node("AllRedEnvelope", 150, banner_h + 82, 130, 160)

    cover = Node("NONetwork", stretch=True, comps=[img("Sprites/white", "#000000A0", raycast=True)], children=[
        Node("Card", 540, 960, 700, 320, [img("Sprites/rounded/40", WHITE, sliced=True)], [
            label("Title", 540, 1030, 640, 70, "No network", 48, INK),
            label("Text", 540, 930, 640, 60, "网络连接失败，请检查网络设置", 34, SOFT_INK, bold=False),
        ]),
    ], active=False)

    root = Node("Scene_Main", stretch=True, children=[bg, center, broadcast, top, btm, red_holder, cash, cover])
    return root.to_json((0, 0, W, H))


def fly_number():
    cx, cy = 540, 960
    root = Node("FlyNumber", cx, cy, 260, 200, children=[
        Node("Image1", cx, cy + 30, 280, 280, [img("Sprites/soft", "#FFE082D0")]),
        Node("Image", cx, cy + 30, 96, 96, [img("Sprites/circle", "#FFC107"), outline("#C77C00AA", 3)], [
            label("Sign", cx, cy + 30, 96, 96, "$", 58, "#B26A00"),
        ]),
        Node("xing", cx - 96, cy + 80, 50, 50, [img("Sprites/star", "#FFF176")]),
        Node("xing2", cx + 100, cy - 10, 36, 36, [img("Sprites/star", "#FFFFFF")]),
        label("num", cx, cy - 60, 300, 80, "0", 60, "#FFEB3B", fx=[outline("#E65100", 3)]),
    ])
    return root.to_json((0, 0, W, H))


def red_envelope():
    cx, cy = 540, 960
    root = Node("RedEnvelope", cx, cy, 120, 150, [img("Sprites/rounded/18", "#E53935", raycast=True, sliced=True),
                                                  {"type": "ButtonEx"}, shadow("#00000055", 5)], [
        Node("Flap", cx, cy + 42, 120, 66, [img("Sprites/rounded/18", "#C62828", sliced=True)]),
        Node("Seal", cx, cy + 10, 56, 56, [img("Sprites/circle", "#FFCA28"), outline("#B26A0099", 2)], [
            label("Sign", cx, cy + 10, 56, 56, "¥", 32, "#B71C1C"),
        ]),
        label("Label", cx, cy - 50, 120, 36, "OPEN", 24, "#FFF8E1"),
    ])
    return root.to_json((0, 0, W, H))


def resolve_refs(root):
    """Component fields written "@Name" become the path of that object below the template root."""
    paths = {}

    def collect(node, path):
        paths.setdefault(node["name"], path)
        for c in node.get("children", []):
            collect(c, c["name"] if not path else path + "/" + c["name"])

    def patch(node):
        for comp in node.get("components", []):
            for k, v in comp.items():
                if isinstance(v, str) and v.startswith("@"):
                    comp[k] = paths[v[1:]]
        for c in node.get("children", []):
            patch(c)

    collect(root, "")
    patch(root)
    return root


def write(path, obj):
    obj = resolve_refs(obj)
    full = os.path.join(RES, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        json.dump(obj, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    write("Scene/Scene_Main.json", scene_main())
    write("Prefabs/FlyNumber.json", fly_number())
    write("Prefabs/RedEnvelope.json", red_envelope())
