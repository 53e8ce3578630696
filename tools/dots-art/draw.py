#!/usr/bin/env python3
"""Draws the Dots' body and accessory pictures and their head outlines.

Each body shape is one polygon in the 120-unit drawing square. The same
polygon paints the picture and gives the outline rows (leftmost and rightmost
point every 2 units) that the avatar code uses to fit hair and clothes, so the
two can never disagree. Pictures are written as SVG, rendered with
rsvg-convert and packed with cwebp (librsvg2-bin and webp).

    python3 tools/dots-art/draw.py            # pictures and outline table
    python3 tools/dots-art/draw.py --outlines # the outline table only
"""

import math
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PUBLIC = os.path.join(ROOT, "web", "public", "dots")
OUTLINES_TS = os.path.join(ROOT, "web", "src", "dots", "avatar", "outlines.ts")

COLORS = [
    "#ff7a2f", "#2f7bff", "#3dbe4b", "#ff5fa2", "#8b5cf6", "#f2b705", "#14b8a6", "#e5484d",
    "#aab6c5", "#454451", "#eee1c5", "#243653", "#956447", "#bad83b", "#a44f9e", "#81c9ed",
    "#99ddc2", "#8d354b", "#edac8c",
]
SHAPES = ["circle", "square", "tri", "capsule", "ghost", "star"]
# First and last outline row of each shape.
RANGES = {
    "circle": (21.9, 105.9), "square": (22.2, 104.2), "tri": (25.0, 103.0),
    "capsule": (21.5, 105.5), "ghost": (25.9, 101.9), "star": (23.3, 103.3),
}
PX = 240  # pictures are drawn at twice the drawing square


def superellipse(cx, cy, rx, ry_top, ry_bottom, p_top, p_bottom, n=240):
    pts = []
    for i in range(n):
        a = 2 * math.pi * i / n
        c, s = math.cos(a), math.sin(a)
        ry, p = (ry_bottom, p_bottom) if s > 0 else (ry_top, p_top)
        x = cx + rx * math.copysign(abs(c) ** (2 / p), c)
        y = cy + ry * math.copysign(abs(s) ** (2 / p), s)
        pts.append((x, y))
    return pts


def rounded_poly(corners, radius, steps=10):
    """A polygon whose corners are rounded by arcs of the given radius."""
    pts = []
    n = len(corners)
    for i in range(n):
        p0, p1, p2 = corners[i - 1], corners[i], corners[(i + 1) % n]
        v1 = (p0[0] - p1[0], p0[1] - p1[1])
        v2 = (p2[0] - p1[0], p2[1] - p1[1])
        l1, l2 = math.hypot(*v1), math.hypot(*v2)
        u1, u2 = (v1[0] / l1, v1[1] / l1), (v2[0] / l2, v2[1] / l2)
        r = radius if isinstance(radius, (int, float)) else radius[i]
        cut = min(r, l1 / 2.2, l2 / 2.2)
        a = (p1[0] + u1[0] * cut, p1[1] + u1[1] * cut)
        b = (p1[0] + u2[0] * cut, p1[1] + u2[1] * cut)
        for k in range(steps + 1):
            t = k / steps
            # quadratic curve through the corner point
            x = (1 - t) ** 2 * a[0] + 2 * (1 - t) * t * p1[0] + t * t * b[0]
            y = (1 - t) ** 2 * a[1] + 2 * (1 - t) * t * p1[1] + t * t * b[1]
            pts.append((x, y))
    return pts


def shape_polygon(shape):
    """The shape's polygon, stretched so it spans exactly its outline range."""
    top, bottom = RANGES[shape]
    top -= 0.5
    bottom += 0.5
    poly = raw_polygon(shape)
    lo = min(y for _, y in poly)
    hi = max(y for _, y in poly)
    return [(x, top + (y - lo) * (bottom - top) / (hi - lo)) for x, y in poly]


