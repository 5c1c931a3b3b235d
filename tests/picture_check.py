#!/usr/bin/python3
"""The pictures read back by other decoders: each PNG through Pillow, compared cell by cell with
the screen the tool prints as screen codes and colours (-screen -raw), the glyphs taken from
the generated table and the colours from Pepto's PAL palette as published; each SVG parsed as
XML, its rectangles painted back into pixels and compared with the PNG of the same screen, and
its text rows compared with -screen's.

    picture_check.py NAMSWAP GLYPHS.cpp IMAGE...
"""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

from PIL import Image

PEPTO = [0x000000, 0xFFFFFF, 0x68372B, 0x70A4B2, 0x6F3D86, 0x588D43, 0x352879, 0xB8C76F,
         0x6F4F25, 0x433900, 0x9A6759, 0x444444, 0x6C6C6C, 0x9AD284, 0x6C5EB5, 0x959595]
BLUE = 6
LIGHT_BLUE = 14
SVG = "{http://www.w3.org/2000/svg}"


def rgb(colour):
    return (colour >> 16 & 0xFF, colour >> 8 & 0xFF, colour & 0xFF)


def read_glyphs(path):
    sets = []
    with open(path, encoding="utf-8") as source:
        for line in source:
            if "set" in line and line.strip().startswith("{  //"):
                sets.append([])
            found = re.match(r"\s*\{\{([^}]*)\}\},", line)
            if found:
                sets[-1].append([int(v, 16) for v in found.group(1).split(",")])
    assert len(sets) == 2 and all(len(s) == 256 for s in sets), "glyph table not read"
    return sets


def run(tool, args):
    done = subprocess.run([tool] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          check=False)
    if done.returncode != 0:
        sys.exit(f"{' '.join(args)}: status {done.returncode}: {done.stderr!r}")
    return done.stdout


def raw_rows(tool, image):
    raw = run(tool, ["-screen", "-raw", image])
    assert len(raw) % 80 == 0, "raw screen not whole rows"
    return [[(raw[r * 80 + 2 * c], raw[r * 80 + 2 * c + 1]) for c in range(40)]
            for r in range(len(raw) // 80)]


def expect_cells(picture, rows, glyphs, scale, border, left):
    wrong = 0
    for r, row in enumerate(rows):
        for c, (code, colour) in enumerate(row):
            for y in range(8 * scale):
                bits = glyphs[code][y // scale]
                for x in range(8 * scale):
                    on = bits >> (7 - x // scale) & 1
                    expected = rgb(PEPTO[colour if on else BLUE])
                    at = (left + border + c * 8 * scale + x, border + r * 8 * scale + y)
                    if picture.getpixel(at) != expected:
                        wrong += 1
    return wrong


def check_png(tool, image, glyph_sets, folder):
    rows = raw_rows(tool, image)
    text = run(tool, ["-screen", "-color", "never", image]).decode("utf-8")
    lower = None
    for scale, border, both in ((1, 0, False), (2, 7, True)):
        path = os.path.join(folder, "p.png")
        args = ["-yes", "-picture", path, "-scale", str(scale), "-border", str(border)]
        if both:
            args.append("-both")
        run(tool, args + [image])
        picture = Image.open(path).convert("RGB")
        screen_width = 320 * scale + 2 * border
        sets = 2 if both else 1
        assert picture.size == (screen_width * sets, 8 * len(rows) * scale + 2 * border), \
            f"{image}: size {picture.size}"
        if both:
            for index in range(2):
                wrong = expect_cells(picture, rows, glyph_sets[index], scale, border,
                                     index * screen_width)
                assert wrong == 0, f"{image}: {wrong} pixels of set {index} differ"
        else:
            # The set the screen ends in: the one whose glyphs match.
            matches = [expect_cells(picture, rows, g, scale, border, 0) for g in glyph_sets]
            assert 0 in matches, f"{image}: {min(matches)} pixels differ from either set"
            lower = matches[0] != 0
        for x in range(picture.size[0]):
            for y in list(range(border)) + list(range(picture.size[1] - border, picture.size[1])):
                assert picture.getpixel((x, y)) == rgb(PEPTO[LIGHT_BLUE]), f"{image}: frame"
    return rows, text, lower


def check_svg(tool, image, rows, text, folder):
    png = os.path.join(folder, "s.png")
    svg = os.path.join(folder, "s.svg")
    run(tool, ["-yes", "-picture", png, "-scale", "2", "-border", "3", image])
    run(tool, ["-yes", "-picture", svg, "-scale", "2", "-border", "3", image])
    root = ElementTree.parse(svg).getroot()
    width, height = int(root.get("width")), int(root.get("height"))
    painted = Image.new("RGB", (width, height))
    for rect in root.iter(SVG + "rect"):
        x, y = int(rect.get("x", "0")), int(rect.get("y", "0"))
        w, h = int(rect.get("width")), int(rect.get("height"))
        painted.paste(Image.new("RGB", (w, h), rect.get("fill")), (x, y))
    fills = []
    for path in root.iter(SVG + "path"):
        fills.append(path.get("fill"))
        for x, y, w, h in re.findall(r"M(\d+) (\d+)h(\d+)v(\d+)h-\d+z", path.get("d")):
            painted.paste(Image.new("RGB", (int(w), int(h)), path.get("fill")), (int(x), int(y)))
    assert len(fills) == len(set(fills)), f"{image}: a colour has more than one path"
    expected = Image.open(png).convert("RGB")
    assert painted.size == expected.size, f"{image}: SVG {painted.size}, PNG {expected.size}"
    assert painted.tobytes() == expected.tobytes(), f"{image}: the SVG paints other pixels"
    lines = [t.text or "" for t in root.iter(SVG + "text")]
    assert len(lines) == len(rows), f"{image}: {len(lines)} text rows for {len(rows)}"
    assert "\n".join(lines) + "\n" == text, f"{image}: the SVG's text is not -screen's"


def main():
    tool, glyph_table, images = sys.argv[1], sys.argv[2], sys.argv[3:]
    glyph_sets = read_glyphs(glyph_table)
    with tempfile.TemporaryDirectory() as folder:
        for image in images:
            rows, text, _ = check_png(tool, image, glyph_sets, folder)
            check_svg(tool, image, rows, text, folder)
    print(f"{len(images)} images: PNG cells and SVG pixels and text match the screen")


if __name__ == "__main__":
    main()
