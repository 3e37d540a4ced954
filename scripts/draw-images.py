#!/usr/bin/env python3
"""Draws the program's own pictures that are read from the program folder or built in:
the overlay logo "ivralogo.png", the preview's turning "connecting.png", the window icon
"ivra.ico", the diagnostics state icons "tobe.png", "pass.png", "fail.png", the upload rows'
"play.png", "pause.png", "remove.png", "close1.png", "uploadicon.png" and "resume.png", and the upload
page's empty-list pictures "Nodata.png" and "Nodata_en.png".
Plain Python (zlib only; text from the installed DejaVu and WenQuanYi Micro Hei fonts): run it from
anywhere, it writes into resource/."""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'resource')
SS = 4  # supersampling per axis for smooth edges

FONT_LATIN_BOLD = '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf'
FONT_LATIN = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'
FONT_CJK = '/usr/share/fonts/truetype/wqy/wqy-microhei.ttc'

# Quorvex colours
VIOLET = (0x67, 0x72, 0xE5)
WHITE = (255, 255, 255)
GREEN = (0x2E, 0xB8, 0x6E)
RED = (0xE0, 0x40, 0x40)
GREY = (0xC7, 0xC7, 0xCC)
TEXT_GREY = (0x8E, 0x8E, 0x93)
LAVENDER = (0xD0, 0xD4, 0xF5)
REMOVE_RED = (0xE8, 0x38, 0x27)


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
                if hits:
                    self.blend(x, y, alpha * hits / (SS * SS) / 255.0, colour)

    def blend(self, x, y, a, colour):
        p = self.px[y * self.w + x]
        da = p[3] / 255.0
        oa = a + da * (1 - a)
        for i in range(3):
            p[i] = round((colour[i] * a + p[i] * da * (1 - a)) / oa) if oa else 0
        p[3] = round(oa * 255)

    def fill(self, polygons, colour, alpha=255):
        """Fills closed polygons (lists of (x, y) in pixels) by the non-zero rule: exact coverage
        across each row, 8 sample lines down each pixel."""
        lines = 8
        edges = []
        for poly in polygons:
            for i in range(len(poly)):
                (x0, y0), (x1, y1) = poly[i], poly[(i + 1) % len(poly)]
                if y0 != y1:
                    edges.append((x0, y0, x1, y1, min(y0, y1), max(y0, y1)))
        if not edges:
            return
        top = max(0, int(min(e[4] for e in edges)))
        bottom = min(self.h - 1, int(max(e[5] for e in edges)))
        for y in range(top, bottom + 1):
            row = [0.0] * (self.w + 1)
            for s in range(lines):
                yy = y + (s + 0.5) / lines
                cross = sorted((x0 + (yy - y0) * (x1 - x0) / (y1 - y0), 1 if y1 > y0 else -1)
                               for x0, y0, x1, y1, lo, hi in edges if lo <= yy < hi)
                winding = 0
                for k, (x, d) in enumerate(cross):
                    winding += d
                    if winding == 0 or k + 1 == len(cross):
                        continue
                    a, b = max(0.0, x), min(float(self.w), cross[k + 1][0])
                    px = int(a)
                    while px < b and px < self.w:
                        row[px] += min(b, px + 1) - max(a, px)
                        px += 1
            for x in range(self.w):
                if row[x] > 0:
                    self.blend(x, y, alpha / 255.0 * min(1.0, row[x] / lines), colour)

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


