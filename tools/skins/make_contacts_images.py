#!/usr/bin/env python3
"""Draws the pictures of the organisation tree: the node arrows, the
department and structure icons and the refresh button, under
resources/Res/main/image/contactslist. Uses the shape helpers of
make_images.py (pure Python, no imaging library).
"""
import math
import os

from make_images import ROOT, in_round_rect, near_segment, render, write_png

OUT = os.path.join(ROOT, "main", "image", "contactslist")


def chevron(path, size, down, color):
    """A two-stroke arrow: down while expanded, right while collapsed."""
    def shade(x, y):
        u, v = x / size, y / size
        if down:
            on = near_segment(u, v, 0.22, 0.36, 0.5, 0.66, 0.075) or near_segment(u, v, 0.5, 0.66, 0.78, 0.36, 0.075)
        else:
            on = near_segment(u, v, 0.36, 0.22, 0.66, 0.5, 0.075) or near_segment(u, v, 0.66, 0.5, 0.36, 0.78, 0.075)
        return color + (255,) if on else None

    write_png(path, size, size, render(size, size, shade))


def org_badge(path, size, background, foreground):
    """A rounded square with a small organisation chart: one box over three."""
    def shade(x, y):
        u, v = x / size, y / size
        if not in_round_rect(u, v, 0.0, 0.0, 1.0, 1.0, 0.24):
            return None
        boxes = [(0.38, 0.2, 0.62, 0.4)] + [(cx - 0.11, 0.62, cx + 0.11, 0.8) for cx in (0.24, 0.5, 0.76)]
        inside = any(in_round_rect(u, v, l, t, r, b, 0.03) for l, t, r, b in boxes)
        lines = (near_segment(u, v, 0.5, 0.4, 0.5, 0.52, 0.025) or near_segment(u, v, 0.24, 0.52, 0.76, 0.52, 0.025)
                 or any(near_segment(u, v, cx, 0.52, cx, 0.62, 0.025) for cx in (0.24, 0.5, 0.76)))
        return foreground + (255,) if inside or lines else background + (255,)

    write_png(path, size, size, render(size, size, shade))


def refresh(path, size, color):
    """An open circle with an arrow head at its end."""
    def shade(x, y):
        u, v = x / size - 0.5, y / size - 0.5
        r = math.hypot(u, v)
        angle = math.degrees(math.atan2(v, u)) % 360
        ring = 0.26 <= r <= 0.36 and not (300 <= angle <= 350)
        head = near_segment(u, v, 0.31 * math.cos(math.radians(300)), 0.31 * math.sin(math.radians(300)),
                            0.31 * math.cos(math.radians(300)) + 0.16, 0.31 * math.sin(math.radians(300)) - 0.02,
                            0.05) or near_segment(u, v, 0.31 * math.cos(math.radians(300)),
                                                  0.31 * math.sin(math.radians(300)),
                                                  0.31 * math.cos(math.radians(300)) + 0.02,
                                                  0.31 * math.sin(math.radians(300)) - 0.17, 0.05)
        return color + (255,) if ring or head else None

    write_png(path, size, size, render(size, size, shade))


if __name__ == "__main__":
    chevron(os.path.join(OUT, "arrow_expand.png"), 12, True, (0x8A, 0x94, 0xA3))
    chevron(os.path.join(OUT, "arrow_shrink.png"), 12, False, (0x8A, 0x94, 0xA3))
    org_badge(os.path.join(OUT, "depart.png"), 32, (0xE8, 0xF0, 0xFE), (0x2F, 0x80, 0xED))
    org_badge(os.path.join(OUT, "my_depart.png"), 32, (0x2F, 0x80, 0xED), (0xFF, 0xFF, 0xFF))
    org_badge(os.path.join(OUT, "struct.png"), 20, (0xF5, 0xF7, 0xFA), (0x5B, 0x66, 0x75))
    refresh(os.path.join(OUT, "refresh.png"), 16, (0x8A, 0x94, 0xA3))
