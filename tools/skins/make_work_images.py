#!/usr/bin/env python3
"""Draws the pictures of the work apps: the picture an app button of the
launcher shows until the app's own logo is downloaded, and the logos of the
stand-in's demo apps (server/data/apps/<code>/logo.png). Uses the drawing
helpers of make_images.py."""
import os

from make_images import (ROOT, chat_bubble, check_sign, clock, grid, in_round_rect, megaphone, near_segment, person,
                         render, write_png)

DEMO_APPS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "server", "data", "apps")


def tile(path, size, color, glyph, inset=0.24):
    """A rounded tile in colour with a white glyph drawn in its middle."""
    span = 1 - 2 * inset

    def shade(x, y):
        u, v = x / size, y / size
        if not in_round_rect(u, v, 0.04, 0.04, 0.96, 0.96, 0.22):
            return None
        gu, gv = (u - inset) / span, (v - inset) / span
        if 0 <= gu <= 1 and 0 <= gv <= 1 and glyph(gu, gv):
            return (255, 255, 255, 255)
        return color + (255,)

    write_png(path, size, size, render(size, size, shade))


def calendar(u, v):
    frame = in_round_rect(u, v, 0.08, 0.14, 0.92, 0.92, 0.08) and not in_round_rect(u, v, 0.16, 0.36, 0.84, 0.84, 0.02)
    rings = near_segment(u, v, 0.32, 0.04, 0.32, 0.22, 0.05) or near_segment(u, v, 0.68, 0.04, 0.68, 0.22, 0.05)
    days = any(in_round_rect(u, v, cx, cy, cx + 0.12, cy + 0.12, 0.02) for cx in (0.24, 0.44, 0.64)
               for cy in (0.44, 0.64))
    return frame or rings or days


def todo(u, v):
    sheet = in_round_rect(u, v, 0.12, 0.04, 0.88, 0.96, 0.08) and not in_round_rect(u, v, 0.2, 0.12, 0.8, 0.88, 0.04)
    return sheet or check_sign(u, v)


if __name__ == "__main__":
    tile(os.path.join(ROOT, "share", "image", "deafult_app_icon52.png"), 46, (0x9C, 0xA3, 0xAF), grid, 0.26)
    for code, color, glyph in (("todo", (0x22, 0xA0, 0x6B), todo), ("meeting", (0xE8, 0x70, 0x3A), person),
                               ("notice", (0xE5, 0x48, 0x3F), megaphone), ("calendar", (0x2F, 0x80, 0xED), calendar),
                               ("archive", (0x7B, 0x87, 0x94), clock), ("video_meeting_pc", (0x8B, 0x5C, 0xF6),
                                                                         chat_bubble)):
        tile(os.path.join(DEMO_APPS, code, "logo.png"), 52, color, glyph)
