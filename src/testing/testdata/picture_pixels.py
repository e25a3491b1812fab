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
    strip:ROW:SECONDS
                     the darkest pixel within 3 points of that time, at the
                     middle of the packet strip's row named ROW ("packets",
                     "folded", "skipped"); "none" when it has no such row
    drum:NAME:SECONDS
                     the darkest pixel within 3 points of that time, at the
                     middle of the drum row named NAME; "none" when there is
                     no such row
    bar:ROW:SECONDS  the height, in points, of the tallest bar drawn within
                     3 points of that time on the packet strip's row ROW
                     (the row is 18 points tall; 0 where nothing is drawn)
    layout           where the legend's entries are drawn: "view W H" (the
                     picture's size), "plot X Y W H" (the notes' area), then
                     a line "entry X0 Y0 X1 Y1 NAME" for each entry (each
                     <g class="legend">, its text as NAME) with the box its
                     pixels take, in the picture's units. The entries are
                     drawn each in a colour of its own on a canvas that
                     reaches beyond the picture, so that what runs off it
                     is seen too; one not seen at all is "entry 0 0 0 0".

Exits 77 when rsvg-convert, Python's PIL or numpy is not installed.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

try:
    import numpy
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

def rendered():
    """The picture as rsvg-convert draws it, once."""
    if not hasattr(rendered, "image"):
        with tempfile.TemporaryDirectory() as scratch:
            png = os.path.join(scratch, "picture.png")
            done = subprocess.run(["rsvg-convert", "-o", png, path],
                                  capture_output=True, text=True)
            if done.returncode != 0:
                print("rsvg-convert failed:", done.stderr.strip())
                sys.exit(1)
            rendered.image = Image.open(png).convert("RGBA")
    return rendered.image


def colour_at(x, y):
    image = rendered()
    scale = image.width / float(root.get("viewBox").split()[2])
    red, green, blue, alpha = image.getpixel((int(x * scale), int(y * scale)))
    # A transparent pixel is whatever the slide is; call it what it is.
    if alpha == 0:
        return "transparent"
    return f"#{red:02x}{green:02x}{blue:02x}"


def darkest_near(x, y):
    """The darkest pixel within 3 points of x, at y."""
    return min((colour_at(x + dx / 2, y) for dx in range(-6, 7)),
               key=lambda c: sum(int(c[i:i + 2], 16) for i in (1, 3, 5))
               if c.startswith("#") else 765)


def print_layout():
    view = [float(v) for v in root.get("viewBox").split()]
    print("view %g %g" % (view[2], view[3]))
    area = root.find(f"{SVG}clipPath[@id='plot-area']/{SVG}rect")
    print("plot %g %g %g %g" % tuple(float(area.get(k))
                                     for k in ("x", "y", "width", "height")))
    entries = [g for g in root.iter(SVG + "g") if g.get("class") == "legend"]
    # The entries alone, each in a colour of its own, on a canvas a margin
    # wider than the picture on every side; one beyond it is not found.
    # Entry n is drawn in red 4 (n % 64) + 2 and green 4 (n // 64) + 2,
    # which the rounding of a pixel's colour by its opacity cannot move to
    # another entry's.
    margin = 200
    canvas = ElementTree.Element(SVG + "svg", {
        "viewBox": "%g %g %g %g" % (-margin, -margin, view[2] + 2 * margin,
                                    view[3] + 2 * margin),
        "width": "%g" % (view[2] + 2 * margin),
        "height": "%g" % (view[3] + 2 * margin),
        "font-family": root.get("font-family")})
    for number, entry in enumerate(entries):
        colour = "#%02x%02x02" % (4 * (number % 64) + 2, 4 * (number // 64) + 2)
        for element in entry.iter():
            for attribute in ("fill", "stroke"):
                if element.get(attribute) not in (None, "none"):
                    element.set(attribute, colour)
        canvas.append(entry)
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "entries.svg")
        drawn = os.path.join(scratch, "entries.png")
        ElementTree.register_namespace("", SVG[1:-1])
        ElementTree.ElementTree(canvas).write(source)
        subprocess.run(["rsvg-convert", "-o", drawn, source], check=True)
        pixels = Image.open(drawn).convert("RGBA")
    rgba = numpy.asarray(pixels, dtype=numpy.int64)
    # The entries' own pixels: their edges, faint, are left to the renderer.
    ys, xs = numpy.nonzero(rgba[:, :, 3] >= 128)
    numbers = rgba[ys, xs, 0] // 4 + 64 * (rgba[ys, xs, 1] // 4)
    count = len(entries)
    left = numpy.full(count, numpy.iinfo(numpy.int64).max)
    top = left.copy()
    right = numpy.full(count, -1)
    bottom = right.copy()
    known = numbers < count
    numpy.minimum.at(left, numbers[known], xs[known])
    numpy.minimum.at(top, numbers[known], ys[known])
    numpy.maximum.at(right, numbers[known], xs[known] + 1)
    numpy.maximum.at(bottom, numbers[known], ys[known] + 1)
    for number, entry in enumerate(entries):
        x0, y0, x1, y1 = ((left[number], top[number], right[number],
                           bottom[number]) if right[number] >= 0
                          else (0, 0, 0, 0))
        print("entry %d %d %d %d %s" % (x0 - margin, y0 - margin,
                                        x1 - margin, y1 - margin,
                                        text_of(entry.find(SVG + "text"))))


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
    elif kind == "strip":
        name, seconds = rest.split(":")
        rows = [e for e in texts("strip") if text_of(e) == name]
        if not rows:
            print(query, "none")
            continue
        print(query, darkest_near(linear(times, float(seconds)),
                                  float(rows[0].get("y"))))
    elif kind == "drum":
        name, seconds = rest.rsplit(":", 1)
        rows = [e for e in texts("drum") if text_of(e) == name]
        if not rows:
            print(query, "none")
            continue
        print(query, darkest_near(linear(times, float(seconds)),
                                  float(rows[0].get("y"))))
    elif kind == "bar":
        name, seconds = rest.split(":")
        rows = [e for e in texts("strip") if text_of(e) == name]
        if not rows:
            print(query, "none")
            continue
        image = rendered()
        scale = image.width / float(root.get("viewBox").split()[2])
        x = linear(times, float(seconds))
        middle = float(rows[0].get("y"))
        tallest = 0
        for dx in range(-6, 7):
            column = int((x + dx / 2) * scale)
            drawn = sum(1 for dy in range(int((middle - 9) * scale),
                                          int((middle + 9) * scale) + 1)
                        if sum(image.getpixel((column, dy))[:3]) < 600)
            tallest = max(tallest, drawn)
        print(query, "%.1f" % (tallest / scale))
    elif kind == "layout":
        print_layout()
    else:
        print(query, "unknown query")
