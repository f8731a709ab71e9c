#!/usr/bin/env python3
"""Writes the templates and pictures of the red-packet and cash-out dialogs:

  assets/Resources/Panel/Panel_red_bag.json           the red packet: locked page "Lock", open page "open"
  assets/Resources/Panel/Panel_Withdraw.json          the cash-out dialog with its pages and tip bubble
  assets/Resources/Panel/Panel_Withdraw_Remind.json   the cash-out reminder card
  assets/Resources/Language/English/red_bg_title_img.png   the red packet's title ribbon (English)
  assets/Resources/Sprites/RedPacket/lock.png, rays.png     the closed packet and the light behind it

Layout helpers come from main_scene.py (canvas units, 1080 x 1920, origin bottom left, y up). The
pictures are drawn with Pillow (Debian's python3-pil, which scripts/setup.sh installs); when the
python3 on the path lacks it, the script runs itself again under /usr/bin/python3.
"""
import math
import os
import sys

try:
    from PIL import Image, ImageDraw, ImageFilter, ImageFont
except ImportError:  # a python3 of its own (pyenv, venv) without Debian's packages
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from main_scene import RES, W, H, Node, img, txt, outline, shadow, label, write  # noqa: E402

RED = "#D6282B"
DEEP_RED = "#A3121B"
GOLD = "#FFCC33"
GOLD_DEEP = "#E8A317"
CREAM = "#FFF6E5"
INK = "#3B1F1F"
SOFT_INK = "#7A5A50"
GREEN = "#2EBD59"
WHITE = "#FFFFFF"

FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def button(name, cx, cy, w, h, color, caption, size, caption_color=WHITE, active=True, caption_name="Label",
           radius=36):
    return Node(name, cx, cy, w, h, [img("Sprites/button/%d" % radius, color, raycast=True, sliced=True),
                                     shadow("#00000045", 6)], [
        label(caption_name, cx, cy + 3, w - 24, h - 12, caption, size, caption_color, fx=[shadow("#00000040", 2)]),
    ], active=active)


def close_x(name, cx, cy, active=False):
    return Node(name, cx, cy, 96, 96, [img("Sprites/circle", "#00000066", raycast=True)], [
        Node("Ring", cx, cy, 96, 96, [img("Sprites/ring/8", "#FFFFFFCC")]),
        label("X", cx, cy + 2, 96, 96, "✕", 46, WHITE),
    ], active=active)


# ---- Red packet ---------------------------------------------------------------------------------

# The packet sits high enough that the buttons under it stay clear of the special-ball badges.
PACKET_CX, PACKET_CY, PACKET_W, PACKET_H = 540, 1000, 760, 1060


