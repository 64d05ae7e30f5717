#!/usr/bin/env python3
"""Draws the pictures the chat page shows in place of a message picture or a link's own picture
(under resources/images, installed as the program folder's images/):

    loadingImage.gif   a picture still downloading (animated, shown at 250 x 250)
    recvfailure.png    a picture whose download failed
    recvinvalid.png    a picture the server no longer holds
    urllinkpic.png     the picture of a link card

and the small loading picture of the skins' search lists and roster pages (resources/Res/images/loading.gif,
20 x 20 on a transparent ground).

Run without arguments to rewrite the files, with --check to verify that the committed files are
what this script makes."""
import math
import os
import struct
import sys

from make_images import in_round_rect, near_segment, png_bytes, render

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "faces"))
from make_faces import gif_frame, write_or_check  # noqa: E402  (shared with the face pictures)

RESOURCES = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources"))
IMAGES = os.path.join(RESOURCES, "images")
SKIN_IMAGES = os.path.join(RESOURCES, "Res", "images")

BLUE = (0x2D, 0x7F, 0xF9)
CARD = (0xF2, 0xF4, 0xF7)
FRAME = (0xD5, 0xDA, 0xE1)
GLYPH = (0xA9, 0xB1, 0xBD)
RED = (0xE5, 0x48, 0x4D)
AMBER = (0xF0, 0xA0, 0x20)


def picture_glyph(u, v):
    """A framed landscape: sun and two hills, in the unit square."""
    frame = in_round_rect(u, v, 0.0, 0.0, 1.0, 1.0, 0.08) and not in_round_rect(u, v, 0.07, 0.07, 0.93, 0.93,
                                                                                 0.04)
    sun = (u - 0.7) ** 2 + (v - 0.32) ** 2 <= 0.1 ** 2
    hill = v >= 0.93 - 0.55 * max(0.0, 1 - abs(u - 0.35) / 0.3) and 0.07 <= u <= 0.93 and v <= 0.93
    small = v >= 0.93 - 0.35 * max(0.0, 1 - abs(u - 0.72) / 0.22) and 0.07 <= u <= 0.93 and v <= 0.93
    return frame or sun or hill or small


def placeholder(w, h, mark, mark_colour):
    """A light card with the picture glyph in the middle and a round mark at its lower right."""
    g = min(w, h) * 0.42
    gx, gy = (w - g) / 2, (h - g) / 2 - h * 0.04
    mx, my, mr = gx + g * 0.95, gy + g * 0.95, g * 0.26

    def shade(x, y):
        if not in_round_rect(x, y, 0, 0, w, h, 8):
            return None
        if not in_round_rect(x, y, 1, 1, w - 1, h - 1, 7):
            return FRAME + (255,)
        d = math.hypot(x - mx, y - my)
        if d <= mr:
            if mark((x - mx) / mr, (y - my) / mr):
                return (255, 255, 255, 255)
            return mark_colour + (255,)
        if d <= mr + 2:
            return CARD + (255,)
        if picture_glyph((x - gx) / g, (y - gy) / g):
            return GLYPH + (255,)
        return CARD + (255,)

    return png_bytes(w, h, render(w, h, shade))


def cross_mark(u, v):
    return near_segment(u, v, -0.45, -0.45, 0.45, 0.45, 0.22) or near_segment(u, v, -0.45, 0.45, 0.45, -0.45, 0.22)


def clock_mark(u, v):
    ring = 0.5 <= math.hypot(u, v) <= 0.66
    hands = near_segment(u, v, 0, 0, 0, -0.38, 0.16) or near_segment(u, v, 0, 0, 0.3, 0, 0.16)
    return ring or hands


def link_picture(size):
    """A blue rounded square with two chain links along its rising diagonal."""
    step = 0.11 / math.sqrt(2)

    def link(u, v, cx, cy):
        ax, ay, bx, by = cx - step, cy + step, cx + step, cy - step
        dx, dy = bx - ax, by - ay
        t = max(0, min(1, ((u - ax) * dx + (v - ay) * dy) / (dx * dx + dy * dy)))
        d = math.hypot(u - ax - t * dx, v - ay - t * dy)
        return 0.09 <= d <= 0.15

    def shade(x, y):
        u, v = x / size, y / size
        if not in_round_rect(u, v, 0, 0, 1, 1, 0.18):
            return None
        if link(u, v, 0.39, 0.61) or link(u, v, 0.61, 0.39):
            return (255, 255, 255, 255)
        return BLUE + (255,)

    return png_bytes(size, size, render(size, size, shade))


def loading_gif(size, frames, dots, ring_share=0.12, dot_share=0.022, transparent=False):
    """Dots on a ring, the brightest one moving a step each frame, on the light card (or on a transparent
    ground)."""
    levels = 15
    palette = [CARD] + [tuple(int(CARD[i] + (BLUE[i] - CARD[i]) * k / (levels - 1)) for i in range(3))
                        for k in range(levels)]
    c, ring, dot_r = size / 2, size * ring_share, size * dot_share
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", size, size, 0xF3, 0, 0)  # global table of 16 colours
    for colour in palette:
        data += bytes(colour)
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for f in range(frames):
        pixels = []
        for y in range(size):
            for x in range(size):
                index = 0
                for d in range(dots):
                    a = 2 * math.pi * d / dots - math.pi / 2
                    if math.hypot(x + 0.5 - c - ring * math.cos(a), y + 0.5 - c - ring * math.sin(a)) <= dot_r:
                        age = (f - d) % dots
                        index = 1 + max(0, levels - 1 - age * 2)
                        break
                pixels.append(index)
        # 100 ms, keep the frame; index 0 see-through on a transparent ground
        data += gif_frame(pixels, size, size, 10, 0x05 if transparent else 0x04)
    data.append(0x3B)
    return bytes(data)


def outputs():
    return {
        "loadingImage.gif": loading_gif(250, 8, 8),
        "recvfailure.png": placeholder(160, 120, cross_mark, RED),
        "recvinvalid.png": placeholder(160, 120, clock_mark, AMBER),
        "urllinkpic.png": link_picture(64),
    }


def skin_outputs():
    return {"loading.gif": loading_gif(20, 8, 8, ring_share=0.33, dot_share=0.1, transparent=True)}


def main():
    check = "--check" in sys.argv[1:]
    script = "tools/skins/make_page_images.py"
    return write_or_check(IMAGES, outputs(), check, script) | write_or_check(SKIN_IMAGES, skin_outputs(), check,
                                                                              script)

if __name__ == "__main__":
    sys.exit(main())
