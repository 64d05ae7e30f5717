#!/usr/bin/env python3
"""Draws the pictures of the message history window under resources/Res/message_manager/image: the
caption's clock, the calendar button (and its disabled form), the keyword box's magnifier and the
picture of an empty result."""
import math
import os

from make_images import ROOT, clock, icon, in_round_rect, magnifier, near_segment, render, write_png

OUT = os.path.join(ROOT, "message_manager", "image")
NORMAL = (0x5B, 0x66, 0x75)
DISABLED = (0xC0, 0xC6, 0xCF)
HINT = (0x9A, 0xA3, 0xAF)


def calendar(u, v):
    frame = in_round_rect(u, v, 0.1, 0.18, 0.9, 0.9, 0.1) and not in_round_rect(u, v, 0.18, 0.36, 0.82, 0.82, 0.03)
    rings = any(near_segment(u, v, cx, 0.08, cx, 0.26, 0.05) for cx in (0.32, 0.68))
    days = any(in_round_rect(u, v, cx, cy, cx + 0.12, cy + 0.1, 0.02)
               for cx in (0.26, 0.44, 0.62) for cy in (0.44, 0.62))
    return frame or rings or days


def empty_box(size):
    """An open box with a faint magnifier above it."""
    fill = (0xEE, 0xF1, 0xF5)
    line = (0xC9, 0xD1, 0xDC)

    def shade(x, y):
        u, v = x / size, y / size
        box = 0.18 <= u <= 0.82 and 0.5 <= v <= 0.86
        lid = abs(v - 0.5) <= 0.02 and 0.12 <= u <= 0.88
        glass = 0.09 <= math.hypot(u - 0.5, v - 0.28) <= 0.13 or near_segment(u, v, 0.59, 0.37, 0.68, 0.46, 0.025)
        if lid or glass:
            return line + (255,)
        if box:
            edge = u < 0.2 or u > 0.8 or v > 0.84
            return (line if edge else fill) + (255,)
        return None

    write_png(os.path.join(OUT, "empty.png"), size, size, render(size, size, shade))


def main():
    os.makedirs(OUT, exist_ok=True)
    icon(os.path.join(OUT, "history.png"), 26, clock, (255, 255, 255))
    icon(os.path.join(OUT, "calendar.png"), 18, calendar, NORMAL)
    icon(os.path.join(OUT, "calendar_disabled.png"), 18, calendar, DISABLED)
    icon(os.path.join(OUT, "search.png"), 16, magnifier, HINT)
    empty_box(90)


if __name__ == "__main__":
    main()
