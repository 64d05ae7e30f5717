#!/usr/bin/env python3
"""Draws the tool bar pictures of the chat window (faces, pictures, files, screen capture, the
transfer list, the message history, the font bar, adding people, quick replies, receipts, the
menu arrows) under resources/Res/main/image/chat, each in a normal and a hot colour, and the
reminder bell and the menus' check mark under resources/Res/main/image/session."""
import math
import os

from make_images import ROOT, chat_bubble, clock, icon, in_round_rect, near_segment, person, render, write_png

OUT = os.path.join(ROOT, "main", "image", "chat")
SESSION = os.path.join(ROOT, "main", "image", "session")
NORMAL = (0x5B, 0x66, 0x75)
HOT = (0x2F, 0x80, 0xED)


def ring(u, v, cx, cy, r, w):
    d = math.hypot(u - cx, v - cy)
    return abs(d - r) <= w


def face(u, v):
    eyes = any((u - cx) ** 2 + (v - 0.4) ** 2 <= 0.0045 for cx in (0.37, 0.63))
    d = math.hypot(u - 0.5, v - 0.5)
    smile = abs(math.hypot(u - 0.5, v - 0.48) - 0.22) <= 0.045 and v > 0.56
    return ring(u, v, 0.5, 0.5, 0.4, 0.05) or eyes or (smile and d < 0.35)


def picture(u, v):
    frame = in_round_rect(u, v, 0.1, 0.18, 0.9, 0.82, 0.08) and not in_round_rect(u, v, 0.18, 0.26, 0.82, 0.74, 0.03)
    sun = (u - 0.66) ** 2 + (v - 0.4) ** 2 <= 0.006
    hill = 0.18 <= u <= 0.82 and v <= 0.74 and v >= 0.74 - max(0.0, 0.26 - abs(u - 0.4) * 0.9)
    return frame or sun or hill


def folder(u, v):
    tab = in_round_rect(u, v, 0.1, 0.2, 0.45, 0.36, 0.05)
    body = in_round_rect(u, v, 0.1, 0.3, 0.9, 0.8, 0.07)
    inner = in_round_rect(u, v, 0.17, 0.42, 0.83, 0.73, 0.03)
    return tab or (body and not inner)


def scissors(u, v):
    rings = ring(u, v, 0.3, 0.72, 0.11, 0.045) or ring(u, v, 0.7, 0.72, 0.11, 0.045)
    blades = near_segment(u, v, 0.37, 0.63, 0.72, 0.14, 0.045) or near_segment(u, v, 0.63, 0.63, 0.28, 0.14, 0.045)
    return rings or blades


def transfers(u, v):
    up = near_segment(u, v, 0.34, 0.82, 0.34, 0.2, 0.045) or near_segment(u, v, 0.34, 0.18, 0.18, 0.36, 0.045) \
        or near_segment(u, v, 0.34, 0.18, 0.5, 0.36, 0.045)
    down = near_segment(u, v, 0.66, 0.18, 0.66, 0.8, 0.045) or near_segment(u, v, 0.66, 0.82, 0.5, 0.64, 0.045) \
        or near_segment(u, v, 0.66, 0.82, 0.82, 0.64, 0.045)
    return up or down


def font(u, v):
    letter = near_segment(u, v, 0.2, 0.82, 0.42, 0.18, 0.05) or near_segment(u, v, 0.42, 0.18, 0.64, 0.82, 0.05) \
        or near_segment(u, v, 0.29, 0.58, 0.55, 0.58, 0.045)
    small = ring(u, v, 0.78, 0.7, 0.1, 0.04) or near_segment(u, v, 0.88, 0.58, 0.88, 0.82, 0.04)
    return letter or small


def letter_a(u, v):
    return near_segment(u, v, 0.28, 0.72, 0.5, 0.12, 0.055) or near_segment(u, v, 0.5, 0.12, 0.72, 0.72, 0.055) \
        or near_segment(u, v, 0.36, 0.5, 0.64, 0.5, 0.05)


def add_person(u, v):
    plus = near_segment(u, v, 0.8, 0.12, 0.8, 0.44, 0.045) or near_segment(u, v, 0.64, 0.28, 0.96, 0.28, 0.045)
    return person(u * 1.15 - 0.05, v) or plus


