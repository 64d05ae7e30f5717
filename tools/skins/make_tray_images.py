#!/usr/bin/env python3
"""Draws the tray icons, the pictures of the tray message box and the notice
sound (resources/sound/msg.wav).

Tray icons are named after the numbers the client uses for them
(Res/tray/image/tray_<number>.png): the presence pictures, the blink
pictures per session kind and the busy-with-unread picture.
"""
import math
import os
import struct
import wave

from make_images import ROOT, chat_bubble, icon, in_round_rect, mix, person, render, write_png

SIZE = 32
TRAY = os.path.join(ROOT, "tray", "image")


def bubble_icon(path, fill, badge=None, inner=None):
    """A speech bubble in fill; badge is the colour of a corner dot; inner(u, v)
    draws a white figure inside the bubble."""
    def shade(x, y):
        u, v = x / SIZE, y / SIZE
        if badge and (u - 0.78) ** 2 + (v - 0.78) ** 2 <= 0.038:
            return badge + (255,)
        if badge and (u - 0.78) ** 2 + (v - 0.78) ** 2 <= 0.06:
            return (255, 255, 255, 255)
        body = ((u - 0.5) / 0.46) ** 2 + ((v - 0.44) / 0.38) ** 2 <= 1
        tail = 0.16 <= u <= 0.36 and 0.7 <= v <= 0.96 and (u - 0.16) >= (v - 0.7) * 0.75
        if not (body or tail):
            return None
        if inner and inner((u - 0.2) / 0.6, (v - 0.12) / 0.6):
            return (255, 255, 255, 255)
        return mix(fill, tuple(max(0, c - 40) for c in fill), v) + (255,)

    write_png(path, SIZE, SIZE, render(SIZE, SIZE, shade))


def people(u, v):
    return person(u * 1.3 - 0.05, v) or person(u * 1.3 - 0.45, v)


def megaphone(u, v):
    cone = 0.2 <= u <= 0.8 and abs(v - 0.5) <= 0.1 + (u - 0.2) * 0.45
    return cone or (0.08 <= u <= 0.24 and abs(v - 0.5) <= 0.12)


def envelope(u, v):
    if not (0.08 <= u <= 0.92 and 0.2 <= v <= 0.8):
        return False
    edge = u < 0.14 or u > 0.86 or v < 0.26 or v > 0.74
    flap = abs(v - 0.2 - (0.5 - abs(u - 0.5)) * 0.9) <= 0.06
    return edge or flap


def dots(u, v):
    return any((u - cx) ** 2 + (v - 0.55) ** 2 <= 0.008 for cx in (0.25, 0.5, 0.75))


def tray_icons():
    blue, grey = (0x2F, 0x80, 0xED), (0x9C, 0xA3, 0xAF)
    green, yellow, red = (0x22, 0xC5, 0x5E), (0xF5, 0x9E, 0x0B), (0xEF, 0x44, 0x44)
    bubble_icon(os.path.join(TRAY, "tray_138.png"), blue, green, dots)
    bubble_icon(os.path.join(TRAY, "tray_139.png"), blue, yellow, dots)
    bubble_icon(os.path.join(TRAY, "tray_140.png"), blue, red, dots)
    bubble_icon(os.path.join(TRAY, "tray_131.png"), grey, None, dots)
    bubble_icon(os.path.join(TRAY, "tray_145.png"), blue, red, people)
    bubble_icon(os.path.join(TRAY, "tray_133.png"), (0x3B, 0x82, 0xF6), None, person)
    bubble_icon(os.path.join(TRAY, "tray_136.png"), (0xEC, 0x48, 0x99), None, person)
    for number, color in ((144, (0x10, 0xB9, 0x81)), (143, (0x06, 0xB6, 0xD4)), (142, (0x84, 0xCC, 0x16))):
        bubble_icon(os.path.join(TRAY, "tray_%d.png" % number), color, None, people)
    for number, color in ((148, (0x8B, 0x5C, 0xF6)), (147, (0xA8, 0x55, 0xF7)), (146, (0x63, 0x66, 0xF1))):
        bubble_icon(os.path.join(TRAY, "tray_%d.png" % number), color, None, people)
    bubble_icon(os.path.join(TRAY, "tray_129.png"), (0xF9, 0x73, 0x16), None, megaphone)
    bubble_icon(os.path.join(TRAY, "tray_134.png"), (0x14, 0xB8, 0xA6), None, envelope)


def box_images():
    """The unread badge and the default avatar of the tray message box."""
    d = os.path.join(ROOT, "tray", "image")

    def badge(x, y):
        return (0xF2, 0x4B, 0x4B, 255) if in_round_rect(x, y, 0, 0, 32, 16, 8) else None

    write_png(os.path.join(d, "tray_badge.png"), 32, 16, render(32, 16, badge))
    size = 40
    top, bottom = (0x6F, 0xA8, 0xFF), (0x2F, 0x6F, 0xE0)

    def avatar(x, y):
        if person(x / size * 1.1 - 0.05, y / size * 1.1 + 0.02):
            return (255, 255, 255, 240)
        return mix(top, bottom, y / size) + (255,)

    write_png(os.path.join(d, "tray_avatar.png"), size, size, render(size, size, avatar))
    icon(os.path.join(d, "tray_bubble.png"), 16, chat_bubble, (0x2F, 0x80, 0xED))


def notice_sound(path):
    """Two short soft tones (0.3 s), 16-bit mono at 22050 Hz."""
    rate = 22050
    samples = [0] * int(rate * 0.3)
    for freq, start, length in ((880.0, 0.0, 0.12), (1320.0, 0.13, 0.16)):
        first, n = int(rate * start), int(rate * length)
        for i in range(min(n, len(samples) - first)):
            env = math.sin(math.pi * i / n) ** 2
            samples[first + i] += int(9000 * env * math.sin(2 * math.pi * freq * i / rate))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", max(-32768, min(32767, s))) for s in samples))


if __name__ == "__main__":
    tray_icons()
    box_images()
    notice_sound(os.path.join(ROOT, "..", "sound", "msg.wav"))