def red_bag():
    cx, cy = PACKET_CX, PACKET_CY
    top = cy + PACKET_H / 2
    seal_y = top - 470  # where the flap's curve meets the middle, see lock.png

    lock = Node("Lock", stretch=True, children=[
        Node("Packet", cx, cy, PACKET_W, PACKET_H, [img("Sprites/RedPacket/lock", WHITE), shadow("#00000066", 10)]),
        label("Subtitle", cx, top - 290, 640, 60, "A cash gift for you!", 40, "#FFE9B0", fx=[shadow("#6A000080", 2)]),
        Node("Btn_open", cx, seal_y, 270, 270, [img("Sprites/circle", GOLD, raycast=True), shadow("#6A000090", 8)], [
            Node("Rim", cx, seal_y, 270, 270, [img("Sprites/ring/6", "#FFF3C4")]),
            Node("Inner", cx, seal_y, 214, 214, [img("Sprites/circle", "#FFB300")]),
            label("Label", cx, seal_y + 4, 214, 100, "OPEN", 58, "#8A1C00", fx=[shadow("#FFF3C480", 2)]),
        ]),
        label("MeetWith", cx, cy - 200, 640, 130, "Open it and the cash goes straight into your balance", 36, "#FFE9B0",
              bold=False, horizontalOverflow="Wrap"),
        Node("Btn_close", cx, cy - PACKET_H / 2 - 90, 360, 80, [img("Sprites/rounded/40", "#3A0A0ACC", raycast=True,
                                                                     sliced=True), shadow("#00000045", 4)], [
            label("Label", cx, cy - PACKET_H / 2 - 88, 340, 70, "No thanks", 36, WHITE),
        ], active=False),
    ])

    card_cy = cy - 40
    opened = Node("open", stretch=True, children=[
        Node("Body", cx, cy, PACKET_W, PACKET_H, [img("Sprites/rounded/56", RED, sliced=True),
                                                  shadow("#00000066", 10)]),
        Node("Card", cx, card_cy, 640, 620, [img("Sprites/rounded/40", CREAM, sliced=True), shadow("#6A000066", 6)], [
            Node("CoinL", cx - 120, card_cy + 240, 56, 56, [img("Sprites/circle", GOLD), outline("#C77C00AA", 2)], [
                label("Sign", cx - 120, card_cy + 241, 56, 56, "$", 36, "#B26A00"),
            ]),
            label("GotLabel", cx, card_cy + 240, 160, 50, "You got", 38, SOFT_INK),
            Node("CoinR", cx + 120, card_cy + 240, 56, 56, [img("Sprites/circle", GOLD), outline("#C77C00AA", 2)], [
                label("Sign", cx + 120, card_cy + 241, 56, 56, "$", 36, "#B26A00"),
            ]),
            label("open_reward", cx, card_cy + 130, 600, 130, "0.00", 110, "#E53935", fx=[shadow("#00000022", 3)]),
            Node("Divider", cx, card_cy + 40, 560, 4, [img("Sprites/rounded/2", "#E8D5B8", sliced=True)]),
            label("BalanceLabel", cx - 130, card_cy - 30, 340, 56, "Balance", 34, SOFT_INK, align="MiddleLeft",
                  bold=False),
            label("over_money", cx + 150, card_cy - 30, 300, 56, "0.00元", 40, INK, align="MiddleRight"),
            label("TotalLabel", cx - 130, card_cy - 110, 340, 56, "Still to $100", 34, SOFT_INK, align="MiddleLeft",
                  bold=False),
            label("total", cx + 150, card_cy - 110, 300, 56, "100.00", 40, "#E53935", align="MiddleRight"),
            label("Note", cx, card_cy - 220, 600, 80, "Cash out at $100 to your payment account", 30, SOFT_INK,
                  bold=False, horizontalOverflow="Wrap"),
        ]),
        button("Btn_continue", cx, cy - 430, 560, 128, GOLD_DEEP, "Continue", 52, "#5A2600"),
        Node("Btn_with_draw", cx, cy - PACKET_H / 2 - 90, 360, 80, [img("Sprites/rounded/40", GREEN, raycast=True,
                                                                         sliced=True), shadow("#00000045", 4)], [
            label("Label", cx, cy - PACKET_H / 2 - 88, 340, 70, "Cash out", 38, WHITE),
        ]),
        close_x("Btn_open_close", cx + PACKET_W / 2 - 20, top - 20),
    ], active=False)

    root = Node("Panel_red_bag", stretch=True, children=[
        Node("Dim", stretch=True, comps=[img("Sprites/white", "#000000B8", raycast=True)]),
        Node("Rays", cx, cy + 120, 1300, 1300, [img("Sprites/RedPacket/rays", "#FFFFFFC0")]),
        lock,
        opened,
        Node("Title", cx, top - 150, 620, 150, [img("Sprites/white", WHITE, preserveAspect=True)]),
    ])
    return root.to_json((0, 0, W, H))


# ---- Cash-out dialog ----------------------------------------------------------------------------

def amount_tile(name, cx, cy, text):
    return Node("Tile", cx, cy, 380, 200, [img("Sprites/rounded/30", "#FFFFFF", sliced=True), outline(GREEN, 4),
                                           shadow("#0000002A", 5)], [
        Node("Badge", cx + 150, cy + 80, 120, 44, [img("Sprites/rounded/22", "#FF7043", sliced=True)], [
            label("Text", cx + 150, cy + 80, 120, 44, "Wallet", 24, WHITE),
        ]),
        label(name, cx, cy - 6, 360, 120, text, 84, "#1E8E3E"),
    ])


