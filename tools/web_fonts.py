#!/usr/bin/python3
"""Writes the web page's two fonts, Debian's GNU Unifont cut down to the code points of the
PETSCII glyph table (src/front/petscii_glyphs.cpp) and the blank and ">" of a listing's mark.

A listing draws every character in one cell, as a terminal does, but Unifont draws a few of
them (U+2713) two cells wide: those are narrowed to one here, so the columns hold.

unifont.otf has every glyph the table names but those of U+1FB00 to U+1FBFF (Symbols for
Legacy Computing), which unifont_upper.otf has; each cut keeps only its own share, and the
page's @font-face rules name the same split as unicode-range. Needs fonts-unifont and
python3-fonttools (with python3-brotli for WOFF2); the output is committed.

    tools/web_fonts.py [FONT FOLDER [OUT FOLDER]]
"""
import os
import re
import subprocess
import sys
import logging
import tempfile

from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "..", "src", "front", "petscii_glyphs.cpp")
UPPER_START, UPPER_END = 0x1FB00, 0x1FBFF


def table_code_points():
    points = {0x20, 0x3E}
    with open(TABLE, encoding="utf-8") as table:
        for line in table:
            match = re.match(r"\s*\{0x([0-9A-F]+), 0x([0-9A-F]+), (true|false)\}", line)
            if match:
                points.add(int(match.group(1), 16))
                points.add(int(match.group(2), 16))
    return points


def narrow_wide_glyphs(font):
    """Squeezes every glyph wider than a cell (half the em) to one cell."""
    cell = font["head"].unitsPerEm // 2  # Unifont: 8 of 16 pixels
    glyphs = font.getGlyphSet()
    charstrings = font["CFF "].cff.topDictIndex[0].CharStrings
    for name in font.getGlyphOrder():
        advance, side = font["hmtx"][name]
        if advance <= cell:
            continue
        pen = T2CharStringPen(cell, glyphs)
        glyphs[name].draw(TransformPen(pen, (cell / advance, 0, 0, 1, 0, 0)))
        old = charstrings[name]
        charstrings[name] = pen.getCharString(private=old.private, globalSubrs=old.globalSubrs)
        font["hmtx"][name] = (cell, side * cell // advance)


def subset(font, points, out):
    unicodes = ",".join(f"U+{p:04X}" for p in sorted(points))
    with tempfile.TemporaryDirectory() as scratch:
        cut = os.path.join(scratch, "cut.otf")
        # Unifont's head table dates the font 0, which fontTools warns of as it reads it.
        run = subprocess.run([sys.executable, "-m", "fontTools.subset", font,
                              "--unicodes=" + unicodes, "--no-prune-unicode-ranges",
                              "--layout-features=", "--name-IDs=*", "--output-file=" + cut],
                             stderr=subprocess.PIPE, text=True)
        for line in run.stderr.splitlines():
            if "timestamp seems very low" not in line:
                print(line, file=sys.stderr)
        if run.returncode != 0:
            sys.exit(f"fontTools.subset failed on {font}")
        result = TTFont(cut, recalcTimestamp=False)
        narrow_wide_glyphs(result)
        result.flavor = "woff2"
        result.save(out)


def main():
    logging.getLogger("fontTools").setLevel(logging.ERROR)
    fonts = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/fonts/opentype/unifont"
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "..", "web", "fonts")
    points = table_code_points()
    upper = {p for p in points if UPPER_START <= p <= UPPER_END}
    subset(os.path.join(fonts, "unifont.otf"), points - upper, os.path.join(out, "unifont.woff2"))
    subset(os.path.join(fonts, "unifont_upper.otf"), upper,
           os.path.join(out, "unifont_upper.woff2"))


if __name__ == "__main__":
    main()
