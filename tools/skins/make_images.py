#!/usr/bin/env python3
"""Draws the pictures of the login, main-window, message-box and shared skins.

Pure Python (no imaging library): shapes are sampled 4x4 per pixel for smooth
edges and written as RGBA PNG files under resources/Res.
"""
import math
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "Res")
SS = 4


def png_bytes(w, h, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * w * 4:(y + 1) * w * 4]) for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    return png + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def write_png(path, w, h, pixels):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png_bytes(w, h, pixels))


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


def round_sign_icon(path, color, bar, dot_y):
    """A 40-pixel disc of the colour with a white bar (top, bottom) and dot."""
    s = 40

    def shade(x, y):
        c = s / 2
        if (x - c) ** 2 + (y - c) ** 2 > 18 * 18:
            return None
        if abs(x - c) <= 2 and bar[0] <= y <= bar[1]:
            return (255, 255, 255, 255)
        if (x - c) ** 2 + (y - dot_y) ** 2 <= 2.6 * 2.6:
            return (255, 255, 255, 255)
        return color + (255,)

    write_png(path, s, s, render(s, s, shade))


def error_icon(path):
    round_sign_icon(path, (0xF2, 0x5C, 0x54), (10, 24), 29)


def info_icon(path):
    round_sign_icon(path, (0x2D, 0x7F, 0xF9), (16, 30), 11)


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


