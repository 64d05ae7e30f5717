#!/usr/bin/env python3
"""Draws the pictures of the group and discussion cards (resources/Res/group/image):
the hand-over and add-member marks with their greyed forms, the sex marks of
the member rows, the frame of the name while it is edited and the underline
of the chosen page."""
import os

from make_images import ROOT, in_round_rect, near_segment, render, write_png

GROUP = os.path.join(ROOT, "group", "image")
BLUE = (0x2F, 0x80, 0xED)
GREY = (0xB8, 0xC0, 0xCC)


def mark(path, size, color, on):
    def shade(x, y):
        return color + (255,) if on(x / size, y / size) else None

    write_png(path, size, size, render(size, size, shade))


def hand_over(u, v):
    # Two arrows passing each other: the group changes hands.
    return (near_segment(u, v, 0.15, 0.34, 0.82, 0.34, 0.06) or near_segment(u, v, 0.82, 0.34, 0.64, 0.16, 0.06)
            or near_segment(u, v, 0.85, 0.66, 0.18, 0.66, 0.06) or near_segment(u, v, 0.18, 0.66, 0.36, 0.84, 0.06))


def add_member(u, v):
    head = (u - 0.38) ** 2 + (v - 0.3) ** 2 <= 0.032
    body = (u - 0.38) ** 2 / 0.09 + (v - 0.95) ** 2 / 0.16 <= 1.0 and v <= 0.86
    cross = near_segment(u, v, 0.8, 0.42, 0.8, 0.82, 0.055) or near_segment(u, v, 0.6, 0.62, 1.0, 0.62, 0.055)
    return head or body or cross


def sex(path, color, male):
    """13x12: a ring with an arrow (male) or a cross (female)."""
    w, h = 13, 12

    def shade(x, y):
        u, v = x / w, y / h
        cx, cy = (0.4, 0.6) if male else (0.5, 0.38)
        d = (((u - cx) * w) ** 2 + ((v - cy) * h) ** 2) ** 0.5 / 12
        ring = 0.14 <= d <= 0.24
        if male:
            tail = near_segment(u, v, 0.56, 0.42, 0.86, 0.1, 0.06) or near_segment(u, v, 0.64, 0.1, 0.88, 0.1, 0.06) \
                or near_segment(u, v, 0.88, 0.1, 0.88, 0.34, 0.06)
        else:
            tail = near_segment(u, v, 0.5, 0.62, 0.5, 0.96, 0.06) or near_segment(u, v, 0.34, 0.8, 0.66, 0.8, 0.06)
        return color + (255,) if ring or tail else None

    write_png(path, w, h, render(w, h, shade))


def frame(path, size):
    """The edit frame, drawn with corners of 4 pixels."""
    def shade(x, y):
        if not in_round_rect(x, y, 0, 0, size, size, 4):
            return None
        if in_round_rect(x, y, 1, 1, size - 1, size - 1, 3):
            return (255, 255, 255, 255)
        return BLUE + (255,)

    write_png(path, size, size, render(size, size, shade))


if __name__ == "__main__":
    mark(os.path.join(GROUP, "trun.png"), 16, BLUE, hand_over)
    mark(os.path.join(GROUP, "trun_invaild.png"), 16, GREY, hand_over)
    mark(os.path.join(GROUP, "add.png"), 16, BLUE, add_member)
    mark(os.path.join(GROUP, "add_invaild.png"), 16, GREY, add_member)
    sex(os.path.join(GROUP, "man.png"), (0x4A, 0x9B, 0xF0), True)
    sex(os.path.join(GROUP, "women.png"), (0xF0, 0x6E, 0xA8), False)
    frame(os.path.join(GROUP, "broad.png"), 12)
    write_png(os.path.join(GROUP, "tab_selected.png"), 4, 3, render(4, 3, lambda x, y: BLUE + (255,)))
