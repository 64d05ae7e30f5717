#!/usr/bin/env python3
"""Draws the pictures of the work-app launcher: the picture an app button shows
until the app's own logo is downloaded. Uses the drawing helpers of
make_images.py."""
import os

from make_images import ROOT, grid, in_round_rect, render, write_png


def default_app_icon(path, size):
    """A rounded blue tile with a white grid of four squares."""
    def shade(x, y):
        u, v = x / size, y / size
        if not in_round_rect(u, v, 0.04, 0.04, 0.96, 0.96, 0.22):
            return None
        if grid((u - 0.26) / 0.48, (v - 0.26) / 0.48) and 0.26 <= u <= 0.74 and 0.26 <= v <= 0.74:
            return (255, 255, 255, 255)
        return (0x5B, 0x8D, 0xEF, 255)

    write_png(path, size, size, render(size, size, shade))


if __name__ == "__main__":
    default_app_icon(os.path.join(ROOT, "share", "image", "deafult_app_icon52.png"), 46)
