#!/usr/bin/env python3
"""Draws the pictures of the contact list: the category icons and the
empty-list pictures, under resources/Res/main/image/new_contactlist. Uses the
shape helpers of make_images.py (pure Python, no imaging library).
"""
import math
import os

from make_images import ROOT, grid, in_round_rect, near_segment, person, phone, render, write_png

OUT = os.path.join(ROOT, "main", "image", "new_contactlist")


def org(u, v):
    boxes = [(0.38, 0.16, 0.62, 0.38)] + [(cx - 0.12, 0.62, cx + 0.12, 0.84) for cx in (0.2, 0.5, 0.8)]
    inside = any(in_round_rect(u, v, l, t, r, b, 0.04) for l, t, r, b in boxes)
    lines = (near_segment(u, v, 0.5, 0.38, 0.5, 0.5, 0.035) or near_segment(u, v, 0.2, 0.5, 0.8, 0.5, 0.035)
             or any(near_segment(u, v, cx, 0.5, cx, 0.62, 0.035) for cx in (0.2, 0.5, 0.8)))
    return inside or lines


def building(u, v):
    body = in_round_rect(u, v, 0.22, 0.12, 0.78, 0.9, 0.04)
    windows = any(in_round_rect(u, v, cx, cy, cx + 0.12, cy + 0.1, 0.01)
                  for cx in (0.33, 0.55) for cy in (0.24, 0.44, 0.64))
    return body and not windows


def people(u, v):
    return person(u * 1.25 - 0.05, v * 1.1) or person(u * 1.25 - 0.5, v * 1.1 + 0.05)


def chats(u, v):
    a = ((u - 0.42) / 0.34) ** 2 + ((v - 0.4) / 0.26) ** 2 <= 1
    b = ((u - 0.62) / 0.3) ** 2 + ((v - 0.62) / 0.22) ** 2 <= 1
    return a or b


def star(u, v):
    x, y = u - 0.5, v - 0.54
    r = math.hypot(x, y)
    ang = math.atan2(y, x) + math.pi / 2
    edge = 0.42 * (0.55 + 0.45 * math.cos(5 * ang)) ** 1.2
    return r <= max(edge, 0.19)


def badge(path, size, inside, background, foreground=(255, 255, 255)):
    """A rounded square in the category's colour with a white symbol."""
    def shade(x, y):
        u, v = x / size, y / size
        if not in_round_rect(u, v, 0.0, 0.0, 1.0, 1.0, 0.26):
            return None
        su, sv = (u - 0.5) * 1.5 + 0.5, (v - 0.5) * 1.5 + 0.5
        return foreground + (255,) if inside(su, sv) else background + (255,)

    write_png(path, size, size, render(size, size, shade))


def empty(path, size, inside):
    """A pale circle with the category's symbol: the page of an empty list."""
    ring, fill, mark = (0xDD, 0xE4, 0xEE), (0xF4, 0xF7, 0xFB), (0xB8, 0xC4, 0xD3)

    def shade(x, y):
        u, v = x / size, y / size
        r = math.hypot(u - 0.5, v - 0.5)
        if r > 0.48:
            return None
        if r > 0.46:
            return ring + (255,)
        su, sv = (u - 0.5) * 2.0 + 0.5, (v - 0.5) * 2.0 + 0.5
        return mark + (255,) if inside(su, sv) else fill + (255,)

    write_png(path, size, size, render(size, size, shade))


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    badge(os.path.join(OUT, "contact_type_category.png"), 28, org, (0x2F, 0x80, 0xED))
    badge(os.path.join(OUT, "contact_type_depart.png"), 28, building, (0x12, 0xB7, 0x6A))
    badge(os.path.join(OUT, "contact_type_group.png"), 28, people, (0xF5, 0x9E, 0x0B))
    badge(os.path.join(OUT, "contact_typ_team.png"), 28, chats, (0x8B, 0x5C, 0xF6))
    badge(os.path.join(OUT, "contact_type_used.png"), 28, star, (0xEF, 0x44, 0x44))
    badge(os.path.join(OUT, "contact_personal_phone.png"), 28, phone, (0x0E, 0xA5, 0xE9))
    empty(os.path.join(OUT, "group_empty.png"), 120, people)
    empty(os.path.join(OUT, "team_empty.png"), 120, chats)
    empty(os.path.join(OUT, "department_empty.png"), 120, building)
    empty(os.path.join(OUT, "member_empty.png"), 120, person)
    empty(os.path.join(OUT, "usedcontact_empty.png"), 120, star)
    badge(os.path.join(OUT, "own_phone.png"), 96, phone, (0x0E, 0xA5, 0xE9))
