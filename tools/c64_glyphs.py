#!/usr/bin/python3
"""Writes src/front/c64_glyphs.cpp: the 8x8 bitmap of every screen code in both sets.

Each glyph comes from tools/c64_glyphs.tsv (a screen code's glyph as a code point in each
set). A code point the Sixtyfour font (fonts-sixtyfour, OFL-1.1) has is sampled from its
outline: the font's em is 8x8 pixels of 128 units, and a pixel is set where the centre of its
cell lies inside the outline, so the rounded bars that overhang a cell do not count. A code
point the font lacks is taken from tools/c64_glyphs_hand.txt; a code point in neither, or in
both, is an error. Reversed screen codes (0x80-0xFF) are the bitmaps inverted, as in the ROM.

    tools/c64_glyphs.py /usr/share/fonts/truetype/sixtyfour/C-64-Regular.ttf \\
        tools/c64_glyphs.tsv tools/c64_glyphs_hand.txt > src/front/c64_glyphs.cpp
"""
import sys

from fontTools.pens.basePen import BasePen
from fontTools.ttLib import TTFont

PIXEL = 128   # font units per pixel
CURVE_STEPS = 16


class FlatPen(BasePen):
    """Collects an outline as closed polygons, curves cut into straight steps."""

    def __init__(self, glyph_set):
        super().__init__(glyph_set)
        self.contours = []
        self.points = []

    def _moveTo(self, point):
        self.points = [point]

    def _lineTo(self, point):
        self.points.append(point)

    def _qCurveToOne(self, control, end):
        (x0, y0), (x1, y1), (x2, y2) = self.points[-1], control, end
        for step in range(1, CURVE_STEPS + 1):
            t = step / CURVE_STEPS
            u = 1 - t
            self.points.append((u * u * x0 + 2 * u * t * x1 + t * t * x2,
                                u * u * y0 + 2 * u * t * y1 + t * t * y2))

    def _curveToOne(self, control1, control2, end):
        (x0, y0), (x1, y1), (x2, y2), (x3, y3) = self.points[-1], control1, control2, end
        for step in range(1, CURVE_STEPS + 1):
            t = step / CURVE_STEPS
            u = 1 - t
            self.points.append((u ** 3 * x0 + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t ** 3 * x3,
                                u ** 3 * y0 + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t ** 3 * y3))

    def _closePath(self):
        if self.points:
            self.contours.append(self.points)
        self.points = []

    _endPath = _closePath


def inside(contours, x, y):
    """The non-zero winding rule of TrueType outlines."""
    winding = 0
    for contour in contours:
        for index, (x0, y0) in enumerate(contour):
            x1, y1 = contour[(index + 1) % len(contour)]
            if (y0 <= y < y1) or (y1 <= y < y0):
                if x0 + (y - y0) * (x1 - x0) / (y1 - y0) > x:
                    winding += 1 if y1 > y0 else -1
    return winding != 0


def sample(font, code_point):
    cmap = font.getBestCmap()
    glyph_set = font.getGlyphSet()
    pen = FlatPen(glyph_set)
    glyph_set[cmap[code_point]].draw(pen)
    top = font["hhea"].ascent
    rows = []
    for row in range(8):
        y = top - PIXEL * row - PIXEL // 2
        bits = 0
        for column in range(8):
            if inside(pen.contours, PIXEL * column + PIXEL // 2, y):
                bits |= 0x80 >> column
        rows.append(bits)
    return rows


def read_code_point(text):
    if not text.startswith("U+"):
        sys.exit("not a code point: " + text)
    return int(text[2:], 16)


def read_table(path):
    rows = {}
    with open(path, encoding="utf-8") as table:
        for line in table:
            fields = line.rstrip("\n").split("\t")
            if not fields[0].startswith("0x"):
                continue
            rows[int(fields[0], 16)] = (read_code_point(fields[1]), read_code_point(fields[2]))
    missing = [code for code in range(128) if code not in rows]
    if missing:
        sys.exit("screen codes missing from the table: " + ", ".join(hex(c) for c in missing))
    return rows


def read_hand(path):
    glyphs = {}
    code_point = None
    with open(path, encoding="utf-8") as hand:
        for line in hand:
            line = line.strip()
            if not line or line.startswith("# "):
                continue
            if line.startswith("U+"):
                code_point = read_code_point(line)
                glyphs[code_point] = []
                continue
            if code_point is None or len(line) != 8 or set(line) - set("#."):
                sys.exit("not a row of a hand-drawn glyph: " + line)
            glyphs[code_point].append(sum(0x80 >> i for i, c in enumerate(line) if c == "#"))
    for code_point, rows in glyphs.items():
        if len(rows) != 8:
            sys.exit(f"U+{code_point:04X} is drawn with {len(rows)} rows, not 8")
    return glyphs


def glyph(font, hand, code_point):
    in_font = code_point in font.getBestCmap()
    if in_font and code_point in hand:
        sys.exit(f"U+{code_point:04X} is in the font and drawn by hand")
    if in_font:
        return sample(font, code_point)
    if code_point in hand:
        return hand[code_point]
    sys.exit(f"U+{code_point:04X} is neither in the font nor drawn by hand")


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: c64_glyphs.py FONT.ttf TABLE.tsv HAND.txt")
    font = TTFont(sys.argv[1])
    table = read_table(sys.argv[2])
    hand = read_hand(sys.argv[3])
    out = sys.stdout
    out.write("// Generated by tools/c64_glyphs.py from the Sixtyfour font (OFL-1.1, see\n")
    out.write("// c64_glyphs_OFL.txt) and tools/c64_glyphs_hand.txt; do not edit by hand.\n")
    out.write('#include "front/c64_glyphs.hpp"\n\n')
    out.write("const C64Glyph C64_GLYPHS[C64_CHARACTER_SETS][C64_GLYPH_COUNT] = {\n")
    for set_index, name in ((0, "upper-case/graphics"), (1, "lower-case")):
        out.write(f"    {{  // the {name} set\n")
        for code in range(256):
            code_point = table[code & 0x7F][set_index]
            rows = glyph(font, hand, code_point)
            if code & 0x80:
                rows = [row ^ 0xFF for row in rows]
            cells = ", ".join(f"0x{row:02X}" for row in rows)
            out.write(f"        {{{{{cells}}}}},  // 0x{code:02X} U+{code_point:04X}\n")
        out.write("    },\n")
    out.write("};\n")


if __name__ == "__main__":
    main()
