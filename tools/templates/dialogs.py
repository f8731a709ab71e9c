#!/usr/bin/env python3
"""Writes the skins of the game dialogs:

  assets/Resources/Panel/Panel_LevelUp.json          level-up
  assets/Resources/Panel/Panel_PassCheckpoint.json   stage result (pass and loss pages)
  assets/Resources/Panel/Panel_Restart.json          restart the board
  assets/Resources/Panel/Panel_GameSite.json         settings
  assets/Resources/Panel/Panel_FeedFack.json         rating

Laid out in canvas units like the main scene's skin (tools/templates/main_scene.py, whose node and
component helpers this script uses). The word pictures the dialogs load by name ("menu",
"chongxinkaishi_03", ...) are drawn by the game (game/dialogs/DialogPictures.cpp) under
"Language/English/"; the images here name them too, shown untinted. Run it from anywhere; it rewrites the five files.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from main_scene import INK, SOFT_INK, WHITE, Node, img, label, outline, shadow, txt, write  # noqa: E402

CARD = "#FFFDF7"
GREEN, GREEN_LIP = "#34C759", "#1E8E3E"
ORANGE = "#FF9800"
RED = "#EF5350"
BLUE = "#42A5F5"
DIM = "#0B1A33"


def picture(name):
    """A localised word picture (drawn by game/dialogs/DialogPictures.cpp)."""
    return "Language/English/" + name


def card(cx, cy, w, h, children):
    return Node("Card", cx, cy, w, h, [img("Sprites/rounded/48", CARD, raycast=True, sliced=True),
                                       shadow("#0B254566", 10)], children)


def ribbon(name, cx, cy, w, h, text, color, size=56):
    return Node(name, cx, cy, w, h, [img("Sprites/rounded/40", color, sliced=True), shadow("#00000040", 6)], [
        Node("Shine", cx, cy + h * 0.3, w - 40, h * 0.24, [img("Sprites/rounded/14", "#FFFFFF1C", sliced=True)]),
        label("Text", cx, cy + 2, w - 40, h, text, size, WHITE, fx=[outline("#00000040", 3)]),
    ])


def big_button(name, cx, cy, w, h, color, text, size=52, icon=None):
    kids = [label("Text", cx + (24 if icon else 0), cy + 4, w - 40, h, text, size, WHITE,
                  fx=[shadow("#00000050", 3)])]
    if icon:
        kids.insert(0, Node("Icon", cx - w / 2 + 70, cy + 4, 76, 76, [img("Sprites/circle", "#FFFFFF40")], [
            label("Glyph", cx - w / 2 + 72, cy + 4, 76, 76, icon, 38, WHITE)]))
    return Node(name, cx, cy, w, h, [img("Sprites/button", color, raycast=True, sliced=True),
                                     shadow("#00000040", 6)], kids)


def close_button(cx, cy):
    return Node("Btn_Close", cx, cy, 100, 100, [img("Sprites/circle", "#FF6B6B", raycast=True),
                                                outline("#FFFFFF", 4), shadow("#00000050", 4)], [
        label("X", cx, cy + 3, 100, 100, "✕", 50, WHITE),
    ])


# The native ad (29 % of the screen's height, 557 units) is centred on its backdrop: at 430 it ends
# just above the banner (the lowest 150), and the cards above it are raised to clear its top.
NATIVE_Y = 430


def lifted(node, dy):
    """The node with its subtree moved up by dy."""
    if node.cy is not None:
        node.cy += dy
    for c in node.children:
        lifted(c, dy)
    return node


def native_backdrop(name, cy=NATIVE_Y):
    # Where the native ad is placed: a soft plate below the card, shown to non-organic installs.
    return Node(name, 540, cy, 960, 380, [img("Sprites/rounded/36", "#FFFFFF26", sliced=True)], [
        label("Hint", 540, cy, 900, 60, "Sponsored", 30, "#FFFFFF99", bold=False),
    ])


def score_columns(score_name, best_name, now_text, data_text, y):
    """The two number columns of the result and restart dialogs: picture label above, value below."""
    left, right = 330, 750
    return [
        Node("ScorePlate", left, y - 80, 340, 170, [img("Sprites/rounded/30", "#EEF2FF", sliced=True)]),
        Node("BestPlate", right, y - 80, 340, 170, [img("Sprites/rounded/30", "#FFF4D6", sliced=True)]),
        Node(score_name, left, y + 20, 300, 84, [img(picture("chongxinkaishi_03"), WHITE)]),
        Node(best_name, right, y + 20, 300, 84, [img(picture("guoguan_03"), WHITE)]),
    ], (left, right, y - 100)


def value_texts(names, cols):
    left, right, y = cols
    return [label(names[0], left, y, 320, 100, "0", 72, INK), label(names[1], right, y, 320, 100, "0", 72, INK)]


def panel_level_up():
    cy = 1080
    badge_y = 1230
    kids = [
        Node("Glow", 540, badge_y, 560, 560, [img("Sprites/soft", "#FFE08299")]),
        Node("Badge", 540, badge_y, 330, 330, [img("Sprites/star", "#FFC107"), shadow("#B26A0066", 6)]),
        label("LeveNumber", 540, badge_y - 12, 300, 90, "Lv.2", 66, "#7A3E00", fx=[outline("#FFF3C4", 3)]),
        label("Line1", 540, 990, 760, 60, "You reached a new level!", 44, INK),
        label("Line2", 540, 930, 760, 50, "Keep merging to grow bigger numbers", 32, SOFT_INK, bold=False),
        big_button("Btn_Continue", 540, 790, 540, 150, GREEN, "CONTINUE", 56),
        ribbon("Title", 540, 1500, 660, 130, "LEVEL UP!", ORANGE, 62),
        close_button(930, 1470),
    ]
    root = Node("Panel_LevelUp", stretch=True, children=[
        lifted(card(540, cy, 880, 900, kids), 90), native_backdrop("ImageBc"),
    ])
    return root.to_json((0, 0, 1080, 1920))


def panel_pass_checkpoint():
    plates, cols = score_columns("Score", "High", None, None, 1200)
    win = Node("Win", 540, 1080, 880, 880, children=[
        label("Sub", 540, 1370, 760, 70, "★  ★  ★", 64, "#FFC107", fx=[outline("#B26A0080", 2)]),
        *value_texts(("Now_Text", "Data_Text"), cols),
        label("Hint", 540, 960, 760, 50, "The next target is waiting", 34, SOFT_INK, bold=False),
        big_button("Btn_Continue", 540, 800, 540, 150, GREEN, "CONTINUE", 56),
        ribbon("Title", 540, 1500, 660, 130, "STAGE CLEAR!", ORANGE, 58),
    ])
    lose = Node("Lose", 540, 1080, 880, 880, children=[
        label("Sub", 540, 1370, 760, 60, "A ball reached the red line", 40, "#C62828"),
        *value_texts(("Lose_Now_Text", "Lose_Data_Text"), cols),
        label("Hint", 540, 960, 760, 50, "Watch a short video to start over", 34, SOFT_INK, bold=False),
        big_button("Btn_Lose_Continue", 540, 800, 560, 150, GREEN, "RESTART", 56, icon="▶"),
        ribbon("Title", 540, 1500, 660, 130, "GAME OVER", RED, 60),
    ], active=False)
    root = Node("Panel_PassCheckpoint", stretch=True, children=[
        lifted(card(540, 1080, 880, 880, plates + [win, lose, close_button(930, 1470)]), 80),
        native_backdrop("ImageBc"),
    ])
    return root.to_json((0, 0, 1080, 1920))


def panel_restart():
    plates, cols = score_columns("Score", "High", None, None, 1200)
    kids = plates + value_texts(("NowText", "Max_Text"), cols) + [
        label("Sub", 540, 1370, 760, 60, "Start this board over?", 44, INK),
        label("Hint", 540, 960, 760, 50, "Watch a short video to restart", 34, SOFT_INK, bold=False),
        big_button("Btn_Continue", 540, 800, 560, 150, GREEN, "RESTART", 56, icon="▶"),
        ribbon("Title", 540, 1500, 660, 130, "RESTART", BLUE, 60),
        close_button(930, 1470),
    ]
    root = Node("Panel_Restart", stretch=True, children=[
        lifted(card(540, 1080, 880, 880, kids), 80), native_backdrop("Image2"),
    ])
    return root.to_json((0, 0, 1080, 1920))


def switch_row(name, cy, glyph, caption, color):
    x0 = 150
    on = name + "On"
    return Node(name + "Row", 540, cy, 760, 120, [img("Sprites/rounded/36", "#F1F4FA", sliced=True)], [
        Node("IconBack", x0 + 40, cy, 84, 84, [img("Sprites/circle", color)], [
            label("Glyph", x0 + 40, cy + 2, 84, 84, glyph, 44, WHITE)]),
        label("Caption", x0 + 110 + 170, cy, 340, 80, caption, 40, INK, align="MiddleLeft"),
        Node(name, 800, cy, 170, 84, [img("Sprites/rounded/42", "#CFD8DC", raycast=True, sliced=True),
                                      {"type": "Toggle", "isOn": True, "transition": "None",
                                       "graphic": "@" + on}], [
            # Off and on each show their own knob and word; the dialog shows one side at a time (the
            # toggle alone would fade only the green plate), so the state reads without colour.
            Node("OffSide", 800, cy, 170, 84, [], [
                Node("KnobOff", 758, cy, 70, 70, [img("Sprites/circle", WHITE), shadow("#00000040", 3)]),
                label("OffText", 832, cy, 76, 60, "OFF", 28, "#37474F"),
            ]),
            Node(on, 800, cy, 170, 84, [img("Sprites/rounded/42", GREEN, sliced=True)], [
                label("OnText", 768, cy, 76, 60, "ON", 28, WHITE),
                Node("Knob", 842, cy, 70, 70, [img("Sprites/circle", WHITE), shadow("#00000040", 3)]),
            ]),
        ]),
    ])


def picture_button(name, cy, pic):
    # The dialog loads the word picture again by name (a translation would bring its own file).
    return Node(name, 540, cy, 600, 132, [img(picture(pic), WHITE, raycast=True)])


def panel_game_site():
    kids = [
        switch_row("GameAudio", 1400, "♪", "Sound effects", "#7E57C2"),
        switch_row("BGAudio", 1260, "♫", "Music", "#26A69A"),
        switch_row("Shock", 1120, "≋", "Vibration", "#FF7043"),
        picture_button("Btn_Privacy", 960, "menu_anniu4"),
        picture_button("Btn_Version", 810, "menu_anniu5"),
        picture_button("Btn_Gmail", 660, "FeedBook"),
        picture_button("Btn_Quit", 510, "menu_anniu6"),
        Node("SiteBG", 540, 1590, 640, 150, [img(picture("menu"), WHITE)]),
        close_button(930, 1560),
    ]
    root = Node("Panel_GameSite", stretch=True, children=[
        Node("Dim", stretch=True, comps=[img("Sprites/white", DIM + "8C", raycast=True)]),
        card(540, 1000, 880, 1240, kids),
    ])
    return root.to_json((0, 0, 1080, 1920))


def panel_feed_fack():
    cy = 1050
    stars = []
    for i in range(5):
        x = 540 + (i - 2) * 150
        stars.append(Node("Star%d" % (i + 1), x, 1060, 136, 136, [
            img("Sprites/star", "#CFD8DC", raycast=True), {"type": "Button", "transition": "None"}], [
            Node("Checkmark", x, 1060, 136, 136, [img("Sprites/star", "#FFC107"), outline("#B26A0066", 2)],
                 active=i < 3),  # the rating starts at 3 stars
        ]))
    kids = [
        label("Line1", 540, 1250, 760, 70, "Enjoying the game?", 48, INK),
        label("Line2", 540, 1180, 760, 50, "Tap a star to rate it", 34, SOFT_INK, bold=False),
        Node("StarParent", 540, 1060, 760, 150, children=stars),
        big_button("Btn_Sure", 540, 870, 520, 140, GREEN, "SUBMIT", 54),
        ribbon("Title", 540, 1380, 620, 126, "RATE US", "#AB47BC", 58),
        close_button(920, 1350),
    ]
    # Not stretched by the dialog: a fixed canvas-sized skin.
    root = Node("Panel_FeedFack", 540, 960, 1080, 1920, children=[card(540, cy, 860, 640, kids)])
    out = root.to_json((0, 0, 1080, 1920))
    sure = next(c for c in out["children"][0]["children"] if c["name"] == "Btn_Sure")
    sure["components"].append({"type": "Button", "transition": "None"})
    return out


if __name__ == "__main__":
    write("Panel/Panel_LevelUp.json", panel_level_up())
    write("Panel/Panel_PassCheckpoint.json", panel_pass_checkpoint())
    write("Panel/Panel_Restart.json", panel_restart())
    write("Panel/Panel_GameSite.json", panel_game_site())
    write("Panel/Panel_FeedFack.json", panel_feed_fack())
