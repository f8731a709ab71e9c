#!/usr/bin/python3
"""Writes the page's two fonts cut down to the characters the game can show: every character of
the resource texts and of the game's sources, and printable ASCII (typed input, numbers).
usage: fonts.py SOURCE_DIR OUT_DIR LATIN_FONT CJK_FONT"""
import pathlib
import sys

from fontTools import subset

src, out, latin, cjk = map(pathlib.Path, sys.argv[1:5])
chars = set(chr(c) for c in range(0x20, 0x7F))
for root, patterns in ((src / "assets" / "Resources", ("*.json", "*.txt")),
                       (src / "game", ("*.cpp", "*.h")), (src / "engine", ("*.cpp", "*.h"))):
    for pattern in patterns:
        for f in root.rglob(pattern):
            chars.update(f.read_text(encoding="utf-8", errors="ignore"))
chars = {c for c in chars if c.isprintable() or c == " "}
text = "".join(sorted(chars))
out.mkdir(parents=True, exist_ok=True)
for font, name, number in ((latin, "latin.ttf", 0), (cjk, "cjk.ttf", 0)):
    opts = subset.Options()
    opts.font_number = number
    opts.layout_features = ["*"]
    opts.notdef_outline = True
    f = subset.load_font(str(font), opts)
    s = subset.Subsetter(opts)
    s.populate(text=text)
    s.subset(f)
    subset.save_font(f, str(out / name), opts)
print(f"fonts.py: {len(text)} characters")
