#!/usr/bin/env python3
"""Draws the data-source library's animated faces and writes their tips into the language packs.

Each face is a small two-frame animated GIF (the second frame blinks), drawn
from the feature table below, so pictures and tips come from one place:

    resources/faces/<n>.gif                      n = 1 .. 82
    resources/Languages/<language>/info.xml      tips under "immsg.faces.fNN"

The chat page's and the composer's face pictures are the faces' emoji, drawn
at build time from the colour emoji font (tools/faces/FacePictures.cpp).

Run without arguments to rewrite the files, with --check to verify that the
committed files are what this script makes (a test runs that).
"""

import math
import os
import struct
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SIZE = 24

# name (zh), name (en), eyes, mouth, skin, extras
FACES = [
    ("微笑", "Smile", "dot", "smile", "sun", ""),
    ("撇嘴", "Pout", "dot", "pout", "sun", ""),
    ("色", "Adoring", "heart", "smile", "sun", ""),
    ("发呆", "Blank", "wide", "flat", "sun", ""),
    ("得意", "Cool", "shades", "smile", "sun", ""),
    ("流泪", "Crying", "closed", "frown", "sun", "tears"),
    ("害羞", "Shy", "dot", "small", "sun", "blush"),
    ("闭嘴", "Zipped", "dot", "zip", "sun", ""),
    ("睡", "Asleep", "closed", "o", "sun", "zzz"),
    ("大哭", "Sobbing", "closed", "open", "sky", "tears"),
    ("尴尬", "Awkward", "dot", "wave", "sun", "sweat"),
    ("发怒", "Furious", "angry", "frown", "red", "mark"),
    ("调皮", "Cheeky", "wink", "tongue", "sun", ""),
    ("呲牙", "Grin", "dot", "teeth", "sun", ""),
    ("惊讶", "Surprised", "wide", "o", "sun", ""),
    ("难过", "Sad", "sad", "frown", "sky", ""),
    ("酷", "Chilled", "shades", "flat", "sky", ""),
    ("冷汗", "Cold sweat", "wide", "wave", "sky", "sweat"),
    ("抓狂", "Frantic", "x", "open", "red", ""),
    ("吐", "Queasy", "closed", "wave", "leaf", ""),
    ("偷笑", "Snicker", "happy", "small", "sun", "hand"),
    ("可爱", "Cute", "big", "small", "sun", "blush"),
    ("白眼", "Eye roll", "up", "flat", "sun", ""),
    ("傲慢", "Haughty", "half", "pout", "sun", ""),
    ("饥饿", "Hungry", "dot", "tongue", "sun", "drop"),
    ("困", "Sleepy", "half", "o", "sun", ""),
    ("惊恐", "Scared", "wide", "open", "sky", "sweat"),
    ("流汗", "Sweating", "dot", "smile", "sun", "sweat"),
    ("憨笑", "Silly grin", "happy", "teeth", "sun", ""),
    ("大兵", "Soldier", "dot", "flat", "leaf", "helmet"),
    ("奋斗", "Striving", "angry", "teeth", "sun", "band"),
    ("咒骂", "Cursing", "angry", "wave", "red", "mark"),
    ("疑问", "Puzzled", "dot", "flat", "sun", "question"),
    ("嘘", "Hush", "dot", "o", "sun", "hand"),
    ("晕", "Dizzy", "spiral", "wave", "sun", ""),
    ("折磨", "Tormented", "x", "wave", "sky", ""),
    ("衰", "Unlucky", "sad", "flat", "dusk", "drop"),
    ("骷髅", "Skull", "hollow", "teeth", "bone", ""),
    ("敲打", "Knock", "x", "o", "sun", "bump"),
    ("再见", "Bye", "happy", "smile", "sun", "hand"),
    ("擦汗", "Phew", "happy", "flat", "sun", "sweat"),
    ("抠鼻", "Nose pick", "half", "flat", "sun", "hand"),
    ("鼓掌", "Applause", "happy", "open", "sun", "stars"),
    ("糗大了", "Embarrassed", "closed", "wave", "sun", "blush"),
    ("坏笑", "Smirk", "half", "smirk", "sun", ""),
    ("左哼哼", "Huff left", "left", "pout", "sun", ""),
    ("右哼哼", "Huff right", "right", "pout", "sun", ""),
    ("哈欠", "Yawn", "closed", "open", "sun", "drop"),
    ("鄙视", "Scorn", "half", "smirk", "leaf", ""),
    ("委屈", "Wronged", "sad", "wave", "sun", "tears"),
    ("快哭了", "Near tears", "big", "frown", "sun", "drop"),
    ("阴险", "Sly", "half", "smile", "dusk", ""),
    ("亲亲", "Kiss", "closed", "kiss", "sun", "heart"),
    ("吓", "Startled", "wide", "teeth", "sky", ""),
    ("可怜", "Pitiful", "big", "small", "sky", ""),
    ("笑哭", "Laughing tears", "happy", "open", "sun", "tears"),
    ("机智", "Clever", "wink", "smile", "sun", "stars"),
    ("皱眉", "Frown", "angry", "flat", "sun", ""),
    ("耶", "Yeah", "happy", "open", "sun", "stars"),
    ("吃瓜", "Onlooker", "dot", "o", "leaf", ""),
    ("加油", "Go", "angry", "smile", "sun", "band"),
    ("汗", "Sweat", "flat", "flat", "sun", "sweat"),
    ("天啊", "Oh no", "wide", "open", "dusk", ""),
    ("社会", "Tough", "shades", "smirk", "dusk", ""),
    ("旺柴", "Woof", "dot", "tongue", "sun", "ears"),
    ("好的", "OK", "happy", "smile", "leaf", ""),
    ("打脸", "Facepalm", "closed", "flat", "sun", "hand"),
    ("哇", "Wow", "star", "o", "sun", ""),
    ("嘿哈", "Hey-ha", "angry", "open", "sun", ""),
    ("捂脸", "Cover face", "closed", "smile", "sun", "hand"),
    ("奸笑", "Scheming", "half", "teeth", "sun", ""),
    ("发财", "Rich", "coin", "smile", "sun", ""),
    ("生病", "Unwell", "half", "flat", "leaf", "band"),
    ("失望", "Let down", "flat", "frown", "dusk", ""),
    ("无语", "Speechless", "flat", "flat", "sky", "drop"),
    ("爱心", "Love", "heart", "open", "red", "heart"),
    ("庆祝", "Celebrate", "happy", "teeth", "sun", "stars"),
    ("惊喜", "Delighted", "star", "open", "sun", ""),
    ("纠结", "Torn", "spiral", "flat", "sky", ""),
    ("思考", "Thinking", "up", "small", "sun", "question"),
    ("晚安", "Good night", "closed", "smile", "dusk", "zzz"),
    ("感叹", "Exclaim", "wide", "flat", "sun", "exclaim"),
]

