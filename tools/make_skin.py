#!/usr/bin/env python3
"""Draws the installer's skin pictures and packs them with the layouts into the
skin archive (a deflated zip) that the build embeds as resource "ZIPRES" 102.

Every picture is drawn here, in one flat style: dark window backgrounds with
a red accent for the main window and the boxes, a light one for the SDK
window; controls as rounded shapes with simple glyphs. Shapes are antialiased
from their signed distance (coverage = 0.5 - distance, clamped), which keeps
this script free of imaging libraries and fast enough for a build step.

The Windows build packs the pictures smaller with --zopflipng PATH: each PNG
is re-encoded losslessly by zopflipng (the same pixels, the filters and the
deflate stream it finds smallest), on every core at once.

usage: make_skin.py LAYOUT_DIR OUTPUT.zip [--zopflipng PATH]
"""
import concurrent.futures
import math
import multiprocessing
import os
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

ACCENT = (0xFF, 0x3F, 0x3F)
ACCENT_HOT = (0xFF, 0x5C, 0x5C)
ACCENT_OFF = (0x6A, 0x2E, 0x33)
DARK_TOP = (0x26, 0x25, 0x2C)
DARK_BOTTOM = (0x17, 0x16, 0x1B)
BLUE = (0x00, 0x80, 0xFF)
BLUE_HOT = (0x26, 0x95, 0xFF)
WHITE = (0xFF, 0xFF, 0xFF)


# The scale the pictures are drawn at: 1, or 1.5 and 2 for the copies the
# windows take on high-DPI screens ("img/@1.5x/", "img/@2x/"). Drawing code
# works in 1x units; the canvas maps them to its pixels.
SCALE = 1


