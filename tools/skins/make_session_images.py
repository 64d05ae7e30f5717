#!/usr/bin/env python3
"""Draws the session and user pictures of the recent list: default heads, group and discussion
pictures, the broadcast, to-do and SMS pictures and the own-phone entry (under resources/Images
and resources/Res), plus the pin and reminders-off marks of a recent node."""
import os

from make_images import (ROOT, chat_bubble, grid, icon, in_round_rect, mix, person, phone, render, square_dot,
                         write_png, globe)

IMAGES = os.path.join(ROOT, "..", "Images")


def round_picture(path, size, top, bottom, glyph, glyph_color=(255, 255, 255)):
    """A round picture with a white glyph, shaded from top to bottom colour."""
    r = size / 2.0

    def shade(x, y):
        if (x - r) ** 2 + (y - r) ** 2 > r * r:
            return None
        if glyph(x / size * 1.3 - 0.15, y / size * 1.3 - 0.15):
            return glyph_color + (250,)
        return mix(top, bottom, y / size) + (255,)

    write_png(path, size, size, render(size, size, shade))


def pin(u, v):
    head = (u - 0.5) ** 2 + (v - 0.32) ** 2 <= 0.2 ** 2
    needle = abs(u - 0.5) <= 0.06 and 0.45 <= v <= 0.95
    return head or needle


def bell_off(u, v):
    bell = in_round_rect(u, v, 0.2, 0.15, 0.8, 0.75, 0.25)
    slash = abs((u - 0.1) - (v - 0.05)) <= 0.07 and 0.05 <= u <= 0.95
    return bell or slash


def mobile_status(path, width, height):
    """The phone mark on a recent node's avatar: a green phone in a white rim, drawn at the size of the
    place the node gives it (10 x 18), so it is not squeezed."""
    def shade(x, y):
        u, v = (x + 0.5) / width, (y + 0.5) / height
        if not in_round_rect(u, v, 0.0, 0.0, 1.0, 1.0, 0.25):
            return None
        if not in_round_rect(u, v, 0.12, 0.07, 0.88, 0.93, 0.2):
            return (255, 255, 255, 255)
        if in_round_rect(u, v, 0.28, 0.17, 0.72, 0.74, 0.05):
            return (255, 255, 255, 255)
        return (0x22, 0xC5, 0x5E, 255)

    write_png(path, width, height, render(width, height, shade))


def main():
    size = 88
    blue = ((0x6F, 0xA8, 0xFF), (0x2F, 0x6F, 0xE0))
    grey = ((0xC4, 0xC9, 0xD1), (0x9C, 0xA3, 0xAF))
    pink = ((0xFF, 0x9E, 0xC4), (0xE0, 0x56, 0x8E))
    round_picture(os.path.join(IMAGES, "boy_icon.png"), size, *blue, person)
    round_picture(os.path.join(IMAGES, "boy_icon_offline.png"), size, *grey, person)
    round_picture(os.path.join(IMAGES, "girl_icon.png"), size, *pink, person)
    round_picture(os.path.join(IMAGES, "girl_icon_offline.png"), size, *grey, person)
    colours = {"red": ((0xFF, 0x8A, 0x80), (0xE5, 0x48, 0x4D)), "green": ((0x6E, 0xE7, 0xA0), (0x16, 0xA3, 0x4A)),
               "blue": ((0x7D, 0xB7, 0xFF), (0x25, 0x63, 0xEB))}
    for name, (top, bottom) in colours.items():
        round_picture(os.path.join(IMAGES, "group_%s.png" % name), size, top, bottom, grid)
        round_picture(os.path.join(IMAGES, "team_%s.png" % name), size, top, bottom, chat_bubble)
    round_picture(os.path.join(IMAGES, "broad_icon.png"), size, (0xFF, 0xC0, 0x6B), (0xF5, 0x9E, 0x0B), globe)
    round_picture(os.path.join(IMAGES, "email_icon.png"), size, (0xA7, 0x8B, 0xFA), (0x7C, 0x3A, 0xED), square_dot)
    round_picture(os.path.join(IMAGES, "sms_big.png"), size, (0x5E, 0xEA, 0xD4), (0x0D, 0x94, 0x88), chat_bubble)
    sms = os.path.join(ROOT, "sendSMS", "image")
    os.makedirs(sms, exist_ok=True)
    round_picture(os.path.join(sms, "sms_small.png"), size, (0x5E, 0xEA, 0xD4), (0x0D, 0x94, 0x88), chat_bubble)
    share = os.path.join(ROOT, "share", "image")
    round_picture(os.path.join(share, "personal_phone.png"), size, (0x7D, 0xB7, 0xFF), (0x2F, 0x80, 0xED), phone)
    # Offline the phone is still there to write to: a paler blue, never the
    # grey of something switched off.
    round_picture(os.path.join(share, "personal_phone_offline.png"), size, (0xC4, 0xDC, 0xFA), (0x8F, 0xB6, 0xEA), phone)
    mobile_status(os.path.join(share, "mobile_status.png"), 10, 18)
    main_image = os.path.join(ROOT, "main", "image")
    icon(os.path.join(main_image, "recent_top.png"), 16, pin, (0x2F, 0x80, 0xED))
    icon(os.path.join(main_image, "recent_msg_off.png"), 14, bell_off, (0x9C, 0xA3, 0xAF))


if __name__ == "__main__":
    main()