# Palette index: colour (index 0 is the transparent background).
PALETTE = [
    (255, 255, 255),  # 0 background
    (40, 30, 20),     # 1 ink
    (255, 214, 64),   # 2 sun
    (150, 200, 255),  # 3 sky
    (255, 110, 90),   # 4 red
    (150, 220, 120),  # 5 leaf
    (200, 160, 230),  # 6 dusk
    (235, 235, 225),  # 7 bone
    (255, 255, 255),  # 8 white
    (255, 140, 170),  # 9 pink
    (70, 150, 255),   # 10 blue
    (220, 40, 40),    # 11 deep red
    (250, 180, 40),   # 12 gold
    (120, 80, 50),    # 13 brown
    (90, 90, 90),     # 14 grey
    (255, 170, 120),  # 15 skin of hands
]
INK, WHITE, PINK, BLUE, RED, GOLD, BROWN, GREY, HAND = 1, 8, 9, 10, 11, 12, 13, 14, 15
SKINS = {"sun": 2, "sky": 3, "red": 4, "leaf": 5, "dusk": 6, "bone": 7}


class Canvas:
    def __init__(self):
        self.px = [[0] * SIZE for _ in range(SIZE)]

    def fill(self, inside, colour):
        for y in range(SIZE):
            for x in range(SIZE):
                if inside(x + 0.5, y + 0.5):
                    self.px[y][x] = colour

    def disk(self, cx, cy, r, colour):
        self.fill(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, colour)

    def line(self, x0, y0, x1, y1, colour, width=1.2):
        def inside(x, y):
            dx, dy = x1 - x0, y1 - y0
            length = dx * dx + dy * dy
            t = 0 if length == 0 else max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length))
            px, py = x0 + t * dx, y0 + t * dy
            return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2
        self.fill(inside, colour)

    def arc(self, cx, cy, r, a0, a1, colour, width=1.2):
        """Angles in degrees, 0 to the right, 90 downwards."""
        def inside(x, y):
            d = math.hypot(x - cx, y - cy)
            if abs(d - r) > width / 2:
                return False
            a = math.degrees(math.atan2(y - cy, x - cx)) % 360
            lo, hi = a0 % 360, a1 % 360
            return lo <= a <= hi if lo <= hi else (a >= lo or a <= hi)
        self.fill(inside, colour)

    def rect(self, x0, y0, x1, y1, colour):
        self.fill(lambda x, y: x0 <= x <= x1 and y0 <= y <= y1, colour)