class Canvas:
    """Straight-alpha RGBA pixels with 'over' compositing; `w` and `h` in 1x
    units, `pw` and `ph` the pixels at SCALE."""

    def __init__(self, w, h, fill=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.s = SCALE
        self.pw, self.ph = int(round(w * SCALE)), int(round(h * SCALE))
        self.px = [list(fill) for _ in range(self.pw * self.ph)]

    def blend(self, x, y, color, cover):
        """At pixel (x, y)."""
        if cover <= 0 or not (0 <= x < self.pw and 0 <= y < self.ph):
            return
        r, g, b = color[:3]
        a = (color[3] / 255.0 if len(color) > 3 else 1.0) * min(cover, 1.0)
        p = self.px[y * self.pw + x]
        da = p[3] / 255.0
        oa = a + da * (1 - a)
        if oa <= 0:
            return
        for i, c in enumerate((r, g, b)):
            p[i] = int(round((c * a + p[i] * da * (1 - a)) / oa))
        p[3] = int(round(oa * 255))

    def gradient(self, top, bottom):
        for y in range(self.ph):
            t = y / max(1, self.ph - 1)
            c = [int(round(top[i] + (bottom[i] - top[i]) * t)) for i in range(3)] + [255]
            for x in range(self.pw):
                self.px[y * self.pw + x] = list(c)

    def shape(self, sdf, color, box=None, shade=None):
        """Fills where the signed distance is negative; `shade(x, y)` may vary the colour."""
        s = self.s
        x0, y0, x1, y1 = (v * s for v in (box or (0, 0, self.w, self.h)))
        for y in range(max(0, int(y0) - 1), min(self.ph, int(math.ceil(y1)) + 1)):
            for x in range(max(0, int(x0) - 1), min(self.pw, int(math.ceil(x1)) + 1)):
                # Distances in 1x units, coverage over this canvas's pixels.
                d = sdf((x + 0.5) / s, (y + 0.5) / s) * s
                cover = 0.5 - d
                if cover > 0:
                    self.blend(x, y, shade(x / s, y / s) if shade else color, cover)

    def png(self):
        raw = bytearray()
        for y in range(self.ph):
            raw.append(0)
            for p in self.px[y * self.pw:(y + 1) * self.pw]:
                raw.extend(p)
        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data +
                    struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
        return (b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", self.pw, self.ph, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def rrect(x0, y0, x1, y1, r):
    cx, cy, hw, hh = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2
    def sdf(x, y):
        qx, qy = abs(x - cx) - hw + r, abs(y - cy) - hh + r
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r
    return sdf


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - width / 2


def segment(ax, ay, bx, by, width):
    def sdf(x, y):
        px, py, dx, dy = x - ax, y - ay, bx - ax, by - ay
        t = max(0, min(1, (px * dx + py * dy) / (dx * dx + dy * dy)))
        return math.hypot(px - dx * t, py - dy * t) - width / 2
    return sdf


def polyline(points, width):
    parts = [segment(*points[i], *points[i + 1], width) for i in range(len(points) - 1)]
    return lambda x, y: min(p(x, y) for p in parts)


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


# A 5x7 capital font for the wordmark.
GLYPHS = {
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "01010", "01010", "00100"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
}


def wordmark(c, text, x0, y0, cell, color):
    for i, ch in enumerate(text):
        for row, bits in enumerate(GLYPHS[ch]):
            for col, bit in enumerate(bits):
                if bit == "1":
                    x = x0 + (i * 6 + col) * cell
                    y = y0 + row * cell
                    c.shape(rrect(x, y, x + cell, y + cell, 0), color, (x, y, x + cell, y + cell))


def logo_tile(c, x0, y0, size, top, bottom):
    """The product mark: a rounded tile with a white play shape."""
    c.shape(rrect(x0, y0, x0 + size, y0 + size, size * 0.22), None, (x0, y0, x0 + size, y0 + size),
            shade=lambda x, y: mix(top, bottom, (y - y0) / size))
    s = size
    tri = [(x0 + 0.38 * s, y0 + 0.28 * s), (x0 + 0.38 * s, y0 + 0.72 * s), (x0 + 0.74 * s, y0 + 0.5 * s)]
    def sdf(x, y):
        crosses = [(bx - ax) * (y - ay) - (by - ay) * (x - ax)
                   for (ax, ay), (bx, by) in zip(tri, tri[1:] + tri[:1])]
        inside = all(v >= 0 for v in crosses) or all(v <= 0 for v in crosses)
        edge = polyline(tri + [tri[0]], 0)(x, y)
        return -edge if inside else edge
    c.shape(sdf, WHITE, (x0, y0, x0 + s, y0 + s))


def background(w, h, light=False):
    c = Canvas(w, h)
    if light:
        c.gradient((0xFF, 0xFF, 0xFF), (0xF1, 0xF3, 0xF7))
        c.shape(circle(w * 0.92, -h * 0.1, h * 0.45), (0x00, 0x80, 0xFF, 22), (w * 0.45, 0, w, h * 0.4))
    else:
        c.gradient(DARK_TOP, DARK_BOTTOM)
        c.shape(circle(w * 0.95, -h * 0.15, h * 0.5), ACCENT + (18,), (w * 0.4, 0, w, h * 0.4))
        c.shape(circle(-w * 0.05, h * 1.05, h * 0.45), ACCENT + (12,), (0, h * 0.55, w * 0.45, h))
    return c


def button(w, h, fill, text_fill=None, outline=None, radius=None):
    c = Canvas(w, h)
    r = radius if radius is not None else h / 2
    if fill:
        top, bottom = fill
        c.shape(rrect(0, 0, w, h, r), None, shade=lambda x, y: mix(top, bottom, y / h))
    if outline:
        inner = rrect(1, 1, w - 1, h - 1, r - 1)
        c.shape(lambda x, y: abs(inner(x, y)) - 0.6, outline)
    return c


def glyph_button(size, draw, color):
    c = Canvas(size, size)
    draw(c, size, color)
    return c


def draw_close(c, s, color):
    c.shape(polyline([(3.5, 3.5), (s - 3.5, s - 3.5)], 1.6), color)
    c.shape(polyline([(s - 3.5, 3.5), (3.5, s - 3.5)], 1.6), color)


def draw_minimum(c, s, color):
    c.shape(segment(3, s / 2 + 0.5, s - 3, s / 2 + 0.5, 1.6), color)


def draw_chevron(down):
    def draw(c, s, color):
        c.shape(ring(s / 2, s / 2, s / 2 - 1, 1.2), color)
        if down:
            pts = [(s * 0.3, s * 0.42), (s * 0.5, s * 0.62), (s * 0.7, s * 0.42)]
        else:
            pts = [(s * 0.3, s * 0.58), (s * 0.5, s * 0.38), (s * 0.7, s * 0.58)]
        c.shape(polyline(pts, 1.5), color)
    return draw


def option(selected, light=False):
    c = Canvas(16, 16)
    if selected:
        c.shape(rrect(0.5, 0.5, 15.5, 15.5, 3.5), BLUE if light else ACCENT)
        c.shape(polyline([(4, 8.2), (7, 11), (12, 5)], 1.8), WHITE)
    else:
        inner = rrect(1, 1, 15, 15, 3)
        c.shape(lambda x, y: abs(inner(x, y)) - 0.6, (0x99, 0x99, 0xA0) if light else (0xB6, 0xB6, 0xB8))
    return c


def dot(color):
    c = Canvas(12, 12)
    c.shape(circle(6, 6, 4), color)
    return c


def carousel(hue_top, hue_bottom, index):
    w, h = 664, 355
    c = Canvas(w, h)
    c.gradient(hue_top, hue_bottom)
    c.shape(circle(w * 0.82, h * 0.25, 150), WHITE + (26,), (w * 0.82 - 151, 0, w, h * 0.25 + 151))
    c.shape(circle(w * 0.15, h * 0.95, 110), WHITE + (18,), (0, h * 0.95 - 111, w * 0.15 + 111, h))
    # A computer screen with app tiles: what the product does.
    sx0, sy0, sx1, sy1 = 212, 92, 452, 242
    c.shape(rrect(sx0, sy0, sx1, sy1, 10), (0x12, 0x12, 0x18, 230), (sx0, sy0, sx1, sy1))
    c.shape(rrect(300, 246, 364, 256, 3), (0x12, 0x12, 0x18, 200), (300, 246, 364, 256))
    for k in range(6):
        tx = sx0 + 22 + (k % 3) * 70
        ty = sy0 + 20 + (k // 3) * 60
        t = ((k + index) % 6) / 6.0
        col = mix(hue_top, WHITE, 0.25 + 0.5 * t)
        c.shape(rrect(tx, ty, tx + 52, ty + 44, 9), col, (tx, ty, tx + 52, ty + 44))
    return c


def wordmark_image(w, h, color, cell):
    c = Canvas(w, h)
    width = (len("ZENTROVA") * 6 - 1) * cell
    wordmark(c, "ZENTROVA", (w - width) / 2, (h - 7 * cell) / 2, cell, color)
    return c


def tag_image(w, h):
    c = button(w, h, (ACCENT, ACCENT), radius=h / 2)
    cell = max(1, (h - 8) // 7)
    width = (4 * 6 - 1) * cell
    wordmark(c, "BETA", (w - width) // 2, (h - 7 * cell) // 2, cell, WHITE)
    return c


def feedback_icon():
    c = Canvas(17, 17)
    c.shape(rrect(1, 1.5, 16, 12.5, 3.5), ACCENT)
    c.shape(polyline([(4, 12), (4, 15.5), (8, 12)], 1.6), ACCENT)
    for k in range(3):
        c.shape(circle(5 + k * 3.5, 7, 1.1), WHITE)
    return c


def ico_from_png(png, size):
    # An icon file holding one PNG image (read by every Windows since Vista).
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32,
                                                      len(png), 22) + png


def pictures():
    grey = (0x8E, 0x8D, 0x94)
    light = (0xE6, 0xE6, 0xEA)
    p = {}
    p["bkg_main.png"] = background(664, 480)
    p["bkg_custom_install.png"] = background(664, 580)
    p["bkg_message.png"] = background(474, 220)
    p["bkg_sdk_main.png"] = background(606, 412, light=True)
    p["avr_title.png"] = wordmark_image(92, 16, WHITE, 1.8)
    p["avr_tag.png"] = tag_image(47, 21)
    p["avr_title_tag.png"] = tag_image(34, 16)
    avr = Canvas(135, 160)
    logo_tile(avr, 7, 0, 120, ACCENT_HOT, (0xC8, 0x24, 0x30))
    wordmark(avr, "ZENTROVA", (135 - 47 * 2.4) / 2, 134, 2.4, WHITE)
    p["avr.png"] = avr
    app = Canvas(104, 104)
    logo_tile(app, 0, 0, 104, (0x3D, 0xC4, 0x8C), (0x1F, 0x8F, 0x5E))
    p["app_logo.png"] = app
    sdk = Canvas(104, 104)
    logo_tile(sdk, 0, 0, 104, BLUE_HOT, (0x00, 0x5E, 0xC4))
    p["sdk_avr.png"] = sdk
    p["close_btn_normal.png"] = glyph_button(16, draw_close, grey)
    p["close_btn_hover.png"] = glyph_button(16, draw_close, light)
    p["minimum_btn_normal.png"] = glyph_button(16, draw_minimum, grey)
    p["minimum_btn_hover.png"] = glyph_button(16, draw_minimum, light)
    for down, name in ((True, "down"), (False, "up")):
        p["expand_%s_btn_normal.png" % name] = glyph_button(16, draw_chevron(down), ACCENT)
        p["expand_%s_btn_hover.png" % name] = glyph_button(16, draw_chevron(down), ACCENT_HOT)
    p["normal_opt.png"] = option(False)
    p["select_opt.png"] = option(True)
    p["carousel_enable_btn.png"] = dot(WHITE)
    p["carousel_disable_btn.png"] = dot((0xFF, 0xFF, 0xFF, 90))
    p["main_btn_normal.png"] = button(148, 42, (ACCENT_HOT, ACCENT))
    p["main_btn_hover.png"] = button(148, 42, ((0xFF, 0x70, 0x70), ACCENT_HOT))
    p["main_btn_disable.png"] = button(148, 42, (ACCENT_OFF, ACCENT_OFF))
    for state, fill in (("normal", (ACCENT_HOT, ACCENT)), ("hover", ((0xFF, 0x70, 0x70), ACCENT_HOT)),
                        ("disable", (ACCENT_OFF, ACCENT_OFF))):
        b = button(148, 42, fill)
        b.shape(circle(22, 21, 7), WHITE + (230,), (14, 13, 30, 29))
        p["main_app_btn_%s.png" % state] = b
    p["confirm_btn_normal.png"] = button(112, 40, (ACCENT_HOT, ACCENT))
    p["confirm_btn_hover.png"] = button(112, 40, ((0xFF, 0x70, 0x70), ACCENT_HOT))
    p["cancel_btn_normal.png"] = button(112, 40, ((0x3A, 0x39, 0x41), (0x33, 0x32, 0x3A)))
    p["cancel_btn_hover.png"] = button(112, 40, ((0x48, 0x47, 0x50), (0x40, 0x3F, 0x48)))
    p["browse_btn_normal.png"] = button(92, 32, None, outline=ACCENT, radius=4)
    p["browse_btn_hover.png"] = button(92, 32, ((0x3A, 0x26, 0x2A), (0x3A, 0x26, 0x2A)), outline=ACCENT_HOT, radius=4)
    p["custom_install_edit.png"] = button(500, 32, ((0xF4, 0xF4, 0xF6), (0xEC, 0xEC, 0xEF)), radius=4)
    p["process_normal.png"] = button(600, 6, ((0x3A, 0x39, 0x41), (0x3A, 0x39, 0x41)), radius=3)
    p["process_light.png"] = button(600, 6, (ACCENT_HOT, ACCENT), radius=3)
    p["feedback_icon.png"] = feedback_icon()
    p["sdk_cancel_btn_normal.png"] = button(136, 48, ((0xEE, 0xEF, 0xF2), (0xE6, 0xE7, 0xEB)), radius=8)
    p["sdk_cancel_btn_hover.png"] = button(136, 48, ((0xE2, 0xE4, 0xE9), (0xDA, 0xDC, 0xE2)), radius=8)
    p["sdk_confirm_btn_normal.png"] = button(136, 48, (BLUE_HOT, BLUE), radius=8)
    p["sdk_confirm_btn_hover.png"] = button(136, 48, ((0x4D, 0xA8, 0xFF), BLUE_HOT), radius=8)
    p["sdk_confirm_btn_disable.png"] = button(136, 48, ((0x99, 0xCC, 0xFF), (0x99, 0xCC, 0xFF)), radius=8)
    # Four pictures of distinct colour: the tests tell them apart by it.
    hues = [((0xC8, 0x2E, 0x3C), (0x5A, 0x14, 0x22)), ((0x1E, 0x6E, 0xD2), (0x0E, 0x2A, 0x5E)),
            ((0x1F, 0xA8, 0x6A), (0x0C, 0x44, 0x2E)), ((0x8A, 0x3C, 0xD6), (0x34, 0x16, 0x5A))]
    for i, (top, bottom) in enumerate(hues):
        p["carousel_%d.png" % i] = carousel(top, bottom, i)
    return p


def drawn(scale):
    """[(file name, PNG bytes)] of every picture at `scale`."""
    global SCALE
    SCALE = scale
    return [(name, canvas.png()) for name, canvas in pictures().items()]


def smaller_pngs(files, zopflipng):
    """`files` with every PNG re-encoded losslessly by zopflipng."""
    names = [name for name in sorted(files) if name.endswith(".png")]
    with tempfile.TemporaryDirectory() as work:
        def one(index):
            source = os.path.join(work, "%d.png" % index)
            target = os.path.join(work, "%d.out.png" % index)
            with open(source, "wb") as f:
                f.write(files[names[index]])
            subprocess.run([zopflipng, "-y", source, target], check=True, stdout=subprocess.DEVNULL)
            with open(target, "rb") as f:
                return f.read()
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
            packed = list(pool.map(one, range(len(names))))
    out = dict(files)
    for name, data in zip(names, packed):
        if len(data) < len(out[name]):
            out[name] = data
    return out


def main():
    args = sys.argv[1:]
    zopflipng = None
    if "--zopflipng" in args:
        at = args.index("--zopflipng")
        zopflipng = args[at + 1]
        del args[at:at + 2]
    layout_dir, output = args[0], args[1]
    files = {}
    for name in sorted(os.listdir(layout_dir)):
        if name.endswith(".xml"):
            with open(os.path.join(layout_dir, name), "rb") as f:
                files[name] = f.read()
    for name, png in drawn(1):
        files["img/" + name] = png
    files["img/app_logo_source.ico"] = ico_from_png(files["img/app_logo.png"], 104)
    # The high-DPI copies, one scale per process (the drawing is pure Python).
    with multiprocessing.Pool(2) as pool:
        for folder, pngs in zip(("@1.5x", "@2x"), pool.map(drawn, (1.5, 2))):
            for name, png in pngs:
                files["img/%s/%s" % (folder, name)] = png
    if zopflipng:
        files = smaller_pngs(files, zopflipng)
    tmp = output + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name in sorted(files):
            # A fixed date keeps the archive the same from build to build.
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, files[name])
    os.replace(tmp, output)


if __name__ == "__main__":
    main()