def quick_reply(u, v):
    bolt = near_segment(u, v, 0.56, 0.26, 0.42, 0.48, 0.05) or near_segment(u, v, 0.42, 0.48, 0.58, 0.48, 0.05) \
        or near_segment(u, v, 0.58, 0.48, 0.44, 0.68, 0.05)
    body = ((u - 0.5) / 0.42) ** 2 + ((v - 0.47) / 0.36) ** 2
    return (0.78 <= body <= 1.0) or bolt or (0.2 <= u <= 0.34 and 0.74 <= v <= 0.92 and u - 0.2 >= (v - 0.74) * 0.7)


def receipt(u, v):
    circle = ring(u, v, 0.5, 0.5, 0.38, 0.05)
    tick = near_segment(u, v, 0.32, 0.52, 0.45, 0.65, 0.05) or near_segment(u, v, 0.45, 0.65, 0.7, 0.36, 0.05)
    return circle or tick


def arrow(u, v):
    return near_segment(u, v, 0.3, 0.42, 0.5, 0.6, 0.06) or near_segment(u, v, 0.5, 0.6, 0.7, 0.42, 0.06)


def bell(u, v):
    dome = ((u - 0.5) / 0.26) ** 2 + ((v - 0.42) / 0.24) ** 2 <= 1 and v <= 0.42
    body = 0.24 <= u <= 0.76 and 0.42 <= v <= 0.7
    rim = 0.14 <= u <= 0.86 and 0.68 <= v <= 0.76
    clapper = (u - 0.5) ** 2 + (v - 0.84) ** 2 <= 0.006
    knob = (u - 0.5) ** 2 + (v - 0.16) ** 2 <= 0.003
    return dome or body or rim or clapper or knob


def muted_bell(u, v):
    slash = near_segment(u, v, 0.14, 0.14, 0.86, 0.9, 0.045)
    gap = near_segment(u, v, 0.14, 0.14, 0.86, 0.9, 0.1)
    return slash or (bell(u, v) and not gap)


def check(u, v):
    return near_segment(u, v, 0.22, 0.52, 0.42, 0.72, 0.07) or near_segment(u, v, 0.42, 0.72, 0.8, 0.3, 0.07)


def colour_icon(path, size, glyph_colour):
    """The text colour button: a letter over a bar in the colour of the text."""
    bar = (0xE5, 0x48, 0x4D)

    def shade(x, y):
        u, v = x / size, y / size
        if 0.16 <= u <= 0.84 and 0.8 <= v <= 0.92:
            return bar + (255,)
        return glyph_colour + (255,) if letter_a(u, v) else None

    write_png(path, size, size, render(size, size, shade))


def main():
    size = 22
    for name, inside in (("face", face), ("picture", picture), ("file", folder), ("screenshot", scissors),
                         ("transfers", transfers), ("history", clock), ("font", font)):
        icon(os.path.join(OUT, name + ".png"), size, inside, NORMAL)
        icon(os.path.join(OUT, name + "_hot.png"), size, inside, HOT)
    for name, inside in (("add_person", add_person), ("quick_reply", quick_reply), ("receipt", receipt)):
        icon(os.path.join(OUT, name + ".png"), size, inside, NORMAL)
        icon(os.path.join(OUT, name + "_hot.png"), size, inside, HOT)
    icon(os.path.join(OUT, "arrow.png"), 12, arrow, NORMAL)
    icon(os.path.join(OUT, "arrow_hot.png"), 12, arrow, HOT)
    icon(os.path.join(OUT, "arrow_white.png"), 12, arrow, (255, 255, 255))
    os.makedirs(SESSION, exist_ok=True)
    # Reminders on: the bell; off: the bell struck through.
    icon(os.path.join(SESSION, "forbid_normal.png"), size, bell, NORMAL)
    icon(os.path.join(SESSION, "forbid_hot.png"), size, muted_bell, NORMAL)
    icon(os.path.join(SESSION, "btn_sel.png"), 18, check, HOT)
    colour_icon(os.path.join(OUT, "color.png"), size, NORMAL)
    colour_icon(os.path.join(OUT, "color_hot.png"), size, HOT)


if __name__ == "__main__":
    main()