def raw_polygon(shape):
    top, bottom = RANGES[shape]
    top -= 0.5
    bottom += 0.5
    if shape == "circle":
        return superellipse(60, 63.9, 42.7, 63.9 - top, bottom - 63.9, 2.0, 2.5)
    if shape == "square":
        return rounded_poly([(18.5, top), (101.5, top), (103, bottom), (17, bottom)], 16)
    if shape == "tri":
        return rounded_poly([(60, top - 5), (106, bottom), (14, bottom)], [14, 12, 12])
    if shape == "capsule":
        r = 30
        pts = []
        for i in range(121):
            a = math.pi + math.pi * i / 120
            pts.append((60 + r * math.cos(a), top + r + r * math.sin(a)))
        for i in range(121):
            a = math.pi * i / 120
            pts.append((60 + r * math.cos(a), bottom - r + r * math.sin(a)))
        return pts
    if shape == "ghost":
        r = 38
        pts = []
        for i in range(121):
            a = math.pi + math.pi * i / 120
            pts.append((60 + r * math.cos(a), top + r + r * math.sin(a)))
        pts.append((100, bottom - 8))
        # a wavy hem of three scallops
        for i in range(1, 61):
            x = 100 - 80 * i / 60
            y = bottom - 4 + 4 * math.cos(i / 60 * 3 * 2 * math.pi)
            pts.append((x, y))
        pts.append((20, bottom - 8))
        return pts
    if shape == "star":
        big = (bottom - top) / (1 + math.cos(math.pi / 5))
        cy = top + big
        corners = []
        for i in range(10):
            a = -math.pi / 2 + i * math.pi / 5
            r = big if i % 2 == 0 else big * 0.58
            corners.append((60 + r * math.cos(a), cy + r * math.sin(a)))
        return rounded_poly(corners, [5 if i % 2 == 0 else 7 for i in range(10)], 8)
    raise ValueError(shape)


def scan(poly, y):
    xs = []
    n = len(poly)
    for i in range(n):
        (x1, y1), (x2, y2) = poly[i], poly[(i + 1) % n]
        if (y1 <= y < y2) or (y2 <= y < y1):
            xs.append(x1 + (y - y1) * (x2 - x1) / (y2 - y1))
    return (min(xs), max(xs)) if xs else None


def outline_rows(shape, poly):
    first, last = RANGES[shape]
    rows = []
    y = first
    while y <= last + 1e-6:
        hit = scan(poly, y)
        if hit is None:
            raise SystemExit(f"{shape}: no outline at {y}")
        rows.append((round(y, 1), round(hit[0], 1), round(hit[1], 1)))
        y += 2
    return rows


def shade(color, t):
    ch = [int(color[i:i + 2], 16) for i in (1, 3, 5)]
    out = [round(c + (255 - c) * t) if t > 0 else round(c * (1 + t)) for c in ch]
    return "#" + "".join(f"{c:02x}" for c in out)


def path_of(poly):
    return "M" + " L".join(f"{x:.2f},{y:.2f}" for x, y in poly) + " Z"


def body_svg(shape, color, poly):
    d = path_of(poly)
    light, dark, deep = shade(color, 0.32), shade(color, -0.22), shade(color, -0.45)
    top = RANGES[shape][0]
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="{PX}" height="{PX}" viewBox="0 0 120 120">
<defs>
<radialGradient id="g" cx="38%" cy="30%" r="78%"><stop offset="0" stop-color="{light}"/><stop offset="0.55" stop-color="{color}"/><stop offset="1" stop-color="{dark}"/></radialGradient>
<clipPath id="c"><path d="{d}"/></clipPath>
<pattern id="fuzz" width="3" height="3" patternUnits="userSpaceOnUse"><circle cx="1" cy="1" r="0.45" fill="#ffffff" opacity="0.10"/><circle cx="2.4" cy="2.2" r="0.4" fill="#000000" opacity="0.06"/></pattern>
</defs>
<ellipse cx="60" cy="{RANGES[shape][1] + 1.5:.1f}" rx="34" ry="4" fill="#000000" opacity="0.16"/>
<path d="{d}" fill="url(#g)"/>
<g clip-path="url(#c)">
<path d="{d}" fill="url(#fuzz)"/>
<ellipse cx="84" cy="96" rx="40" ry="26" fill="{deep}" opacity="0.22"/>
<ellipse cx="44" cy="{top + 14:.1f}" rx="16" ry="8" fill="#ffffff" opacity="0.28" transform="rotate(-20 44 {top + 14:.1f})"/>
</g>
<path d="{d}" fill="none" stroke="{deep}" stroke-opacity="0.55" stroke-width="1.4" stroke-linejoin="round"/>
<path d="{d}" fill="none" stroke="#ffffff" stroke-opacity="0.35" stroke-width="0.8" stroke-dasharray="2 2.4" transform="translate(60 64) scale(0.94) translate(-60 -64)"/>
</svg>"""


# Accessory pictures: (box width, box height) in drawing units, then the drawing.
ACCESSORIES = {
    "none": (10, 10, ""),
    "headset": (105.6, 96.1, """
