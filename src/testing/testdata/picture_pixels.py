"""Renders a picture of a run (an SVG file) with rsvg-convert and reads it as
a person would: finds a time and a pitch by the picture's own axis labels,
and says what colour is drawn there.

    picture_pixels.py SVG [QUERY ...]

Prints "title TEXT" and "facts TEXT" (the title and the line under it as
an XML parser reads them), then one line "QUERY #rrggbb" per query:

    at:SECONDS:KEY   the pixel at that time (placed between the time labels)
                     and in the middle of that MIDI key's row (placed
                     between the octave labels, C4 = 60)
    at:SECONDS:KEY:BAND:BANDS
                     the same in the middle of band BAND (from 0, at the
                     top) of BANDS equal bands of the row
    legend:NAME      the middle of the legend swatch beside the text NAME

Exits 77 when rsvg-convert or Python's PIL is not installed.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

try:
    from PIL import Image
except ImportError:
    sys.exit(77)
if shutil.which("rsvg-convert") is None:
    sys.exit(77)

sys.stdout.reconfigure(encoding="utf-8")
SVG = "{http://www.w3.org/2000/svg}"
path = sys.argv[1]
root = ElementTree.parse(path).getroot()


def text_of(element):
    return "".join(element.itertext())


def texts(kind):
    return [element for element in root.iter(SVG + "text")
            if element.get("class") == kind]


def seconds_of(label):
    """ "1:05" or "0.5 s" in seconds."""
    match = re.fullmatch(r"(\d+):(\d\d)", label)
    if match:
        return int(match[1]) * 60 + int(match[2])
    return float(label.removesuffix(" s"))


def linear(points, value):
    """Interpolates (value, coordinate) pairs through the outermost two."""
    (v0, c0), (v1, c1) = min(points), max(points)
    return c0 + (value - v0) * (c1 - c0) / (v1 - v0)


times = [(seconds_of(text_of(e)), float(e.get("x"))) for e in texts("time")]
octaves = [(12 * (int(text_of(e)[1:]) + 1), float(e.get("y")))
           for e in texts("pitch")]
for kind in ("title", "facts"):
    found = texts(kind)
    print(kind, text_of(found[0]) if found else "")

with tempfile.TemporaryDirectory() as scratch:
    png = os.path.join(scratch, "picture.png")
    rendered = subprocess.run(["rsvg-convert", "-o", png, path],
                              capture_output=True, text=True)
    if rendered.returncode != 0:
        print("rsvg-convert failed:", rendered.stderr.strip())
        sys.exit(1)
    image = Image.open(png).convert("RGBA")

width = float(root.get("viewBox").split()[2])
scale = image.width / width


def colour_at(x, y):
    red, green, blue, alpha = image.getpixel((int(x * scale), int(y * scale)))
    # A transparent pixel is whatever the slide is; call it what it is.
    if alpha == 0:
        return "transparent"
    return f"#{red:02x}{green:02x}{blue:02x}"


for query in sys.argv[2:]:
    kind, _, rest = query.partition(":")
    if kind == "at":
        seconds, key, *bands = rest.split(":")
        band, count = map(int, bands) if bands else (0, 1)
        x = linear(times, float(seconds))
        # The octave lines are the lower edges of the C rows.
        y = linear(octaves, int(key) + 1 - (band + 0.5) / count)
        print(query, colour_at(x, y))
    elif kind == "legend":
        colour = "missing"
        for group in root.iter(SVG + "g"):
            if group.get("class") != "legend":
                continue
            if text_of(group.find(SVG + "text")) != rest:
                continue
            swatch = group.find(SVG + "rect")
            colour = colour_at(
                float(swatch.get("x")) + float(swatch.get("width")) / 2,
                float(swatch.get("y")) + float(swatch.get("height")) / 2)
        print(query, colour)
    else:
        print(query, "unknown query")