def draw_eyes(c, kind, blink):
    if blink and kind not in ("shades", "hollow", "x", "spiral", "coin", "heart", "star"):
        kind = "closed"
    for side, ex in ((0, 8.5), (1, 15.5)):
        ey = 9.5
        if kind == "dot":
            c.disk(ex, ey, 1.4, INK)
        elif kind == "big":
            c.disk(ex, ey, 2.4, INK)
            c.disk(ex - 0.7, ey - 0.8, 0.8, WHITE)
        elif kind == "wide":
            c.disk(ex, ey, 2.4, WHITE)
            c.arc(ex, ey, 2.4, 0, 360, INK, 0.9)
            c.disk(ex, ey, 1.0, INK)
        elif kind == "happy":
            c.arc(ex, ey + 1, 2, 200, 340, INK)
        elif kind == "closed":
            c.arc(ex, ey - 1, 2, 20, 160, INK)
        elif kind == "flat":
            c.line(ex - 2, ey, ex + 2, ey, INK)
        elif kind == "half":
            c.line(ex - 2, ey - 0.5, ex + 2, ey - 0.5, INK)
            c.rect(ex - 1.5, ey, ex + 1.5, ey + 1.2, INK)
        elif kind == "sad":
            c.disk(ex, ey + 0.5, 1.3, INK)
            c.line(ex - 2, ey - 2 + side * 1.5, ex + 2, ey - 0.5 - side * 1.5, INK, 1.0)
        elif kind == "angry":
            c.disk(ex, ey + 0.5, 1.3, INK)
            c.line(ex - 2, ey - 2.5 + side * 2, ex + 2, ey - 0.5 - side * 2, INK, 1.1)
        elif kind == "wink":
            if side == 0:
                c.disk(ex, ey, 1.4, INK)
            else:
                c.arc(ex, ey + 1, 2, 200, 340, INK)
        elif kind == "x":
            c.line(ex - 1.6, ey - 1.6, ex + 1.6, ey + 1.6, INK)
            c.line(ex - 1.6, ey + 1.6, ex + 1.6, ey - 1.6, INK)
        elif kind == "heart":
            c.disk(ex - 0.9, ey - 0.5, 1.2, RED)
            c.disk(ex + 0.9, ey - 0.5, 1.2, RED)
            c.fill(lambda x, y, ex=ex, ey=ey: y >= ey - 0.5 and abs(x - ex) <= 2.1 - (y - ey + 0.5) * 1.0, RED)
        elif kind == "star":
            for a in range(0, 360, 72):
                r = math.radians(a - 90)
                c.line(ex, ey, ex + 2.3 * math.cos(r), ey + 2.3 * math.sin(r), GOLD, 1.1)
        elif kind == "spiral":
            c.arc(ex, ey, 2.2, 0, 300, INK, 0.8)
            c.arc(ex, ey, 1.0, 120, 60, INK, 0.8)
        elif kind == "coin":
            c.disk(ex, ey, 2.2, GOLD)
            c.line(ex, ey - 1.6, ex, ey + 1.6, BROWN, 0.8)
        elif kind == "up":
            c.disk(ex, ey, 2.2, WHITE)
            c.arc(ex, ey, 2.2, 0, 360, INK, 0.8)
            c.disk(ex, ey - 1.2, 0.9, INK)
        elif kind in ("left", "right"):
            dx = -1.0 if kind == "left" else 1.0
            c.disk(ex, ey, 2.2, WHITE)
            c.arc(ex, ey, 2.2, 0, 360, INK, 0.8)
            c.disk(ex + dx, ey, 0.9, INK)
        elif kind == "hollow":
            c.disk(ex, ey, 2.3, INK)
    if kind == "shades":
        c.rect(5, 8, 11, 11.5, INK)
        c.rect(13, 8, 19, 11.5, INK)
        c.line(11, 9, 13, 9, INK, 1.0)