<path d="M12,58 C12,14 93.6,14 93.6,58" fill="none" stroke="#2b2b36" stroke-width="7" stroke-linecap="round"/>
<path d="M12,58 C12,14 93.6,14 93.6,58" fill="none" stroke="#5a5a6e" stroke-width="2.5" stroke-linecap="round"/>
<rect x="2" y="46" width="16" height="26" rx="7" fill="#2b2b36"/><rect x="5" y="50" width="8" height="18" rx="4" fill="#ff7a2f"/>
<rect x="87.6" y="46" width="16" height="26" rx="7" fill="#2b2b36"/><rect x="92.6" y="50" width="8" height="18" rx="4" fill="#ff7a2f"/>
<path d="M10,68 Q12,88 36,88" fill="none" stroke="#2b2b36" stroke-width="3" stroke-linecap="round"/>
<ellipse cx="39" cy="88" rx="5" ry="4" fill="#3b3b48"/>"""),
    "cap": (50.4, 44.35, """
<path d="M5,34 C5,6 45.4,6 45.4,34 Z" fill="#e5484d"/>
<path d="M5,34 C5,6 45.4,6 45.4,34" fill="none" stroke="#9e2a2f" stroke-width="1.6"/>
<path d="M25.2,7 L25.2,34" stroke="#b8363b" stroke-width="1.2"/>
<circle cx="25.2" cy="7" r="3" fill="#b8363b"/>
<path d="M2,34 Q25,44 49,34 Q25,39 2,34 Z" fill="#b8363b"/>
<path d="M3,33 L48,33 Q50,38 46,40 L5,40 Q1,38 3,33 Z" fill="#2b2b36"/>"""),
    "glasses": (46.5, 18.37, """
<circle cx="11.5" cy="9.2" r="8" fill="#ffffff" fill-opacity="0.25" stroke="#2b2b36" stroke-width="2.4"/>
<circle cx="35" cy="9.2" r="8" fill="#ffffff" fill-opacity="0.25" stroke="#2b2b36" stroke-width="2.4"/>
<path d="M19.5,8.4 Q23.25,5.5 27,8.4" fill="none" stroke="#2b2b36" stroke-width="2"/>
<path d="M3.5,8 L0.5,6.5 M43,8 L46,6.5" stroke="#2b2b36" stroke-width="2" stroke-linecap="round"/>
<path d="M7,5.5 L10,4.5" stroke="#ffffff" stroke-width="1.4" stroke-linecap="round"/>"""),
    "sunglasses": (46.5, 18.6, """
<path d="M2.5,3 L21,3 Q21.5,16 12,16.5 Q3,16.5 2.5,3 Z" fill="#14141c" stroke="#000000" stroke-width="1.2"/>
<path d="M25.5,3 L44,3 Q43.5,16.5 34.5,16.5 Q25,16 25.5,3 Z" fill="#14141c" stroke="#000000" stroke-width="1.2"/>
<path d="M21,5 Q23.25,3.5 25.5,5" fill="none" stroke="#000000" stroke-width="2"/>
<path d="M0.5,3 L46,3" stroke="#000000" stroke-width="2" stroke-linecap="round"/>
<path d="M6,6 L10,5 M29,6 L33,5" stroke="#ffffff" stroke-opacity="0.7" stroke-width="1.6" stroke-linecap="round"/>"""),
    "halo": (52.8, 20.86, """
<ellipse cx="26.4" cy="10.4" rx="23" ry="7.2" fill="none" stroke="#e8b923" stroke-width="4.5"/>
<ellipse cx="26.4" cy="10.4" rx="23" ry="7.2" fill="none" stroke="#fff3a8" stroke-width="1.6"/>
<ellipse cx="26.4" cy="10.4" rx="26" ry="9.6" fill="none" stroke="#ffe680" stroke-opacity="0.35" stroke-width="1.4"/>"""),
    "ribbon": (36, 23.04, """
<path d="M18,11.5 L3,2 Q0,11.5 3,21 Z" fill="#ff5fa2" stroke="#c2306f" stroke-width="1.2" stroke-linejoin="round"/>
<path d="M18,11.5 L33,2 Q36,11.5 33,21 Z" fill="#ff5fa2" stroke="#c2306f" stroke-width="1.2" stroke-linejoin="round"/>
<path d="M6,6 Q5,11.5 6,17 M30,6 Q31,11.5 30,17" fill="none" stroke="#ffffff" stroke-opacity="0.45" stroke-width="1.2"/>
<circle cx="18" cy="11.5" r="4.2" fill="#e5408a" stroke="#c2306f" stroke-width="1.2"/>"""),
    "bowtie": (33, 19.14, """