def near_segment(x, y, ax, ay, bx, by, w):
    dx, dy = bx - ax, by - ay
    t = max(0, min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= w * w


def icon(path, size, inside, color=(255, 255, 255)):
    """A one-colour icon: inside(x, y) in a 0..1 square says what is drawn."""
    def shade(x, y):
        return color + (255,) if inside(x / size, y / size) else None

    write_png(path, size, size, render(size, size, shade))


def chat_bubble(u, v):
    body = ((u - 0.5) / 0.42) ** 2 + ((v - 0.45) / 0.34) ** 2 <= 1
    tail = 0.18 <= u <= 0.36 and 0.66 <= v <= 0.9 and (u - 0.18) >= (v - 0.66) * 0.75
    hole = any((u - cx) ** 2 + (v - 0.45) ** 2 <= 0.0045 for cx in (0.32, 0.5, 0.68))
    return (body or tail) and not hole


def person(u, v):
    head = (u - 0.5) ** 2 + (v - 0.3) ** 2 <= 0.035
    body = ((u - 0.5) / 0.36) ** 2 + ((v - 0.95) / 0.4) ** 2 <= 1 and v <= 0.9
    return head or body


def grid(u, v):
    for cx in (0.1, 0.56):
        for cy in (0.1, 0.56):
            if in_round_rect(u, v, cx, cy, cx + 0.34, cy + 0.34, 0.08):
                return True
    return False


def globe(u, v):
    r = math.hypot(u - 0.5, v - 0.5)
    if r > 0.44:
        return False
    if r >= 0.37:
        return True
    if abs(v - 0.5) <= 0.035 or abs(u - 0.5) <= 0.035:
        return True
    return abs(((u - 0.5) / 0.2) ** 2 + ((v - 0.5) / 0.42) ** 2 - 1) <= 0.18


def square_dot(u, v):
    return in_round_rect(u, v, 0.15, 0.15, 0.85, 0.85, 0.18)


def clock(u, v):
    r = math.hypot(u - 0.5, v - 0.5)
    if 0.34 <= r <= 0.44:
        return True
    return near_segment(u, v, 0.5, 0.5, 0.5, 0.24, 0.045) or near_segment(u, v, 0.5, 0.5, 0.68, 0.6, 0.045)


def gear(u, v):
    r = math.hypot(u - 0.5, v - 0.5)
    ang = math.atan2(v - 0.5, u - 0.5)
    outer = 0.36 + (0.08 if math.cos(ang * 8) > 0.2 else 0)
    return 0.14 <= r <= outer


def magnifier(u, v):
    r = math.hypot(u - 0.42, v - 0.42)
    return 0.22 <= r <= 0.32 or near_segment(u, v, 0.64, 0.64, 0.88, 0.88, 0.07)


def plus(u, v):
    return near_segment(u, v, 0.5, 0.2, 0.5, 0.8, 0.06) or near_segment(u, v, 0.2, 0.5, 0.8, 0.5, 0.06)


def phone(u, v):
    outer = in_round_rect(u, v, 0.26, 0.08, 0.74, 0.92, 0.1)
    screen = in_round_rect(u, v, 0.33, 0.18, 0.67, 0.74, 0.02)
    button = (u - 0.5) ** 2 + (v - 0.83) ** 2 <= 0.0025
    return outer and not screen and not button


def computer(u, v):
    frame = in_round_rect(u, v, 0.1, 0.16, 0.9, 0.7, 0.06)
    screen = in_round_rect(u, v, 0.17, 0.23, 0.83, 0.63, 0.02)
    stand = 0.44 <= u <= 0.56 and 0.7 <= v <= 0.8
    foot = in_round_rect(u, v, 0.28, 0.8, 0.72, 0.86, 0.03)
    return (frame and not screen) or stand or foot


def qr(u, v):
    for cx, cy in ((0.08, 0.08), (0.58, 0.08), (0.08, 0.58)):
        if cx <= u <= cx + 0.34 and cy <= v <= cy + 0.34:
            inner = cx + 0.08 <= u <= cx + 0.26 and cy + 0.08 <= v <= cy + 0.26
            core = cx + 0.12 <= u <= cx + 0.22 and cy + 0.12 <= v <= cy + 0.22
            return not inner or core
    return 0.58 <= u <= 0.92 and 0.58 <= v <= 0.92 and (int(u * 12) + int(v * 12)) % 2 == 0


def avatar(path, size):
    top, bottom = (0x6F, 0xA8, 0xFF), (0x2F, 0x6F, 0xE0)

    def shade(x, y):
        if not in_round_rect(x, y, 0, 0, size, size, size * 0.22):
            return None
        if person(x / size * 1.1 - 0.05, y / size * 1.1 + 0.02):
            return (255, 255, 255, 240)
        return mix(top, bottom, y / size) + (255,)

    write_png(path, size, size, render(size, size, shade))


def status_pill(path, color):
    w, h = 64, 20

    def shade(x, y):
        if (x - 10) ** 2 + (y - 10) ** 2 <= 4.2 * 4.2:
            return color + (255,)
        if (x - 10) ** 2 + (y - 10) ** 2 <= 5.6 * 5.6:
            return (255, 255, 255, 255)
        if in_round_rect(x, y, 0, 0, w, h, 10):
            return (255, 255, 255, 46)
        return None

    write_png(path, w, h, render(w, h, shade))


def device_avatar(path, size, inside):
    """The avatar of the user's own other device in the chat page: a white
    device on the client's blue, in a circle."""
    def shade(x, y):
        if (x - size / 2) ** 2 + (y - size / 2) ** 2 > (size / 2) ** 2:
            return None
        u, v = (x / size - 0.5) * 1.6 + 0.5, (y / size - 0.5) * 1.6 + 0.5
        return (255, 255, 255, 255) if inside(u, v) else (0x2F, 0x7C, 0xF6, 255)

    write_png(path, size, size, render(size, size, shade))


def megaphone(u, v):
    horn = 0.3 <= u <= 0.78 and abs(v - 0.46) <= 0.1 + (u - 0.3) * 0.55
    mouth = in_round_rect(u, v, 0.12, 0.34, 0.34, 0.58, 0.04)
    handle = near_segment(u, v, 0.3, 0.6, 0.38, 0.86, 0.06)
    return horn or mouth or handle


def empty_list(path, size):
    """A pale empty tray: the background of a receipt list without rows."""
    line, fill = (0xC9, 0xD3, 0xE0), (0xF1, 0xF4, 0xF8)

    def shade(x, y):
        u, v = x / size, y / size
        if near_segment(u, v, 0.18, 0.58, 0.82, 0.58, 0.02) or near_segment(u, v, 0.18, 0.58, 0.18, 0.8, 0.02) \
                or near_segment(u, v, 0.82, 0.58, 0.82, 0.8, 0.02) or near_segment(u, v, 0.18, 0.8, 0.82, 0.8, 0.02):
            return line + (255,)
        if 0.18 <= u <= 0.82 and 0.58 <= v <= 0.8:
            return fill + (255,)
        if near_segment(u, v, 0.18, 0.58, 0.3, 0.3, 0.02) or near_segment(u, v, 0.82, 0.58, 0.7, 0.3, 0.02) \
                or near_segment(u, v, 0.3, 0.3, 0.7, 0.3, 0.02):
            return line + (255,)
        return None

    write_png(path, size, size, render(size, size, shade))


def broadcast_images():
    d = os.path.join(ROOT, "share", "image")
    icon(os.path.join(d, "broadsicon.png"), 20, megaphone, (0x2F, 0x80, 0xED))
    empty_list(os.path.join(d, "unreadbk.png"), 120)


def main_images():
    d = os.path.join(ROOT, "main", "image")
    icon(os.path.join(d, "main_msg_normal.png"), 26, chat_bubble)
    icon(os.path.join(d, "main_contacts_normal.png"), 26, person)
    icon(os.path.join(d, "main_workbench_normal.png"), 26, grid)
    icon(os.path.join(d, "main_inlinepage_default.png"), 26, globe)
    icon(os.path.join(d, "main_xaro_default.png"), 18, square_dot)
    icon(os.path.join(d, "main_history.png"), 22, clock, (0xD6, 0xE4, 0xFF))
    icon(os.path.join(d, "main_setting.png"), 22, gear, (0xD6, 0xE4, 0xFF))
    icon(os.path.join(d, "main_qr.png"), 22, qr, (0xD6, 0xE4, 0xFF))
    icon(os.path.join(d, "search.png"), 16, magnifier, (0x8A, 0x94, 0xA3))
    icon(os.path.join(d, "add.png"), 16, plus, (0x5B, 0x66, 0x75))
    icon(os.path.join(d, "my_phone.png"), 20, phone, (0x2F, 0x80, 0xED))
    avatar(os.path.join(d, "default_avatar.png"), 96)
    for name, color in (("online", (0x22, 0xC5, 0x5E)), ("leave", (0xF5, 0x9E, 0x0B)), ("busy", (0xEF, 0x44, 0x44)),
                        ("offline", (0x9C, 0xA3, 0xAF))):
        status_pill(os.path.join(ROOT, "share", "image", "sta_%s.png" % name), color)


def document(path, size, color):
    """A file of one kind: a sheet with a folded corner in its colour."""
    def shade(x, y):
        u, v = x / size, y / size
        if not in_round_rect(u, v, 0.16, 0.06, 0.84, 0.94, 0.06) or (u > 0.62 and v < 0.06 + (u - 0.62)):
            return None
        if u > 0.62 and v < 0.28 and v < 0.06 + (u - 0.62) + 0.04:
            return (255, 255, 255, 150)
        if any(abs(v - ly) <= 0.025 for ly in (0.5, 0.62, 0.74)) and 0.3 <= u <= 0.7:
            return (255, 255, 255, 230)
        return color + (255,)

    write_png(path, size, size, render(size, size, shade))


def badge(path, size, color, inside):
    """A round badge in colour with a white sign."""
    def shade(x, y):
        u, v = x / size, y / size
        if (u - 0.5) ** 2 + (v - 0.5) ** 2 > 0.25:
            return None
        return (255, 255, 255, 255) if inside(u, v) else color + (255,)

    write_png(path, size, size, render(size, size, shade))


def check_sign(u, v):
    return near_segment(u, v, 0.28, 0.52, 0.44, 0.68, 0.06) or near_segment(u, v, 0.44, 0.68, 0.74, 0.36, 0.06)


def bang_sign(u, v):
    return near_segment(u, v, 0.5, 0.26, 0.5, 0.58, 0.06) or (u - 0.5) ** 2 + (v - 0.74) ** 2 <= 0.005


def cross_sign(u, v):
    return near_segment(u, v, 0.33, 0.33, 0.67, 0.67, 0.06) or near_segment(u, v, 0.67, 0.33, 0.33, 0.67, 0.06)


def arrow_sign(up):
    def inside(u, v):
        if not up:
            v = 1 - v
        return near_segment(u, v, 0.5, 0.28, 0.5, 0.74, 0.06) or near_segment(u, v, 0.5, 0.26, 0.32, 0.44, 0.06) or \
            near_segment(u, v, 0.5, 0.26, 0.68, 0.44, 0.06)
    return inside


def filemanager_images():
    d = os.path.join(ROOT, "filemanager", "image")
    for name, color in (("word", (0x2F, 0x6F, 0xE0)), ("excel", (0x1E, 0x9E, 0x5A)), ("pdf", (0xE5, 0x48, 0x3F)),
                        ("zip", (0xE0, 0xA2, 0x1B)), ("txt", (0x7B, 0x87, 0x94)), ("ppt", (0xE8, 0x70, 0x3A)),
                        ("jpeg", (0x14, 0xA3, 0xA3)), ("null", (0x9A, 0xA5, 0xB4))):
        document(os.path.join(d, name + ".png"), 40, color)
    badge(os.path.join(d, "download_ok.png"), 16, (0x22, 0xC5, 0x5E), check_sign)
    badge(os.path.join(d, "dowload_error.png"), 16, (0xEF, 0x44, 0x44), bang_sign)
    badge(os.path.join(d, "upload_error.png"), 16, (0x9C, 0xA3, 0xAF), cross_sign)
    badge(os.path.join(d, "btn_upload.png"), 23, (0x2F, 0x80, 0xED), arrow_sign(True))
    badge(os.path.join(d, "btn_download.png"), 23, (0x2F, 0x80, 0xED), arrow_sign(False))
    badge(os.path.join(d, "btn_cancel.png"), 23, (0xB0, 0xB8, 0xC4), cross_sign)
    badge(os.path.join(d, "btn_open.png"), 23, (0x22, 0xA0, 0x6B), check_sign)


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
    info_icon(os.path.join(ROOT, "info.png"))
    main_images()
    filemanager_images()
    broadcast_images()
    device_avatar(os.path.join(ROOT, "share", "image", "personal_computer.png"), 48, computer)
