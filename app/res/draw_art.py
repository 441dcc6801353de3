#!/usr/bin/env python3
"""Draws the program's two pictures and writes them next to this script:

  product.bmp  64 x 64, 24-bit: the About box's product picture, a stack of
               discs above a drive with its tray out (a stylised autoloader)
  tray.ico     the icon in the notification area and of the program, one disc
               above a drive, drawn at 16, 20, 24, 32 and 48 pixels (96 to
               288 DPI, and the large icon): 24-bit colour with a 1-bit mask

Plain Python 3, no packages: shapes are rendered with 4 x 4 supersampling and
written as BMP/ICO bytes. Run it again after a change; the output is
deterministic.
"""
import math
import struct
from pathlib import Path

HERE = Path(__file__).resolve().parent
SUPERSAMPLE = 4


class Canvas:
    """An RGBA picture drawn at SUPERSAMPLE times its size. Shapes are given
    in units of a `design` x `design` picture, scaled to `size` pixels."""

    def __init__(self, size, design=None):
        self.size = size
        self.unit = (design or size) / size
        self.n = size * SUPERSAMPLE
        self.px = [[(0, 0, 0, 0)] * self.n for _ in range(self.n)]

    def fill(self, inside, colour):
        """Paints every subsample whose centre (in picture pixels) is inside."""
        for y in range(self.n):
            fy = (y + 0.5) / SUPERSAMPLE * self.unit
            row = self.px[y]
            for x in range(self.n):
                fx = (x + 0.5) / SUPERSAMPLE * self.unit
                c = colour(fx, fy) if callable(colour) else colour
                if inside(fx, fy):
                    row[x] = c if len(c) == 4 else c + (255,)

    def pixels(self, background):
        """The picture at its size, averaged, over `background` (RGB)."""
        out = []
        s2 = SUPERSAMPLE * SUPERSAMPLE
        for y in range(self.size):
            row = []
            for x in range(self.size):
                acc = [0, 0, 0]
                alpha = 0
                for sy in range(SUPERSAMPLE):
                    for sx in range(SUPERSAMPLE):
                        r, g, b, a = self.px[y * SUPERSAMPLE + sy][x * SUPERSAMPLE + sx]
                        alpha += a
                        for i, v in enumerate((r, g, b)):
                            acc[i] += v * a + background[i] * (255 - a)
                row.append((tuple(round(v / (255 * s2)) for v in acc), alpha / (255 * s2)))
            out.append(row)
        return out


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def ring(cx, cy, rx, ry, inner):
    outer = ellipse(cx, cy, rx, ry)
    hole = ellipse(cx, cy, rx * inner, ry * inner)
    return lambda x, y: outer(x, y) and not hole(x, y)


def mix(a, b, t):
    t = min(max(t, 0.0), 1.0)
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def disc_surface(cx, cy, rx, ry):
    """Silver with a faint rainbow sheen that turns around the centre."""
    def colour(x, y):
        angle = math.atan2((y - cy) / ry, (x - cx) / rx)
        sheen = (math.sin(angle * 2 + 0.6) + 1) / 2
        hue = (angle / (2 * math.pi)) % 1.0
        rainbow = (
            round(200 + 55 * math.cos(2 * math.pi * hue)),
            round(200 + 55 * math.cos(2 * math.pi * (hue - 1 / 3))),
            round(200 + 55 * math.cos(2 * math.pi * (hue - 2 / 3))),
        )
        return mix((176, 184, 196), rainbow, 0.25 + 0.5 * sheen)
    return colour


def draw_disc(canvas, cx, cy, rx, ry, edge=(96, 104, 120)):
    canvas.fill(ellipse(cx, cy, rx, ry), edge)
    canvas.fill(ring(cx, cy, rx - 0.8, ry - 0.6, 0.3), disc_surface(cx, cy, rx, ry))
    canvas.fill(ring(cx, cy, rx * 0.3, ry * 0.3, 0.55), (120, 128, 140))


def product_picture():
    c = Canvas(64)
    # Tile: a deep blue panel with a lighter top edge.
    c.fill(rounded_rect(1, 1, 63, 63, 7), lambda x, y: mix((70, 110, 170), (24, 44, 88), y / 64))
    # The autoloader's input: a stack of five discs seen slightly from above.
    for i in range(5):
        draw_disc(c, 32, 28 - i * 3.2, 20, 7.5)
    # Guide posts either side of the stack.
    for x in (9.5, 52.5):
        c.fill(rounded_rect(x - 1.5, 10, x + 1.5, 38, 1.2), lambda px, py: mix((210, 214, 222), (140, 146, 160), py / 40))
    # The drive: a dark body with its tray out in front.
    c.fill(rounded_rect(6, 40, 58, 56, 3), lambda x, y: mix((92, 96, 106), (40, 42, 48), (y - 40) / 16))
    c.fill(rounded_rect(8, 43, 56, 47, 1.5), (24, 26, 30))                    # tray slot
    c.fill(rounded_rect(14, 45, 50, 52, 1.5), (196, 200, 208))                # tray
    c.fill(ellipse(32, 48.5, 12, 2.6), (150, 156, 168))                        # disc recess
    c.fill(ellipse(51, 51.5, 1.6, 1.6), (90, 230, 110))                        # activity light
    return c.pixels(background=(212, 208, 200))


def tray_icon(size):
    c = Canvas(size, design=16)
    # One disc above a small drive with a green light.
    draw_disc(c, 8, 6.2, 6.6, 4.6, edge=(60, 66, 80))
    c.fill(rounded_rect(1, 11, 15, 15, 1.2), (56, 60, 70))
    c.fill(rounded_rect(2.5, 12.3, 10.5, 13.3, 0.4), (20, 22, 26))
    c.fill(ellipse(12.8, 12.9, 1.1, 1.1), (90, 230, 110))
    return c.pixels(background=(150, 150, 150))


def bmp_rows(pixels):
    """Bottom-up rows of BGR bytes, each padded to four bytes."""
    rows = []
    for row in reversed(pixels):
        data = b"".join(bytes((b, g, r)) for (r, g, b), _ in row)
        rows.append(data + b"\0" * (-len(data) % 4))
    return b"".join(rows)


def info_header(width, height, image_bytes):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, image_bytes, 2835, 2835, 0, 0)


def write_bmp(path, pixels):
    size = len(pixels)
    image = bmp_rows(pixels)
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(image), 0, 0, 14 + 40)
    path.write_bytes(header + info_header(size, size, len(image)) + image)


def icon_image(pixels):
    size = len(pixels)
    colour = bmp_rows(pixels)
    # AND mask, bottom-up, 1 bit a pixel, rows padded to 32 bits: 1 = transparent.
    mask = b""
    for row in reversed(pixels):
        bits = [1 if alpha < 0.5 else 0 for _, alpha in row]
        data = bytes(sum(bit << (7 - i) for i, bit in enumerate(bits[k:k + 8])) for k in range(0, size, 8))
        mask += data + b"\0" * (-len(data) % 4)
    # The icon's header gives twice the height: colour image and mask.
    return info_header(size, size * 2, len(colour) + len(mask)) + colour + mask


def write_ico(path, pictures):
    images = [icon_image(pixels) for pixels in pictures]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for pixels, image in zip(pictures, images):
        size = len(pixels)
        directory += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 24, len(image), offset)
        offset += len(image)
    path.write_bytes(directory + b"".join(images))


if __name__ == "__main__":
    write_bmp(HERE / "product.bmp", product_picture())
    write_ico(HERE / "tray.ico", [tray_icon(size) for size in (16, 20, 24, 32, 48)])