<path d="M16.5,9.6 L2,1.5 Q0,9.6 2,17.6 Z" fill="#2f7bff" stroke="#1b4fa8" stroke-width="1.2" stroke-linejoin="round"/>
<path d="M16.5,9.6 L31,1.5 Q33,9.6 31,17.6 Z" fill="#2f7bff" stroke="#1b4fa8" stroke-width="1.2" stroke-linejoin="round"/>
<circle cx="8" cy="6.5" r="1" fill="#ffffff" opacity="0.6"/><circle cx="25" cy="12.5" r="1" fill="#ffffff" opacity="0.6"/>
<rect x="13" y="5.8" width="7" height="7.6" rx="2.2" fill="#1f5fd0" stroke="#1b4fa8" stroke-width="1"/>"""),
}


def accessory_svg(width, height, body):
    w = max(2, round(width * 4))
    h = max(2, round(height * 4))
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {width} {height}">{body}
</svg>"""


def render(svg, out, tmp):
    src = os.path.join(tmp, "in.svg")
    png = os.path.join(tmp, "out.png")
    with open(src, "w") as f:
        f.write(svg)
    subprocess.run(["rsvg-convert", "-o", png, src], check=True)
    subprocess.run(["cwebp", "-quiet", "-q", "88", "-alpha_q", "100", png, "-o", out], check=True)


def write_outlines(rows_by_shape):
    lines = [
        "// Written by tools/dots-art/draw.py from the same polygons that paint the",
        "// body pictures: do not edit by hand, run the script.",
        "",
        "/** Rows (y, left x, right x) every 2 units from the head's top to its bottom. */",
        "export const HEAD_OUTLINES: Readonly<Record<string, readonly (readonly [number, number, number])[]>> = {",
    ]
    for shape in SHAPES:
        lines.append(f"  {shape}: [")
        rows = rows_by_shape[shape]
        for i in range(0, len(rows), 6):
            chunk = ", ".join(f"[{y}, {l}, {r}]" for y, l, r in rows[i:i + 6])
            lines.append(f"    {chunk},")
        lines.append("  ],")
    lines.append("};")
    with open(OUTLINES_TS, "w") as f:
        f.write("\n".join(lines) + "\n")


# Rows of the circle that other views measure against: kept exactly.
CIRCLE_PINNED = {0: (21.9, 53.7, 65.6), 21: (63.9, 17.3, 102.7), 42: (105.9, 49.2, 69.8)}


def polygon_of_rows(rows):
    """The body polygon through the outline rows, closed half a unit beyond the first and last."""
    first, last = rows[0], rows[-1]
    left = [(first[1] + 1.5, first[0] - 0.5)] + [(l, y) for y, l, _ in rows] + [(last[1] + 1.5, last[0] + 0.5)]
    right = [(last[2] - 1.5, last[0] + 0.5)] + [(r, y) for y, _, r in reversed(rows)] + [(first[2] - 1.5, first[0] - 0.5)]
    return left + right


def main():
    polys = {shape: shape_polygon(shape) for shape in SHAPES}
    circle = outline_rows("circle", polys["circle"])
    for index, row in CIRCLE_PINNED.items():
        circle[index] = row
    polys["circle"] = polygon_of_rows(circle)
    write_outlines({shape: outline_rows(shape, polys[shape]) for shape in SHAPES})
    if "--outlines" in sys.argv:
        return
    for tool in ("rsvg-convert", "cwebp"):
        if shutil.which(tool) is None:
            raise SystemExit(f"{tool} is missing (apt-get install librsvg2-bin webp)")
    os.makedirs(os.path.join(PUBLIC, "bodies"), exist_ok=True)
    os.makedirs(os.path.join(PUBLIC, "accessories"), exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for shape in SHAPES:
            for color in COLORS:
                out = os.path.join(PUBLIC, "bodies", f"{shape}-{color[1:]}.webp")
                render(body_svg(shape, color, polys[shape]), out, tmp)
        for name, (w, h, body) in ACCESSORIES.items():
            render(accessory_svg(w, h, body), os.path.join(PUBLIC, "accessories", f"{name}.webp"), tmp)


if __name__ == "__main__":
    main()
