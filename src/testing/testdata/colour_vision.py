"""Reads a picture of a run (an SVG file) for its colours, and says how far
apart they are as readers with normal colour vision and with each common
colour vision deficiency see them.

    colour_vision.py SVG

Prints, one a line:

    swatches N            the legend's swatches (each voice and the cue)
    VIEW D A B            for each VIEW (normal, protanopia, deuteranopia,
                          tritanopia): the least CIEDE2000 distance D between
                          two swatches' colours seen so, and those colours
    softest D C           of every voice's notes: the least distance between
                          the softest strength drawn and the white page, in
                          any of the four views, and the colour it is of
    range D C             and the least between a voice's strongest and
                          softest strengths drawn
    legend D A B          the least distance, in any of the four views,
                          between two swatches next to each other in the
                          legend ("legend none" with fewer than two)
    roll D A B            the same between two colours whose notes touch or
                          overlap on the picture (within a point across and
                          up or down: thin bars side by side), the drum rows'
                          among them ("roll none" when no two touch)

    colour_vision.py --distances COLOUR ...

prints the matrix of the least distances, in any of the four views,
between the colours given, a row a line.

A note's strength is its path's fill-opacity over the white page, blended as
renderers blend it, in sRGB. Protanopia, deuteranopia and tritanopia are
simulated with Machado, Oliveira and Fernandes's matrices (2009) for a
deficiency of severity 1.0, applied to linear RGB; distances are CIEDE2000
(Sharma, Wu and Dalal's formulation, checked here against their test
data) in CIELAB under D65.

Exits 77 when numpy is not installed.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

try:
    import numpy
except ImportError:
    sys.exit(77)

SVG = "{http://www.w3.org/2000/svg}"

# Machado et al. 2009, severity 1.0, on linear RGB.
VIEWS = {
    "normal": numpy.identity(3),
    "protanopia": numpy.array([[0.152286, 1.052583, -0.204868],
                               [0.114503, 0.786281, 0.099216],
                               [-0.003882, -0.048116, 1.051998]]),
    "deuteranopia": numpy.array([[0.367322, 0.860646, -0.227968],
                                 [0.280085, 0.672501, 0.047413],
                                 [-0.011820, 0.042940, 0.968881]]),
    "tritanopia": numpy.array([[1.255528, -0.076749, -0.178779],
                               [-0.078411, 0.930809, 0.147602],
                               [0.004733, 0.691367, 0.303900]]),
}
# sRGB's linear RGB to CIE XYZ, and D65 white.
XYZ = numpy.array([[0.4124564, 0.3575761, 0.1804375],
                   [0.2126729, 0.7151522, 0.0721750],
                   [0.0193339, 0.1191920, 0.9503041]])
WHITE = numpy.array([0.95047, 1.0, 1.08883])


def rgb_of(colour):
    """'#rrggbb' as sRGB values from 0 to 1."""
    return numpy.array([int(colour[i:i + 2], 16) for i in (1, 3, 5)]) / 255


def lab_of(srgb, view):
    """CIELAB of sRGB values (any shape ending in 3) as seen in `view`."""
    srgb = numpy.asarray(srgb, dtype=float)
    linear = numpy.where(srgb <= 0.04045, srgb / 12.92,
                         ((srgb + 0.055) / 1.055) ** 2.4)
    linear = numpy.clip(linear @ VIEWS[view].T, 0, 1)
    ratio = linear @ XYZ.T / WHITE
    f = numpy.where(ratio > 216 / 24389, numpy.cbrt(ratio),
                    (24389 / 27 * ratio + 16) / 116)
    return numpy.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]),
                        200 * (f[..., 1] - f[..., 2])], axis=-1)


def ciede2000(lab1, lab2):
    """CIEDE2000 distances between CIELAB colours (broadcast)."""
    l1, a1, b1 = numpy.moveaxis(numpy.asarray(lab1, dtype=float), -1, 0)
    l2, a2, b2 = numpy.moveaxis(numpy.asarray(lab2, dtype=float), -1, 0)
    c_mean = (numpy.hypot(a1, b1) + numpy.hypot(a2, b2)) / 2
    g = 0.5 * (1 - numpy.sqrt(c_mean ** 7 / (c_mean ** 7 + 25.0 ** 7)))
    a1, a2 = (1 + g) * a1, (1 + g) * a2
    c1, c2 = numpy.hypot(a1, b1), numpy.hypot(a2, b2)
    h1 = numpy.degrees(numpy.arctan2(b1, a1)) % 360
    h2 = numpy.degrees(numpy.arctan2(b2, a2)) % 360
    chromatic = c1 * c2 != 0
    dh = h2 - h1
    dh = numpy.where(dh > 180, dh - 360, numpy.where(dh < -180, dh + 360, dh))
    dh = numpy.where(chromatic, dh, 0)
    d_l = l2 - l1
    d_c = c2 - c1
    d_h = 2 * numpy.sqrt(c1 * c2) * numpy.sin(numpy.radians(dh / 2))
    l_mean = (l1 + l2) / 2
    c_mean = (c1 + c2) / 2
    h_sum = h1 + h2
    h_mean = numpy.where(
        ~chromatic, h_sum,
        numpy.where(numpy.abs(h1 - h2) <= 180, h_sum / 2,
                    numpy.where(h_sum < 360, (h_sum + 360) / 2,
                                (h_sum - 360) / 2)))
    t = (1 - 0.17 * numpy.cos(numpy.radians(h_mean - 30))
         + 0.24 * numpy.cos(numpy.radians(2 * h_mean))
         + 0.32 * numpy.cos(numpy.radians(3 * h_mean + 6))
         - 0.20 * numpy.cos(numpy.radians(4 * h_mean - 63)))
    d_theta = 30 * numpy.exp(-((h_mean - 275) / 25) ** 2)
    r_c = 2 * numpy.sqrt(c_mean ** 7 / (c_mean ** 7 + 25.0 ** 7))
    s_l = 1 + 0.015 * (l_mean - 50) ** 2 / numpy.sqrt(20 + (l_mean - 50) ** 2)
    s_c = 1 + 0.045 * c_mean
    s_h = 1 + 0.015 * c_mean * t
    r_t = -numpy.sin(numpy.radians(2 * d_theta)) * r_c
    return numpy.sqrt((d_l / s_l) ** 2 + (d_c / s_c) ** 2 + (d_h / s_h) ** 2
                      + r_t * (d_c / s_c) * (d_h / s_h))


def check_the_arithmetic():
    """Sharma, Wu and Dalal's (2005) pairs, chosen to catch the formula's
    usual slips (hue wrapping, the mean hue, achromatic colours); and each
    simulation keeps white white."""
    pairs = [
        ((50.0000, 2.6772, -79.7751), (50.0000, 0.0000, -82.7485), 2.0425),
        ((50.0000, -1.3802, -84.2814), (50.0000, 0.0000, -82.7485), 1.0000),
        ((50.0000, 0.0000, 0.0000), (50.0000, -1.0000, 2.0000), 2.3669),
        ((50.0000, 2.4900, -0.0010), (50.0000, -2.4900, 0.0011), 7.2195),
        ((50.0000, 2.5000, 0.0000), (73.0000, 25.0000, -18.0000), 27.1492),
        ((60.2574, -34.0099, 36.2677), (60.4626, -34.1751, 39.4387), 1.2644),
        ((22.7233, 20.0904, -46.6940), (23.0331, 14.9730, -42.5619), 2.0373),
        ((2.0776, 0.0795, -1.1350), (0.9033, -0.0636, -0.5514), 0.9082),
    ]
    for first, second, expected in pairs:
        got = float(ciede2000(first, second))
        if abs(got - expected) > 5e-5:
            print("CIEDE2000 of", first, second, "is", got, "not", expected)
            sys.exit(1)
    for view, matrix in VIEWS.items():
        if not numpy.allclose(matrix.sum(axis=1), 1, atol=1e-5):
            print(view, "does not keep white white")
            sys.exit(1)


def least_distance(first, second):
    """The least CIEDE2000 distance between two '#rrggbb' colours in any of
    the four views."""
    return min(float(ciede2000(lab_of(rgb_of(first), view),
                               lab_of(rgb_of(second), view)))
               for view in VIEWS)


def rectangles(path):
    """The boxes (x0, y0, x1, y1) of a path drawn as this program draws its
    notes: 'M x y h w v h h -w z' each."""
    numbers = [float(n) for n in re.findall(r"-?[0-9.]+", path.get("d"))]
    boxes = []
    for x, y, width, height, _ in zip(*[iter(numbers)] * 5):
        boxes.append((min(x, x + width), min(y, y + height),
                      max(x, x + width), max(y, y + height)))
    return boxes


def touching_colours(root):
    """Pairs of colours whose notes touch on the picture, with the notes'
    paths transformed (the grid's) left out: those are checked by cell."""
    scaled = {id(path) for group in root.iter(SVG + "g")
              if group.get("transform") for path in group.iter(SVG + "path")}
    boxes = []
    for path in root.iter(SVG + "path"):
        if path.get("fill-opacity") is None or path.get("fill") is None or \
                id(path) in scaled:
            continue
        for box in rectangles(path):
            boxes.append((box, path.get("fill").lower()))
    boxes.sort()
    pairs = set()
    for i, ((x0, y0, x1, y1), colour) in enumerate(boxes):
        for (u0, v0, u1, v1), other in boxes[i + 1:]:
            if u0 > x1 + 1:
                break
            if other != colour and v0 <= y1 + 1 and y0 <= v1 + 1:
                pairs.add(tuple(sorted((colour, other))))
    return pairs


def print_least(what, pairs):
    if not pairs:
        print(what, "none")
        return
    distance, first, second = min((least_distance(a, b), a, b)
                                  for a, b in pairs)
    print("%s %.2f %s %s" % (what, distance, first, second))


def main():
    check_the_arithmetic()
    if sys.argv[1] == "--distances":
        colours = sys.argv[2:]
        for first in colours:
            print(" ".join("%.2f" % least_distance(first, second)
                           for second in colours))
        return
    root = ElementTree.parse(sys.argv[1]).getroot()
    swatches = []
    for group in root.iter(SVG + "g"):
        swatch = group.find(SVG + "rect[@class='swatch']")
        if group.get("class") == "legend" and swatch is not None:
            swatches.append(swatch.get("fill").lower())
    print("swatches", len(swatches))
    srgb = numpy.array([rgb_of(colour) for colour in swatches])
    for view in VIEWS:
        lab = lab_of(srgb, view)
        distances = ciede2000(lab[:, None, :], lab[None, :, :])
        numpy.fill_diagonal(distances, numpy.inf)
        first, second = numpy.unravel_index(numpy.argmin(distances),
                                            distances.shape)
        print("%s %.2f %s %s" % (view, distances[first, second],
                                 swatches[first], swatches[second]))

    # Each voice's strengths as drawn: its notes' opacities.
    strengths = {}
    for path in root.iter(SVG + "path"):
        opacity = path.get("fill-opacity")
        if opacity is not None:
            strengths.setdefault(path.get("fill").lower(),
                                 []).append(float(opacity))
    softest = (numpy.inf, "none")
    narrowest = (numpy.inf, "none")
    for colour, opacities in sorted(strengths.items()):
        # Over white, as sRGB values are blended.
        weak = min(opacities) * rgb_of(colour) + (1 - min(opacities))
        strong = max(opacities) * rgb_of(colour) + (1 - max(opacities))
        for view in VIEWS:
            weak_lab, strong_lab = lab_of(weak, view), lab_of(strong, view)
            page = float(ciede2000(weak_lab, lab_of(numpy.ones(3), view)))
            span = float(ciede2000(weak_lab, strong_lab))
            softest = min(softest, (page, colour))
            # The cue, always at full velocity, has no range.
            if min(opacities) < max(opacities):
                narrowest = min(narrowest, (span, colour))
    print("softest %.2f %s" % softest)
    print("range %.2f %s" % narrowest)
    print_least("legend", set(zip(swatches, swatches[1:])))
    print_least("roll", touching_colours(root))


main()