def center_page(name, has_conditions):
    cy = 1030
    kids = [
        label("Title", 540, 1300, 900, 70, "Withdraw", 50, INK),
        amount_tile("Image_moneyMin" if name == "center_min" else "Image_moneyMax", 540, 1160,
                    "$100" if name == "center_min" else "$200"),
    ]
    if has_conditions:
        kids += [
            label("Condition_Red_Num", 540, 1010, 900, 50, "Watch 0 videos a day on 0 days", 32, SOFT_INK,
                  bold=False),
            label("Condition_Day_Num", 540, 955, 900, 50, "Days done: 0   Videos today: 0", 32, SOFT_INK,
                  bold=False),
        ]
    else:
        kids += [
            label("Hint", 540, 985, 900, 90, "Open red packets while you merge to reach the cash-out amount", 32,
                  SOFT_INK, bold=False, horizontalOverflow="Wrap"),
        ]
    btn = "Btn_WithdrawMin" if name == "center_min" else "Btn_WithdrawMax"
    kids.append(button(btn, 540, 830, 620, 130, GREEN, "Cash out", 50, caption_name="cash_out"))
    return Node(name, 540, cy, W, 660, children=kids, active=name == "center_min")


def withdraw():
    card = Node("Card", 540, 1010, 1000, 1620, [img("Sprites/rounded/48", "#FFF8EC", sliced=True),
                                               shadow("#00000055", 10)])
    header = Node("Header", 540, 1740, 1000, 120, children=[
        Node("Btn_Back", 120, 1740, 100, 100, [img("Sprites/button/30", "#FFB74D", raycast=True, sliced=True)], [
            label("Icon", 120, 1742, 100, 100, "‹", 80, WHITE),
        ]),
        label("Heading", 540, 1740, 600, 80, "Cash out", 54, INK),
        Node("Btn_recording", 905, 1740, 190, 84, [img("Sprites/rounded/42", "#E0ECFF", raycast=True, sliced=True)], [
            label("Label", 905, 1740, 180, 80, "Records", 32, "#2F5DA8"),
        ]),
    ])
    balance = Node("Balance", 540, 1530, 900, 250, [img("Sprites/rounded/40", GREEN, sliced=True),
                                                    shadow("#0000003A", 6)], [
        Node("Glow", 860, 1560, 320, 320, [img("Sprites/soft", "#FFFFFF40")]),
        label("Label", 540, 1610, 800, 50, "My balance", 34, "#E6FFEE", bold=False),
        label("Sign", 270, 1520, 80, 110, "$", 72, "#FFF59D"),
        label("money", 590, 1520, 520, 120, "0.00", 96, WHITE, fx=[shadow("#00000040", 3)]),
        label("User", 540, 1438, 800, 44, "ID", 28, "#E6FFEE", bold=False),
    ])
    condition = Node("Condition", 540, 440, 900, 330, [img("Sprites/rounded/36", WHITE, sliced=True),
                                                      shadow("#0000002A", 5)], [
        label("Label", 330, 550, 400, 56, "Today's task", 38, INK, align="MiddleLeft"),
        label("Text_Completed", 750, 550, 300, 56, "Uncompleted", 34, "#FF7043", align="MiddleRight"),
        label("Explain", 540, 475, 800, 50, "Watch videos for red packets every day", 30, SOFT_INK, bold=False),
        Node("Red_Slider", 430, 385, 560, 40, [{"type": "Slider", "interactable": False, "minValue": 0, "maxValue": 1,
                                                "wholeNumbers": False, "value": 0, "fillRect": "@Red_Fill",
                                                "transition": "None"}], [
            Node("Background", 430, 385, 560, 40, [img("Sprites/rounded/20", "#EFE3D3", sliced=True)]),
            Node("Fill Area", 430, 385, 560, 40, children=[
                Node("Red_Fill", stretch=True, comps=[img("Sprites/rounded/20", "#FF7043", sliced=True)]),
            ]),
        ]),
        button("Btn_GoGame", 850, 385, 170, 88, "#FFA726", "Go", 40, radius=30),
    ], active=False)

    # In the condition block's place while it is hidden (short of the first amount): how far the
    # balance is from it and the three steps there.
    def step(i, cx, caption):
        return Node("Step%d" % i, cx, 375, 260, 150, children=[
            Node("Dot", cx, 380, 64, 64, [img("Sprites/circle", GREEN if i == 1 else "#FFB74D")], [
                label("Num", cx, 382, 64, 64, str(i), 34, WHITE),
            ]),
            label("Caption", cx, 318, 260, 44, caption, 28, INK, bold=False),
        ])
    progress = Node("Progress", 540, 450, 900, 360, [img("Sprites/rounded/36", WHITE, sliced=True),
                                                    shadow("#0000002A", 5)], [
        label("Label", 330, 585, 400, 50, "Cash-out progress", 36, INK, align="MiddleLeft"),
        label("Percent", 750, 585, 300, 50, "0%", 36, "#1E8E3E", align="MiddleRight"),
        Node("Progress_Slider", 540, 530, 800, 36, [{"type": "Slider", "interactable": False, "minValue": 0,
                                                     "maxValue": 1, "wholeNumbers": False, "value": 0,
                                                     "fillRect": "@Progress_Fill", "transition": "None"}], [
            Node("Background", 540, 530, 800, 36, [img("Sprites/rounded/20", "#EFE3D3", sliced=True)]),
            Node("Fill Area", 540, 530, 800, 36, children=[
                Node("Progress_Fill", stretch=True, comps=[img("Sprites/rounded/20", GREEN, sliced=True)]),
            ]),
        ]),
        label("Amount", 380, 478, 480, 44, "$0.00 of $100", 30, SOFT_INK, align="MiddleLeft", bold=False),
        label("Left", 770, 478, 340, 44, "$100.00 to go", 30, SOFT_INK, align="MiddleRight", bold=False),
        Node("Rule", 540, 438, 800, 3, [img("Sprites/white", "#EFE3D3")]),
        Node("Path", 540, 380, 560, 6, [img("Sprites/white", "#F3D9B1")]),
        step(1, 260, "Merge balls"),
        step(2, 540, "Open red packets"),
        step(3, 820, "Cash out $100"),
    ], active=False)

    account = Node("account", 540, 1030, W, 660, children=[
        label("Title", 540, 1300, 900, 70, "Your payment account", 48, INK),
        label("Explain", 540, 1225, 900, 50, "The cash goes to this account", 32, SOFT_INK, bold=False),
        Node("FieldFrame", 540, 1100, 852, 142, [img("Sprites/rounded/34", "#D9C4A3", sliced=True)]),
        Node("input_acount", 540, 1100, 840, 130, [img("Sprites/rounded/30", WHITE, raycast=True, sliced=True),
                                                   outline("#BFA98A", 3),
                                                   {"type": "InputField", "characterLimit": 200,
                                                    "contentType": "Standard", "textComponent": "@InputText",
                                                    "placeholder": "@Placeholder"}], [
            label("Placeholder", 540, 1100, 780, 110, "E-mail or phone number", 38, "#B5A48F", align="MiddleLeft",
                  bold=False),
            label("InputText", 540, 1100, 780, 110, "", 38, INK, align="MiddleLeft", bold=False,
                  horizontalOverflow="Wrap", verticalOverflow="Truncate"),
        ]),
        button("Btn_Account", 540, 900, 620, 130, GREEN, "Submit", 50),
    ], active=False)

    cash_out = Node("CashOut", 540, 1030, W, 660, children=[
        Node("Check", 540, 1220, 190, 190, [img("Sprites/circle", GREEN), shadow("#0000003A", 6)], [
            label("Mark", 540, 1222, 190, 190, "✓", 120, WHITE),
        ]),
        label("Title", 540, 1060, 900, 70, "Request sent!", 52, INK),
        label("Text", 540, 980, 860, 90, "Your cash is on its way to your account", 34, SOFT_INK, bold=False,
              horizontalOverflow="Wrap"),
        button("Btn_More", 540, 840, 620, 130, GREEN, "Play on", 50),
    ], active=False)

    tip = Node("money_tip", 540, 690, 920, 110, [img("Sprites/rounded/40", "#2B1A14EE", sliced=True),
                                                 shadow("#00000055", 5)], [
        label("Text", 540, 690, 860, 100, "", 34, WHITE, bold=False, supportRichText=True,
              horizontalOverflow="Wrap"),
    ], active=False)

    root = Node("Panel_Withdraw", stretch=True, children=[
        card, header, balance, center_page("center_min", False), center_page("center_max", True), account,
        cash_out, condition, progress, tip,
    ])
    return root.to_json((0, 0, W, H))


