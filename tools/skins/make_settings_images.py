#!/usr/bin/env python3
"""Draws the pictures of the settings windows and the own profile: radio
marks, the chosen-reply mark, the gender and mobile-device pictures and the
border of boxes being edited, under resources/Res/setting/image,
resources/Res/myselfinforframe/image and resources/Res/share/image. Uses the
shape helpers of make_images.py (pure Python, no imaging library).
"""
import os

from make_images import ROOT, badge, check_sign, in_round_rect, near_segment, phone, render, write_png

BLUE = (47, 128, 237)
GREY = (168, 176, 189)


def radio(path, size, selected):
    def shade(x, y):
        u, v = x / size - 0.5, y / size - 0.5
        r2 = u * u + v * v
        if r2 > 0.2025:
            return None
        if selected:
            if r2 <= 0.04:
                return BLUE + (255,)
            return BLUE + (255,) if r2 >= 0.1225 else (255, 255, 255, 255)
        return GREY + (255,) if r2 >= 0.1444 else (255, 255, 255, 255)

    write_png(path, size, size, render(size, size, shade))


def gender(path, size, color, woman):
    """A ring with the sign's stroke: an arrow up-right, or a cross below."""
    def shade(x, y):
        u, v = x / size, y / size
        if woman:
            cu, cv = 0.5, 0.36
            r2 = (u - cu) ** 2 + (v - cv) ** 2
            ring = 0.035 <= r2 <= 0.07
            stem = near_segment(u, v, 0.5, 0.62, 0.5, 0.95, 0.06) or near_segment(u, v, 0.32, 0.8, 0.68, 0.8, 0.06)
        else:
            cu, cv = 0.4, 0.6
            r2 = (u - cu) ** 2 + (v - cv) ** 2
            ring = 0.035 <= r2 <= 0.07
            stem = (near_segment(u, v, 0.58, 0.42, 0.9, 0.1, 0.06) or near_segment(u, v, 0.62, 0.1, 0.9, 0.1, 0.06)
                    or near_segment(u, v, 0.9, 0.1, 0.9, 0.38, 0.06))
        return color + (255,) if ring or stem else None

    write_png(path, size, size, render(size, size, shade))


def mobile(path, size, color):
    def shade(x, y):
        return color + (255,) if phone(x / size, y / size) else None

    write_png(path, size, size, render(size, size, shade))


def border(path, size):
    """A rounded frame for nine-part stretching (corner 5)."""
    def shade(x, y):
        u, v = x / size, y / size
        outer = in_round_rect(u, v, 0.0, 0.0, 1.0, 1.0, 0.3)
        inner = in_round_rect(u, v, 0.08, 0.08, 0.92, 0.92, 0.24)
        if outer and not inner:
            return BLUE + (255,)
        return (255, 255, 255, 255) if outer else None

    write_png(path, size, size, render(size, size, shade))


def main():
    setting = os.path.join(ROOT, "setting", "image")
    radio(os.path.join(setting, "radio_normal.png"), 16, False)
    radio(os.path.join(setting, "radio_selected.png"), 16, True)
    badge(os.path.join(setting, "btn_sel.png"), 16, BLUE, check_sign)
    profile = os.path.join(ROOT, "myselfinforframe", "image")
    # The profile's header is blue: its pictures are light.
    gender(os.path.join(profile, "man_hot.png"), 18, (255, 255, 255), False)
    gender(os.path.join(profile, "man_normal.png"), 18, (200, 222, 255), False)
    gender(os.path.join(profile, "woman_hot.png"), 18, (255, 214, 229), True)
    gender(os.path.join(profile, "woman_normal.png"), 18, (255, 180, 206), True)
    mobile(os.path.join(profile, "moblie_online.png"), 22, (255, 255, 255))
    mobile(os.path.join(profile, "moblie_offline.png"), 22, (120, 164, 232))
    border(os.path.join(ROOT, "share", "image", "border.png"), 16)


if __name__ == "__main__":
    main()