class Font:
    """A TrueType font (or the first font of a collection) read with the standard library only:
    outlines of the glyf table through the cmap, advances from hmtx."""

    def __init__(self, path, index=0):
        with open(path, 'rb') as f:
            self.data = data = f.read()
        base = 0
        if data[:4] == b'ttcf':
            base = struct.unpack('>I', data[12 + 4 * index:16 + 4 * index])[0]
        count = struct.unpack('>H', data[base + 4:base + 6])[0]
        self.tables = {}
        for i in range(count):
            rec = base + 12 + 16 * i
            tag = data[rec:rec + 4].decode('latin-1')
            offset, length = struct.unpack('>II', data[rec + 8:rec + 16])
            self.tables[tag] = (offset, length)
        head = self.tables['head'][0]
        self.units = struct.unpack('>H', data[head + 18:head + 20])[0]
        self.long_loca = struct.unpack('>h', data[head + 50:head + 52])[0] == 1
        hhea = self.tables['hhea'][0]
        self.ascent, self.descent = struct.unpack('>hh', data[hhea + 4:hhea + 8])
        self.hmetrics = struct.unpack('>H', data[hhea + 34:hhea + 36])[0]
        self.cmap = self._read_cmap()

    def _u16(self, pos):
        return struct.unpack('>H', self.data[pos:pos + 2])[0]

    def _read_cmap(self):
        data = self.data
        start = self.tables['cmap'][0]
        chosen = None
        for i in range(self._u16(start + 2)):
            platform, encoding, offset = struct.unpack('>HHI', data[start + 4 + 8 * i:start + 12 + 8 * i])
            fmt = self._u16(start + offset)
            if platform == 3 and encoding == 10 and fmt == 12:
                chosen = (start + offset, 12)
                break
            if platform == 3 and encoding == 1 and fmt == 4 and chosen is None:
                chosen = (start + offset, 4)
        table, fmt = chosen
        mapping = {}
        if fmt == 12:
            groups = struct.unpack('>I', data[table + 12:table + 16])[0]
            for g in range(groups):
                first, last, glyph = struct.unpack('>III', data[table + 16 + 12 * g:table + 28 + 12 * g])
                for c in range(first, last + 1):
                    mapping[c] = glyph + c - first
            return mapping
        segs = self._u16(table + 6) // 2
        ends = table + 14
        starts = ends + 2 * segs + 2
        deltas = starts + 2 * segs
        ranges = deltas + 2 * segs
        for s in range(segs):
            end, first = self._u16(ends + 2 * s), self._u16(starts + 2 * s)
            delta, ro = self._u16(deltas + 2 * s), self._u16(ranges + 2 * s)
            for c in range(first, end + 1):
                if c == 0xFFFF:
                    continue
                if ro == 0:
                    glyph = (c + delta) & 0xFFFF
                else:
                    glyph = self._u16(ranges + 2 * s + ro + 2 * (c - first))
                    glyph = (glyph + delta) & 0xFFFF if glyph else 0
                mapping[c] = glyph
        return mapping

    def advance(self, glyph):
        hmtx = self.tables['hmtx'][0]
        return self._u16(hmtx + 4 * min(glyph, self.hmetrics - 1))

    def _glyph_range(self, glyph):
        loca = self.tables['loca'][0]
        if self.long_loca:
            a, b = struct.unpack('>II', self.data[loca + 4 * glyph:loca + 4 * glyph + 8])
        else:
            a, b = (2 * v for v in struct.unpack('>HH', self.data[loca + 2 * glyph:loca + 2 * glyph + 4]))
        return self.tables['glyf'][0] + a, b - a

    def contours(self, glyph, dx=0, dy=0):
        """Closed contours of the glyph as lists of (x, y, on_curve) in font units."""
        data = self.data
        pos, length = self._glyph_range(glyph)
        if length == 0:
            return []
        n = struct.unpack('>h', data[pos:pos + 2])[0]
        if n < 0:  # composite: the parts moved by their offsets
            out = []
            p = pos + 10
            while True:
                flags, part = struct.unpack('>HH', data[p:p + 4])
                p += 4
                if flags & 1:
                    ax, ay = struct.unpack('>hh', data[p:p + 4])
                    p += 4
                else:
                    ax, ay = struct.unpack('>bb', data[p:p + 2])
                    p += 2
                p += 2 if flags & 8 else 4 if flags & 0x40 else 8 if flags & 0x80 else 0
                out += self.contours(part, dx + ax, dy + ay)
                if not flags & 0x20:
                    return out
        ends = struct.unpack('>%dH' % n, data[pos + 10:pos + 10 + 2 * n])
        p = pos + 10 + 2 * n
        p += 2 + self._u16(p)
        total = ends[-1] + 1 if n else 0
        flags = []
        while len(flags) < total:
            f = data[p]
            p += 1
            flags.append(f)
            if f & 8:
                flags += [f] * data[p]
                p += 1
        coords = []
        for short, same in ((2, 16), (4, 32)):
            v, vals = 0, []
            for f in flags:
                if f & short:
                    d = data[p]
                    p += 1
                    v += d if f & same else -d
                elif not f & same:
                    v += struct.unpack('>h', data[p:p + 2])[0]
                    p += 2
                vals.append(v)
            coords.append(vals)
        out, first = [], 0
        for end in ends:
            out.append([(coords[0][i] + dx, coords[1][i] + dy, flags[i] & 1) for i in range(first, end + 1)])
            first = end + 1
        return out