def withdraw_remind():
    cx, cy = 540, 980
    root = Node("Panel_Withdraw_Remind", stretch=True, children=[
        Node("Dim", stretch=True, comps=[img("Sprites/white", "#000000A8", raycast=True)]),
        Node("Card", cx, cy, 880, 760, [img("Sprites/rounded/48", "#FFF8EC", sliced=True), shadow("#00000055", 10)], [
            Node("Ribbon", cx, cy + 330, 600, 120, [img("Sprites/rounded/40", GREEN, sliced=True),
                                                   shadow("#0000003A", 5)], [
                label("Title", cx, cy + 332, 560, 100, "Good news!", 54, WHITE, fx=[shadow("#00000040", 2)]),
            ]),
            Node("Coin", cx, cy + 150, 170, 170, [img("Sprites/circle", GOLD), outline("#C77C00AA", 4)], [
                label("Sign", cx, cy + 152, 170, 170, "$", 104, "#B26A00"),
            ]),
            label("Text", cx, cy - 40, 780, 150, "Your cash-out request has been received. The money is on its way "
                  "to your account.", 36, INK, bold=False, horizontalOverflow="Wrap"),
            button("Btn_More", cx, cy - 250, 560, 128, GREEN, "Got it", 50),
        ]),
        close_x("Btn_close", cx + 400, cy + 350, active=True),
    ])
    return root.to_json((0, 0, W, H))