def draw_mouth(c, kind):
    cx, cy = 12, 16
    if kind == "smile":
        c.arc(cx, cy - 2, 4, 30, 150, INK)
    elif kind == "small":
        c.arc(cx, cy - 1, 2, 30, 150, INK)
    elif kind == "grin" or kind == "teeth":
        c.fill(lambda x, y: y >= cy - 1 and (x - cx) ** 2 / 20 + (y - cy + 1) ** 2 / 12 <= 1, INK)
        c.rect(cx - 3.5, cy - 1, cx + 3.5, cy + 0.2, WHITE)
    elif kind == "open":
        c.fill(lambda x, y: y >= cy - 1.5 and (x - cx) ** 2 / 12 + (y - cy + 1.5) ** 2 / 14 <= 1, INK)
        c.disk(cx, cy + 1.3, 1.2, RED)
    elif kind == "o":
        c.disk(cx, cy + 0.5, 1.7, INK)
    elif kind == "flat":
        c.line(cx - 3, cy + 0.5, cx + 3, cy + 0.5, INK)
    elif kind == "frown":
        c.arc(cx, cy + 3.5, 3.5, 210, 330, INK)
    elif kind == "pout":
        c.arc(cx, cy + 2.5, 2.2, 210, 330, INK)
    elif kind == "wave":
        for i in range(4):
            c.line(cx - 4 + 2 * i, cy + (0 if i % 2 else 1), cx - 2 + 2 * i, cy + (1 if i % 2 else 0), INK, 1.0)
    elif kind == "tongue":
        c.arc(cx, cy - 2, 4, 30, 150, INK)
        c.disk(cx + 1, cy + 2.2, 1.6, RED)
    elif kind == "zip":
        c.line(cx - 4, cy + 0.5, cx + 4, cy + 0.5, INK)
        for x in range(-3, 4, 2):
            c.line(cx + x, cy - 0.5, cx + x, cy + 1.5, INK, 0.8)
    elif kind == "smirk":
        c.line(cx - 3, cy + 1, cx + 2, cy + 1, INK)
        c.line(cx + 2, cy + 1, cx + 4, cy - 1, INK)
    elif kind == "kiss":
        c.arc(cx, cy - 0.5, 1.2, 270, 90, INK, 1.0)
        c.arc(cx, cy + 1.8, 1.2, 270, 90, INK, 1.0)


def draw_extras(c, kind, blink):
    if kind == "blush":
        c.disk(6, 13.5, 1.6, PINK)
        c.disk(18, 13.5, 1.6, PINK)
    elif kind == "tears":
        c.rect(7.5, 11, 9, 18, BLUE)
        c.rect(15, 11, 16.5, 18, BLUE)
    elif kind == "drop":
        c.disk(17, 14, 1.3, BLUE)
    elif kind == "sweat":
        c.disk(19.5, 6.5, 1.5, BLUE)
        c.line(19.5, 4, 19.5, 6, BLUE, 1.2)
    elif kind == "zzz":
        x = 17 if not blink else 18
        c.line(x, 1.5, x + 3, 1.5, BLUE, 0.9)
        c.line(x + 3, 1.5, x, 4.5, BLUE, 0.9)
        c.line(x, 4.5, x + 3, 4.5, BLUE, 0.9)
    elif kind == "mark":
        c.line(17, 3, 19, 5, RED, 1.0)
        c.line(19, 3, 17, 5, RED, 1.0)
    elif kind == "hand":
        c.disk(17, 18, 3, HAND)
        c.arc(17, 18, 3, 0, 360, BROWN, 0.7)
    elif kind == "question":
        c.arc(20, 3.5, 1.8, 180, 90, BLUE, 1.0)
        c.disk(20, 8, 0.7, BLUE)
    elif kind == "exclaim":
        c.line(20.5, 1, 20.5, 5.5, RED, 1.4)
        c.disk(20.5, 7.5, 0.8, RED)
    elif kind == "stars":
        for sx, sy in ((3, 3), (21, 4)) if not blink else ((4, 4), (20, 3)):
            c.line(sx - 1.5, sy, sx + 1.5, sy, GOLD, 0.9)
            c.line(sx, sy - 1.5, sx, sy + 1.5, GOLD, 0.9)
    elif kind == "heart":
        hx, hy = (20, 4) if not blink else (19.5, 3)
        c.disk(hx - 0.9, hy, 1.1, RED)
        c.disk(hx + 0.9, hy, 1.1, RED)
        c.fill(lambda x, y: y >= hy and abs(x - hx) <= 2.0 - (y - hy) * 0.9, RED)
    elif kind == "helmet":
        c.fill(lambda x, y: y <= 6.5 and (x - 12) ** 2 + (y - 10) ** 2 <= 100, GREY)
    elif kind == "band":
        c.rect(3, 4.5, 21, 6.3, RED)
    elif kind == "bump":
        c.disk(12, 2.5, 2, PINK)
    elif kind == "ears":
        c.disk(4, 4, 2.5, BROWN)
        c.disk(20, 4, 2.5, BROWN)