def flatten(contour, scale, ox, oy, steps=6):
    """A glyph contour (font units, y up) as a polygon in pixels (y down)."""
    pts = [(ox + x * scale, oy - y * scale, on) for x, y, on in contour]
    if not pts:
        return []
    # Start on a point on the curve (between two control points when none is).
    start = next((i for i, p in enumerate(pts) if p[2]), None)
    if start is None:
        a, b = pts[0], pts[1]
        pts.insert(0, ((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, 1))
        start = 0
    pts = pts[start:] + pts[:start] + [pts[start]]
    out = [pts[0][:2]]
    control = None
    for x, y, on in pts[1:]:
        if on:
            if control is None:
                out.append((x, y))
            else:
                px, py = out[-1]
                for k in range(1, steps + 1):
                    t = k / steps
                    out.append(((1 - t) ** 2 * px + 2 * t * (1 - t) * control[0] + t * t * x,
                                (1 - t) ** 2 * py + 2 * t * (1 - t) * control[1] + t * t * y))
                control = None
        else:
            if control is not None:
                mx, my = (control[0] + x) / 2, (control[1] + y) / 2
                px, py = out[-1]
                for k in range(1, steps + 1):
                    t = k / steps
                    out.append(((1 - t) ** 2 * px + 2 * t * (1 - t) * control[0] + t * t * mx,
                                (1 - t) ** 2 * py + 2 * t * (1 - t) * control[1] + t * t * my))
            control = (x, y)
    return out


def text_width(font, text, px):
    return sum(font.advance(font.cmap.get(ord(ch), 0)) for ch in text) * px / font.units


def text(font, string, px, x, baseline, spacing=0.0):
    """Polygons of `string` set at `px` pixels per em from (x, baseline)."""
    scale = px / font.units
    polygons = []
    for ch in string:
        glyph = font.cmap.get(ord(ch), 0)
        polygons += [flatten(c, scale, x, baseline) for c in font.contours(glyph)]
        x += font.advance(glyph) * scale + spacing
    return polygons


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


def arc(cx, cy, r_out, r_in, start, end):
    """The part of a ring from angle `start` clockwise to `end` (degrees, 0 to the right, y down)."""
    def inside(x, y):
        d2 = (x - cx) ** 2 + (y - cy) ** 2
        if not r_in * r_in <= d2 <= r_out * r_out:
            return False
        return (math.degrees(math.atan2(y - cy, x - cx)) - start) % 360 <= (end - start) % 360
    return inside


def either(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def mark(cx, cy, r):
    """The Quorvex mark: a Q made of a ring and a tail."""
    return either(ring(cx, cy, r, r * 0.64),
                  segment(cx + r * 0.25, cy + r * 0.25, cx + r * 1.0, cy + r * 1.0, r * 0.3))


def logo():
    # 176 x 40: the mark and the word on a translucent dark plate, for the top-right of the picture.
    c = Canvas(176, 40)
    plate = lambda x, y: 2 <= x <= 174 and 2 <= y <= 38
    c.paint(plate, (20, 22, 40), 110)
    c.paint(mark(20, 19, 13), VIOLET)
    # The word in DejaVu Sans Bold, fitted to the plate right of the mark.
    font = Font(FONT_LATIN_BOLD)
    word, spacing = 'QUORVEX', 0.6
    px = 20.0
    while text_width(font, word, px) + spacing * (len(word) - 1) > 122:
        px -= 0.25
    c.fill(text(font, word, px, 42, 27, spacing), WHITE, 240)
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


def row_buttons():
    # 21 x 21, shown at that size on the upload rows: play (a solid triangle), pause (two bars),
    # remove and cancel (a cross of two strokes), upload and retry, each filling most of the button.
    c = Canvas(21, 21)
    c.paint(lambda x, y: x >= 6 and abs(y - 10.5) <= (16.5 - x) * 0.58, VIOLET)
    c.png(os.path.join(OUT, 'play.png'))
    c = Canvas(21, 21)
    c.paint(lambda x, y: 4 <= y < 17 and (5 <= x < 9 or 12 <= x < 16), VIOLET)
    c.png(os.path.join(OUT, 'pause.png'))
    cross = either(segment(6, 6, 15, 15, 2.0), segment(15, 6, 6, 15, 2.0))
    c = Canvas(21, 21)
    c.paint(cross, REMOVE_RED)
    c.png(os.path.join(OUT, 'remove.png'))
    # The cancel cross of the waiting and uploading rows, in the rows' grey.
    c = Canvas(21, 21)
    c.paint(cross, TEXT_GREY)
    c.png(os.path.join(OUT, 'close1.png'))
    # Upload (the waiting rows' start button): a solid arrow head on a stem, over a base line.
    c = Canvas(21, 21)
    c.fill([[(10.5, 3), (17, 9.5), (4, 9.5)], [(9, 9), (12, 9), (12, 14), (9, 14)]], VIOLET)
    c.fill([[(4, 16), (17, 16), (17, 18), (4, 18)]], VIOLET)
    c.png(os.path.join(OUT, 'uploadicon.png'))
    # Retry (the uploading rows): a thick ring open at the top, its end a solid head turning clockwise.
    c = Canvas(21, 21)
    cx, cy, r_out, r_in, end = 10.5, 11.5, 6.9, 4.7, 265.0
    c.paint(arc(cx, cy, r_out, r_in, 310.0, end), VIOLET)
    a = math.radians(end)
    rm = (r_out + r_in) / 2
    px, py = cx + rm * math.cos(a), cy + rm * math.sin(a)
    tx, ty = -math.sin(a), math.cos(a)  # clockwise along the ring
    nx, ny = math.cos(a), math.sin(a)
    c.fill([[(px + 4.2 * tx, py + 4.2 * ty), (px + 3.5 * nx, py + 3.5 * ny), (px - 3.5 * nx, py - 3.5 * ny)]],
           VIOLET)
    c.png(os.path.join(OUT, 'resume.png'))


def no_data():
    # 240 x 160 on the upload page's white: an empty tray and the words under it.
    for name, words, font_path in (('Nodata.png', '暂无数据', FONT_CJK), ('Nodata_en.png', 'No data', FONT_LATIN)):
        c = Canvas(240, 160, (255, 255, 255, 255))
        tray = lambda x, y: 64 <= x <= 176 and 62 <= y <= 100 and (y >= 96 or x <= 68 or x >= 172)
        # Back sheet, the tray's rim and its opening.
        c.paint(lambda x, y: 86 <= x <= 154 and 26 <= y <= 78, LAVENDER)
        c.paint(either(segment(92, 38, 148, 38, 3), segment(92, 48, 136, 48, 3), segment(92, 58, 142, 58, 3)),
                (0xAF, 0xB6, 0xED))
        c.paint(lambda x, y: 64 <= x <= 176 and 66 <= y <= 100, (0xE4, 0xE7, 0xFA))
        c.paint(either(segment(64, 66, 88, 66, 3), segment(152, 66, 176, 66, 3), segment(88, 66, 96, 78, 3),
                       segment(152, 66, 144, 78, 3), segment(96, 78, 144, 78, 3)), (0xAF, 0xB6, 0xED))
        c.paint(tray, (0xAF, 0xB6, 0xED))
        font = Font(font_path)
        px = 18
        width = text_width(font, words, px)
        c.fill(text(font, words, px, (240 - width) / 2, 132), TEXT_GREY)
        c.png(os.path.join(OUT, name), alpha=False)


if __name__ == '__main__':
    logo()
    connecting()
    icon()
    state_icons()
    row_buttons()
    no_data()
