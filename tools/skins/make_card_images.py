#!/usr/bin/env python3
"""Draws the pictures of the user card and the roster picker: the gender marks
(resources/Res/myselfinforframe/image), the large default avatar
(resources/Images/default_big_icon.png), the department row icon
(resources/images/depart_icon.png) and the breadcrumb arrow and selected
background (resources/Res/group/image)."""
import os

from make_images import ROOT, in_round_rect, mix, near_segment, person, render, write_png

CARD = os.path.join(ROOT, "myselfinforframe", "image")
GROUP = os.path.join(ROOT, "group", "image")
IMAGES = os.path.join(ROOT, "..", "Images")
LOWER_IMAGES = os.path.join(ROOT, "..", "images")


def gender(path, size, color, male):
    """A ring with an arrow (male) or a cross (female) on a white disc."""
    def shade(x, y):
        u, v = x / size, y / size
        cx, cy = (0.42, 0.58) if male else (0.5, 0.4)
        d = ((u - cx) ** 2 + (v - cy) ** 2) ** 0.5
        ring = 0.17 <= d <= 0.27
        if male:
            mark = (near_segment(u, v, 0.6, 0.4, 0.86, 0.14, 0.06) or near_segment(u, v, 0.64, 0.14, 0.86, 0.14, 0.06)
                    or near_segment(u, v, 0.86, 0.14, 0.86, 0.36, 0.06))
        else:
            mark = near_segment(u, v, 0.5, 0.66, 0.5, 0.94, 0.06) or near_segment(u, v, 0.36, 0.82, 0.64, 0.82, 0.06)
        return color + (255,) if ring or mark else None

    write_png(path, size, size, render(size, size, shade))


def big_avatar(path, size):
    def shade(x, y):
        u, v = x / size, y / size
        if person(u * 1.2 - 0.1, v * 1.2 - 0.05):
            return (255, 255, 255, 255)
        return mix((0x7A, 0xB6, 0xF5), (0x2F, 0x80, 0xED), v) + (255,)

    write_png(path, size, size, render(size, size, shade))


def depart_icon(path, size):
    def shade(x, y):
        u, v = x / size, y / size
        if not in_round_rect(u, v, 0.0, 0.0, 1.0, 1.0, 0.22):
            return None
        boxes = [(0.38, 0.2, 0.62, 0.4)] + [(c - 0.11, 0.62, c + 0.11, 0.8) for c in (0.24, 0.5, 0.76)]
        if any(in_round_rect(u, v, l, t, r, b, 0.03) for l, t, r, b in boxes):
            return (255, 255, 255, 255)
        if near_segment(u, v, 0.5, 0.4, 0.5, 0.52, 0.025) or near_segment(u, v, 0.24, 0.52, 0.76, 0.52, 0.025) or \
                any(near_segment(u, v, c, 0.52, c, 0.62, 0.025) for c in (0.24, 0.5, 0.76)):
            return (255, 255, 255, 255)
        return (0xF5, 0xA6, 0x23, 255)

    write_png(path, size, size, render(size, size, shade))


def arrow(path, size, color):
    def shade(x, y):
        u, v = x / size, y / size
        on = near_segment(u, v, 0.36, 0.22, 0.66, 0.5, 0.08) or near_segment(u, v, 0.66, 0.5, 0.36, 0.78, 0.08)
        return color + (255,) if on else None

    write_png(path, size, size, render(size, size, shade))


def plain(path, w, h, color):
    write_png(path, w, h, render(w, h, lambda x, y: color))


if __name__ == "__main__":
    gender(os.path.join(CARD, "man_hot.png"), 18, (0x7C, 0xC4, 0xFF), True)
    gender(os.path.join(CARD, "woman_hot.png"), 18, (0xFF, 0x9E, 0xC4), False)
    big_avatar(os.path.join(IMAGES, "default_big_icon.png"), 300)
    depart_icon(os.path.join(LOWER_IMAGES, "depart_icon.png"), 36)
    arrow(os.path.join(GROUP, "arrow.png"), 12, (0x8A, 0x94, 0xA3))
    plain(os.path.join(GROUP, "whiteimgae.png"), 8, 8, (255, 255, 255, 255))
