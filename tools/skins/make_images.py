#!/usr/bin/env python3
"""Draws the pictures of the login, message-box and shared skins.

Pure Python (no imaging library): shapes are sampled 4x4 per pixel for smooth
edges and written as RGBA PNG files under resources/Res.
"""
import math
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "Res")
SS = 4


def write_png(path, w, h, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * w * 4:(y + 1) * w * 4]) for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png)


def render(w, h, shade):
    """shade(x, y) -> (r, g, b, a) or None, sampled at sub-pixel points."""
    out = []
    for y in range(h):
        for x in range(w):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    c = shade(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS)
                    if c:
                        a = c[3] / 255.0
                        acc[0] += c[0] * a
                        acc[1] += c[1] * a
                        acc[2] += c[2] * a
                        acc[3] += a
            n = SS * SS
            a = acc[3] / n
            if a > 0:
                out += [int(acc[0] / acc[3] + 0.5), int(acc[1] / acc[3] + 0.5), int(acc[2] / acc[3] + 0.5),
                        int(a * 255 + 0.5)]
            else:
                out += [0, 0, 0, 0]
    return out


def in_round_rect(x, y, l, t, r, b, rad):
    if x < l or x > r or y < t or y > b:
        return False
    cx = min(max(x, l + rad), r - rad)
    cy = min(max(y, t + rad), b - rad)
    return (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad


def mix(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(3))


def logo(path):
    size = 96
    top, bottom = (0x3A, 0x8D, 0xFF), (0x1F, 0x5B, 0xE0)

    def shade(x, y):
        if not in_round_rect(x, y, 2, 2, size - 2, size - 2, 22):
            return None
        # A white speech bubble with three dots.
        bx, by, rx, ry = size / 2, size / 2 - 4, 30, 22
        inside = ((x - bx) / rx) ** 2 + ((y - by) / ry) ** 2 <= 1
        tail = 26 <= x <= 44 and by + 12 <= y <= by + 30 and (x - 26) >= (y - by - 12) * 0.9
        if inside or tail:
            for dx in (-13, 0, 13):
                if (x - (bx + dx)) ** 2 + (y - by) ** 2 <= 16:
                    return mix(top, bottom, y / size) + (255,)
            return (255, 255, 255, 255)
        return mix(top, bottom, y / size) + (255,)

    write_png(path, size, size, render(size, size, shade))


def dot(path, size, color, radius):
    def shade(x, y):
        c = size / 2
        return color + (255,) if (x - c) ** 2 + (y - c) ** 2 <= radius * radius else None

    write_png(path, size, size, render(size, size, shade))


def checkbox(path, checked):
    s = 16
    blue = (0x2D, 0x7F, 0xF9)

    def shade(x, y):
        outer = in_round_rect(x, y, 1, 1, 15, 15, 3)
        if not outer:
            return None
        if checked:
            # White tick: two strokes.
            def near(ax, ay, bx, by, w):
                dx, dy = bx - ax, by - ay
                t = max(0, min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
                return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= w * w
            if near(4.2, 8.2, 7, 11, 1.1) or near(7, 11, 12, 5, 1.1):
                return (255, 255, 255, 255)
            return blue + (255,)
        inner = in_round_rect(x, y, 2, 2, 14, 14, 2.2)
        return (255, 255, 255, 255) if inner else (0xB8, 0xC2, 0xD0, 255)

    write_png(path, s, s, render(s, s, shade))


def cross(path, size, color, width):
    def shade(x, y):
        c = size / 2
        d = size * 0.28
        for sx in (1, -1):
            # Distance to the diagonal through the centre.
            t = ((x - c) + sx * (y - c)) / 2
            px, py = c + t, c + sx * t
            if abs(t) <= d and (x - px) ** 2 + (y - py) ** 2 <= width * width:
                return color + (255,)
        return None

    write_png(path, size, size, render(size, size, shade))


def error_icon(path):
    s = 40
    red = (0xF2, 0x5C, 0x54)

    def shade(x, y):
        c = s / 2
        if (x - c) ** 2 + (y - c) ** 2 > 18 * 18:
            return None
        if abs(x - c) <= 2 and 10 <= y <= 24:
            return (255, 255, 255, 255)
        if (x - c) ** 2 + (y - 29) ** 2 <= 2.6 * 2.6:
            return (255, 255, 255, 255)
        return red + (255,)

    write_png(path, s, s, render(s, s, shade))


def spinner(path):
    s = 48
    blue = (0x2D, 0x7F, 0xF9)

    def shade(x, y):
        c = s / 2
        r = math.hypot(x - c, y - c)
        if r < 15 or r > 20:
            return None
        ang = (math.atan2(y - c, x - c) + math.pi) / (2 * math.pi)
        return blue + (int(40 + 215 * ang),)

    write_png(path, s, s, render(s, s, shade))


if __name__ == "__main__":
    logo(os.path.join(ROOT, "login", "image", "login_log.png"))
    # The program's own icon (window title bars, task bar, window switcher).
    logo(os.path.join(ROOT, "zelk.png"))
    dot(os.path.join(ROOT, "share", "image", "notifications_small.png"), 10, (0xF2, 0x4B, 0x4B), 4.6)
    write_png(os.path.join(ROOT, "share", "image", "transparent.png"), 10, 10, [0] * 400)
    checkbox(os.path.join(ROOT, "login", "image", "check_normal.png"), False)
    checkbox(os.path.join(ROOT, "login", "image", "check_selected.png"), True)
    cross(os.path.join(ROOT, "login", "image", "item_delete.png"), 16, (0x99, 0xA3, 0xB1), 1.0)
    spinner(os.path.join(ROOT, "login", "image", "logining.png"))
    error_icon(os.path.join(ROOT, "error.png"))