# ---- Pictures -----------------------------------------------------------------------------------

def save_png(rel, picture):
    full = os.path.join(RES, rel)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    picture.save(full, optimize=True)


def rgba(hex_color, alpha=255):
    h = hex_color.lstrip("#")
    return tuple(int(h[i:i + 2], 16) for i in (0, 2, 4)) + (alpha,)


def vertical_gradient(w, h, top, bottom):
    g = Image.new("RGBA", (w, h))
    d = ImageDraw.Draw(g)
    for y in range(h):
        k = y / max(1, h - 1)
        d.line([(0, y), (w, y)], fill=tuple(round(top[i] + (bottom[i] - top[i]) * k) for i in range(4)))
    return g


def lock_picture():
    """The closed packet: a red body, its flap with a curved edge and a gold trim. 760 x 1060."""
    s = 2  # drawn at twice the size, then scaled down for smooth edges
    w, h = PACKET_W * s, PACKET_H * s
    body_mask = Image.new("L", (w, h), 0)
    ImageDraw.Draw(body_mask).rounded_rectangle([0, 0, w - 1, h - 1], radius=56 * s, fill=255)
    out = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    out.paste(vertical_gradient(w, h, rgba("#E53935"), rgba("#B71C1C")), (0, 0), body_mask)

    # Gold dots over the lower body, like a printed pattern.
    dots = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    dd = ImageDraw.Draw(dots)
    for row in range(9):
        for col in range(7):
            x = (col + (0.5 if row % 2 else 0) + 0.5) * w / 7
            y = h * 0.52 + row * 58 * s
            r = 7 * s
            dd.ellipse([x - r, y - r, x + r, y + r], fill=rgba(GOLD, 46))
    out.alpha_composite(Image.composite(dots, Image.new("RGBA", (w, h)), body_mask))

    # The flap: everything above an arc that dips to 470 below the top in the middle.
    flap_bottom = 470 * s
    flap = Image.new("L", (w, h), 0)
    fd = ImageDraw.Draw(flap)
    ellipse = [-w * 0.35, -flap_bottom * 1.1, w * 1.35, flap_bottom]
    fd.ellipse(ellipse, fill=255)
    flap = Image.composite(flap, Image.new("L", (w, h), 0), body_mask)
    out.paste(vertical_gradient(w, h, rgba("#F0473F"), rgba("#C62828")), (0, 0), flap)
    # Its shadow on the body and its gold trim.
    edge = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    ed = ImageDraw.Draw(edge)
    ed.arc(ellipse, 10, 170, fill=(90, 0, 0, 110), width=22 * s)
    edge = edge.filter(ImageFilter.GaussianBlur(8 * s))
    trim = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    ImageDraw.Draw(trim).arc(ellipse, 10, 170, fill=rgba(GOLD), width=6 * s)
    under = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    under.alpha_composite(edge, (0, 10 * s))
    under_mask = Image.composite(body_mask, Image.new("L", (w, h), 0), Image.eval(flap, lambda v: 255 - v))
    out.alpha_composite(Image.composite(under, Image.new("RGBA", (w, h)), under_mask))
    out.alpha_composite(Image.composite(trim, Image.new("RGBA", (w, h)), body_mask))
    # A gold frame just inside the edge.
    frame = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    ImageDraw.Draw(frame).rounded_rectangle([14 * s, 14 * s, w - 14 * s, h - 14 * s], radius=44 * s,
                                            outline=rgba(GOLD, 150), width=4 * s)
    out.alpha_composite(frame)
    return out.resize((PACKET_W, PACKET_H), Image.LANCZOS)