def draw_face(face, blink):
    _, _, eyes, mouth, skin, extra = face
    c = Canvas()
    if extra == "ears":
        draw_extras(c, extra, blink)
    c.disk(12, 12, 10.5, SKINS[skin])
    c.arc(12, 12, 10.5, 0, 360, INK, 1.0)
    draw_eyes(c, eyes, blink)
    draw_mouth(c, mouth)
    if extra != "ears":
        draw_extras(c, extra, blink)
    return c.px


def lzw(pixels, min_code_size):
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    table = {(i,): i for i in range(clear)}
    next_code, code_size = end + 1, min_code_size + 1
    out, bits, nbits = bytearray(), 0, 0

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += code_size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    emit(clear)
    prefix = (pixels[0],)
    for p in pixels[1:]:
        candidate = prefix + (p,)
        if candidate in table:
            prefix = candidate
            continue
        emit(table[prefix])
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << code_size) and code_size < 12:
                code_size += 1
        else:
            emit(clear)
            table = {(i,): i for i in range(clear)}
            next_code, code_size = end + 1, min_code_size + 1
        prefix = (p,)
    emit(table[prefix])
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def gif(frames, delays):
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", SIZE, SIZE, 0xF3, 0, 0)  # global table of 16 colours
    for r, g, b in PALETTE:
        data += bytes((r, g, b))
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for pixels, delay in zip(frames, delays):
        data += gif_frame([v for row in pixels for v in row], SIZE, SIZE, delay, 0x09)  # transparent index 0
    data.append(0x3B)
    return bytes(data)


def gif_frame(indices, width, height, delay, disposal_flags):
    """One frame of 16-colour indices: its control block (delay in 1/100 s) and the image."""
    data = bytearray(b"\x21\xF9\x04" + struct.pack("<BHBB", disposal_flags, delay, 0, 0))
    data += b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0)
    data.append(4)
    stream = lzw(indices, 4)
    for i in range(0, len(stream), 255):
        block = stream[i:i + 255]
        data.append(len(block))
        data += block
    data.append(0)
    return bytes(data)


def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def info_xml(column):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<Texts>", "  <Faces>"]
    for i, face in enumerate(FACES):
        lines.append('    <TextInfo name="immsg.faces.f%02d" value="%s"/>' % (i + 1, xml_escape(face[column])))
    lines += ["  </Faces>", "</Texts>", ""]
    return "\n".join(lines).encode("utf-8")


def outputs():
    files = {}
    for i, face in enumerate(FACES):
        files["resources/faces/%d.gif" % (i + 1)] = gif([draw_face(face, False), draw_face(face, True)], [180, 15])
    files["resources/Languages/Chinese/info.xml"] = info_xml(0)
    files["resources/Languages/English/info.xml"] = info_xml(1)
    return files


def write_or_check(root, files, check, script):
    """Writes files (path below root -> content), or with check lists the ones that differ."""
    stale = []
    for relative, content in files.items():
        path = os.path.join(root, relative)
        if check:
            try:
                with open(path, "rb") as f:
                    if f.read() != content:
                        stale.append(relative)
            except OSError:
                stale.append(relative)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    if stale:
        print("out of date (run %s):" % script, ", ".join(stale))
        return 1
    return 0


def main():
    assert len(FACES) == 82, len(FACES)
    return write_or_check(ROOT, outputs(), "--check" in sys.argv[1:], "tools/faces/make_faces.py")

if __name__ == "__main__":
    sys.exit(main())
