#!/usr/bin/env python3
"""Draws the program's own pictures that are read from the program folder or built in:
the overlay logo "ivralogo.png", the preview's turning "connecting.png", the window icon
"ivra.ico" and the diagnostics state icons "tobe.png", "pass.png", "fail.png".
Plain Python (zlib only): run it from anywhere, it writes into resource/."""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'resource')
SS = 4  # supersampling per axis for smooth edges

# Quorvex colours
VIOLET = (0x67, 0x72, 0xE5)
WHITE = (255, 255, 255)
GREEN = (0x2E, 0xB8, 0x6E)
RED = (0xE0, 0x40, 0x40)
GREY = (0xC7, 0xC7, 0xCC)


class Canvas:
    def __init__(self, w, h, bg=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [list(bg) for _ in range(w * h)]

    def paint(self, coverage, colour, alpha=255):
        """coverage(x, y) -> bool at a sub-sample point; blends colour over each pixel."""
        for y in range(self.h):
            for x in range(self.w):
                hits = 0
                for sy in range(SS):
                    for sx in range(SS):
                        if coverage(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS):
                            hits += 1
                if not hits:
                    continue
                a = alpha * hits / (SS * SS) / 255.0
                p = self.px[y * self.w + x]
                da = p[3] / 255.0
                oa = a + da * (1 - a)
                for i in range(3):
                    p[i] = round((colour[i] * a + p[i] * da * (1 - a)) / oa) if oa else 0
                p[3] = round(oa * 255)

    def png(self, path, alpha=True):
        rows = bytearray()
        for y in range(self.h):
            rows.append(0)
            for x in range(self.w):
                p = self.px[y * self.w + x]
                rows.extend(p if alpha else p[:3])
        def chunk(tag, data):
            return struct.pack('>I', len(data)) + tag + data + struct.pack('>I', zlib.crc32(tag + data) & 0xffffffff)
        ihdr = struct.pack('>IIBBBBB', self.w, self.h, 8, 6 if alpha else 2, 0, 0, 0)
        data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(bytes(rows), 9)) + chunk(b'IEND', b'')
        with open(path, 'wb') as f:
            f.write(data)

    def ico(self, path):
        """A 32-bit BMP icon (XOR image bottom-up with alpha, empty AND mask)."""
        xor = bytearray()
        for y in reversed(range(self.h)):
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                xor.extend((b, g, r, a))
        mask_row = ((self.w + 31) // 32) * 4
        andmask = bytes(mask_row * self.h)
        header = struct.pack('<IiiHHIIiiII', 40, self.w, self.h * 2, 1, 32, 0, len(xor) + len(andmask), 0, 0, 0, 0)
        image = header + bytes(xor) + andmask
        icondir = struct.pack('<HHH', 0, 1, 1)
        entry = struct.pack('<BBBBHHII', self.w % 256, self.h % 256, 0, 0, 1, 32, len(image), 6 + 16)
        with open(path, 'wb') as f:
            f.write(icondir + entry + image)


def ring(cx, cy, r_out, r_in):
    return lambda x, y: r_in * r_in <= (x - cx) ** 2 + (y - cy) ** 2 <= r_out * r_out


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def segment(x0, y0, x1, y1, width):
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy
    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        px, py = x0 + t * dx, y0 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2
    return inside


def either(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def mark(cx, cy, r):
    """The Quorvex mark: a Q made of a ring and a tail."""
    return either(ring(cx, cy, r, r * 0.64),
                  segment(cx + r * 0.25, cy + r * 0.25, cx + r * 1.0, cy + r * 1.0, r * 0.3))


# 5x7 capitals for the word mark.
GLYPHS = {
    'Q': ['01110', '10001', '10001', '10001', '10101', '10010', '01101'],
    'U': ['10001', '10001', '10001', '10001', '10001', '10001', '01110'],
    'O': ['01110', '10001', '10001', '10001', '10001', '10001', '01110'],
    'R': ['11110', '10001', '10001', '11110', '10100', '10010', '10001'],
    'V': ['10001', '10001', '10001', '10001', '10001', '01010', '00100'],
    'E': ['11111', '10000', '10000', '11110', '10000', '10000', '11111'],
    'X': ['10001', '10001', '01010', '00100', '01010', '10001', '10001'],
}


def word(text, x0, y0, cell):
    cells = []
    for i, ch in enumerate(text):
        for r, row in enumerate(GLYPHS[ch]):
            for c, bit in enumerate(row):
                if bit == '1':
                    cells.append((x0 + (i * 6 + c) * cell, y0 + r * cell))
    return lambda x, y: any(cx <= x < cx + cell and cy <= y < cy + cell for cx, cy in cells)


def logo():
    # 176 x 40: the mark and the word on a translucent dark plate, for the top-right of the picture.
    c = Canvas(176, 40)
    plate = lambda x, y: 2 <= x <= 174 and 2 <= y <= 38
    c.paint(plate, (20, 22, 40), 110)
    c.paint(mark(20, 19, 13), VIOLET)
    c.paint(word('QUORVEX', 42, 10, 3), WHITE, 235)
    c.png(os.path.join(OUT, 'ivralogo.png'))


def connecting():
    # Grey field (the preview's placeholder colour) with a ring of dots fading round; turned by the
    # preview. 228 pixels wide so that the middle 160 pixels stay inside the picture at any angle.
    size = 228
    c = Canvas(size, size, (142, 142, 147, 255))
    cx = cy = size / 2
    for i in range(12):
        a = 2 * math.pi * i / 12
        fade = 60 + 195 * i / 11
        c.paint(disc(cx + 44 * math.cos(a), cy + 44 * math.sin(a), 7), WHITE, fade)
    c.paint(mark(cx - 1, cy - 1, 15), VIOLET)
    c.png(os.path.join(OUT, 'connecting.png'), alpha=False)


def icon():
    c = Canvas(32, 32)
    c.paint(lambda x, y: 1 <= x <= 31 and 1 <= y <= 31 and
            min(x - 1, 31 - x, y - 1, 31 - y) >= 0, VIOLET)
    c.paint(mark(15, 15, 10), WHITE)
    c.ico(os.path.join(OUT, 'ivra.ico'))


def state_icons():
    size = 40
    c = Canvas(size, size)
    c.paint(ring(20, 20, 16, 13), GREY)
    c.paint(either(disc(13, 20, 2.2), disc(20, 20, 2.2), disc(27, 20, 2.2)), GREY)
    c.png(os.path.join(OUT, 'tobe.png'))
    c = Canvas(size, size)
    c.paint(disc(20, 20, 16), GREEN)
    c.paint(either(segment(12, 21, 18, 27, 3.5), segment(18, 27, 29, 14, 3.5)), WHITE)
    c.png(os.path.join(OUT, 'pass.png'))
    c = Canvas(size, size)
    c.paint(disc(20, 20, 16), RED)
    c.paint(either(segment(13, 13, 27, 27, 3.5), segment(27, 13, 13, 27, 3.5)), WHITE)
    c.png(os.path.join(OUT, 'fail.png'))


if __name__ == '__main__':
    logo()
    connecting()
    icon()
    state_icons()