def rays_picture():
    n = 1000
    out = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    d = ImageDraw.Draw(out)
    c = n / 2
    for i in range(16):
        a0 = math.radians(i * 22.5 - 5)
        a1 = math.radians(i * 22.5 + 5)
        d.polygon([(c, c), (c + n * math.cos(a0), c + n * math.sin(a0)), (c + n * math.cos(a1), c + n * math.sin(a1))],
                  fill=rgba("#FFE082", 90))
    glow = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    ImageDraw.Draw(glow).ellipse([c - 300, c - 300, c + 300, c + 300], fill=rgba("#FFF3C4", 120))
    glow = glow.filter(ImageFilter.GaussianBlur(90))
    out.alpha_composite(glow)
    # Fade the rays out toward the edge.
    fade = Image.new("L", (n, n), 0)
    ImageDraw.Draw(fade).ellipse([40, 40, n - 40, n - 40], fill=255)
    fade = fade.filter(ImageFilter.GaussianBlur(120))
    alpha = Image.composite(out.getchannel("A"), Image.new("L", (n, n), 0), fade)
    out.putalpha(alpha)
    return out


def title_picture(text):
    """A gold ribbon with the title in deep red: 620 x 150."""
    s = 2
    w, h = 620 * s, 150 * s
    out = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(out)
    tail = 70 * s
    # The ribbon's folded tails behind it.
    for side in (0, 1):
        x0 = 0 if side == 0 else w - tail - 20 * s
        pts = [(x0, 40 * s), (x0 + tail + 20 * s, 40 * s), (x0 + tail + 20 * s, h - 10 * s), (x0, h - 10 * s)]
        notch = (x0 + 26 * s, (40 * s + h - 10 * s) / 2) if side == 0 else (x0 + tail + 20 * s - 26 * s,
                                                                               (40 * s + h - 10 * s) / 2)
        d.polygon(pts, fill=rgba(GOLD_DEEP))
        d.polygon([pts[0] if side == 0 else pts[1], notch, pts[3] if side == 0 else pts[2]], fill=(0, 0, 0, 0))
    band = [tail - 10 * s, 10 * s, w - tail + 10 * s, h - 40 * s]
    mask = Image.new("L", (w, h), 0)
    ImageDraw.Draw(mask).rounded_rectangle(band, radius=26 * s, fill=255)
    out.paste(vertical_gradient(w, h, rgba("#FFE082"), rgba("#F6B40E")), (0, 0), mask)
    ImageDraw.Draw(out).rounded_rectangle(band, radius=26 * s, outline=rgba("#FFF8E1"), width=4 * s)
    font_size = 60 * s
    font = ImageFont.truetype(FONT_BOLD, font_size)
    while font.getlength(text) > band[2] - band[0] - 40 * s and font_size > 20:
        font_size -= 2
        font = ImageFont.truetype(FONT_BOLD, font_size)
    tx = (band[0] + band[2]) / 2
    ty = (band[1] + band[3]) / 2
    d = ImageDraw.Draw(out)
    d.text((tx, ty + 3 * s), text, font=font, fill=(120, 40, 0, 110), anchor="mm")
    d.text((tx, ty), text, font=font, fill=rgba("#A3121B"), anchor="mm")
    return out.resize((620, 150), Image.LANCZOS)


if __name__ == "__main__":
    write("Panel/Panel_red_bag.json", red_bag())
    write("Panel/Panel_Withdraw.json", withdraw())
    write("Panel/Panel_Withdraw_Remind.json", withdraw_remind())
    save_png("Sprites/RedPacket/lock.png", lock_picture())
    save_png("Sprites/RedPacket/rays.png", rays_picture())
    save_png("Language/English/red_bg_title_img.png", title_picture("LUCKY RED PACKET"))
