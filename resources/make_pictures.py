#!/usr/bin/python3
"""Draws the downloader's pictures into this folder, each at 1x ("name.png") and at 2x
("name@2x.png", twice the pixels on both axes, for high-density screens).

Run with the system Python, which has PIL:  /usr/bin/python3 resources/make_pictures.py
Everything worth changing (sizes, colours, texts, font) is in the block below.
"""
import os

from PIL import Image, ImageDraw, ImageFilter, ImageFont

# --- Editable sources ---------------------------------------------------------------
PRODUCT = "Lumidesk"
TAGLINE = "游戏与应用，一处尽享"
PREPARING = "正在为您准备 Lumidesk"
WINDOW = (640, 400)                      # both backgrounds; the window takes this size
BACKGROUND_TOP = (24, 32, 78)            # vertical gradient of the backgrounds
BACKGROUND_BOTTOM = (70, 36, 120)
GLOWS = [  # soft light spots: centre x, centre y (from the top), radius, colour, opacity
    (120, 70, 220, (80, 140, 255), 0.35),
    (560, 340, 260, (190, 80, 220), 0.30),
    (520, 40, 140, (60, 200, 255), 0.18),
]
FONT_BOLD = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"
FONT_REGULAR = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
FONT_INDEX = 2                           # the Simplified Chinese face of the collection

START_SIZE = (200, 56)                   # the welcome screen's button
SMALL_SIZE = (140, 36)                   # the download screen's buttons: below the bar
CHECKBOX_SIZE = (16, 16)

# name: (label, top colour, bottom colour) of the resting look
BUTTONS = {
    "start": ("开始安装", (64, 170, 255), (28, 108, 228)),
    "stop": ("停止", (255, 142, 84), (226, 82, 56)),
    "continue": ("继续", (62, 210, 146), (26, 160, 104)),
    "retry": ("重试", (150, 120, 255), (102, 72, 222)),
}
GREY = ((168, 174, 184), (130, 137, 148))   # the disabled look
PRESSED_DARKEN = 0.72                        # how much darker a held-down button is
ACCENT = (64, 170, 255)                      # the check box's tick colour
SCALE = 4                                    # drawn this many times larger, then reduced
# -------------------------------------------------------------------------------------

HERE = os.path.dirname(os.path.abspath(__file__))


def save(drawing, name, size, mode=None):
    """Reduces the large drawing to the picture's size and to twice it. Both come from the
    same drawing, so the 2x file has the detail of text and shapes drawn at 2x, and the 1x
    file stays pixel for pixel what it was. The 2x file says 144 dpi: alone, it measures
    as many points as the 1x one."""
    for factor, suffix, options in ((1, "", {}), (2, "@2x", {"dpi": (144, 144)})):
        img = drawing.resize((size[0] * factor, size[1] * factor), Image.LANCZOS)
        if mode:
            img = img.convert(mode)
        img.save(os.path.join(HERE, name + suffix + ".png"), optimize=True, **options)


def font(path, size):
    return ImageFont.truetype(path, size, index=FONT_INDEX)


def gradient(size, top, bottom):
    w, h = size
    column = Image.new("RGB", (1, h))
    for y in range(h):
        t = y / max(1, h - 1)
        column.putpixel((0, y), tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)))
    return column.resize((w, h))


def add_glows(img):
    for cx, cy, r, colour, opacity in GLOWS:
        spot = Image.new("L", img.size, 0)
        ImageDraw.Draw(spot).ellipse((cx - r, cy - r, cx + r, cy + r), fill=round(255 * opacity))
        spot = spot.filter(ImageFilter.GaussianBlur(r / 2))
        img.paste(Image.new("RGB", img.size, colour), (0, 0), spot)


def centred_text(draw, box, text, fnt, fill, shadow=None):
    left, top, right, bottom = draw.textbbox((0, 0), text, font=fnt)
    x = box[0] + (box[2] - box[0] - (right - left)) / 2 - left
    y = box[1] + (box[3] - box[1] - (bottom - top)) / 2 - top
    if shadow:
        draw.text((x, y + max(1, fnt.size // 24)), text, font=fnt, fill=shadow)
    draw.text((x, y), text, font=fnt, fill=fill)


def logo(draw, cx, cy, r):
    """A small mark: a rounded tile with a light 'L'."""
    draw.rounded_rectangle((cx - r, cy - r, cx + r, cy + r), radius=r // 3, fill=(255, 255, 255, 40),
                           outline=(255, 255, 255, 150), width=max(2, r // 12))
    w = max(3, r // 4)
    draw.rounded_rectangle((cx - r // 2, cy - r // 2, cx - r // 2 + w, cy + r // 2), radius=w // 2, fill="white")
    draw.rounded_rectangle((cx - r // 2, cy + r // 2 - w, cx + r // 2, cy + r // 2), radius=w // 2, fill="white")


def background(name, headline_y, title_size, subtitle, subtitle_size, band=None):
    s = SCALE
    size = (WINDOW[0] * s, WINDOW[1] * s)
    img = gradient(size, BACKGROUND_TOP, BACKGROUND_BOTTOM)
    glows = Image.new("RGB", WINDOW)
    glows.paste(gradient(WINDOW, BACKGROUND_TOP, BACKGROUND_BOTTOM))
    add_glows(glows)
    img = glows.resize(size, Image.BICUBIC)
    layer = Image.new("RGBA", size, (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    # faint diagonal lines for texture
    for x in range(-size[1], size[0], 46 * s):
        d.line((x, size[1], x + size[1], 0), fill=(255, 255, 255, 10), width=s)
    if band:  # a darker strip behind the progress bar and its texts
        top, bottom = band
        d.rounded_rectangle((40 * s, top * s, (WINDOW[0] - 40) * s, bottom * s), radius=14 * s,
                            fill=(10, 12, 40, 90))
    title = font(FONT_BOLD, title_size * s)
    left, top, right, bottom = d.textbbox((0, 0), PRODUCT, font=title)
    mark = round(title_size * 0.62) * s
    gap = 14 * s
    total = 2 * mark + gap + (right - left)
    x0 = (size[0] - total) / 2
    cy = headline_y * s
    logo(d, round(x0 + mark), round(cy), mark)
    d.text((x0 + 2 * mark + gap - left, cy - (bottom + top) / 2), PRODUCT, font=title, fill="white")
    sub = font(FONT_REGULAR, subtitle_size * s)
    centred_text(d, (0, cy + title_size * 0.6 * s, size[0], cy + (title_size * 0.6 + subtitle_size * 2) * s),
                 subtitle, sub, (220, 226, 255, 230))
    img = Image.alpha_composite(img.convert("RGBA"), layer)
    save(img, name, WINDOW, mode="RGB")


def shade(colour, factor):
    return tuple(round(c * factor) for c in colour)


def button(name, size, label, top, bottom, text_fill=(255, 255, 255), pressed=False):
    s = SCALE
    w, h = size[0] * s, size[1] * s
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    fill = gradient((w, h), top, bottom).convert("RGBA")
    mask = Image.new("L", (w, h), 0)
    inset = s  # room for the rim
    ImageDraw.Draw(mask).rounded_rectangle((inset, inset, w - inset, h - inset), radius=(h - 2 * inset) // 2,
                                           fill=255)
    img.paste(fill, (0, 0), mask)
    d = ImageDraw.Draw(img)
    rim = (255, 255, 255, 60) if not pressed else (0, 0, 0, 70)
    d.rounded_rectangle((inset, inset, w - inset, h - inset), radius=(h - 2 * inset) // 2, outline=rim, width=s)
    if not pressed:  # a gloss on the upper half
        gloss = Image.new("L", (w, h), 0)
        ImageDraw.Draw(gloss).rounded_rectangle((3 * s, 2 * s, w - 3 * s, h // 2), radius=h // 4, fill=46)
        gloss = Image.composite(gloss, Image.new("L", (w, h), 0), mask)
        img.paste(Image.new("RGBA", (w, h), (255, 255, 255, 255)), (0, 0), gloss)
    fnt = font(FONT_BOLD, round(size[1] * 0.40) * s)
    shift = s if pressed else 0
    centred_text(d, (0, shift, w, h + shift), label, fnt, text_fill, shadow=(0, 0, 0, 60))
    save(img, name, size)


def checkbox(name, ticked):
    s = SCALE * 2
    w, h = CHECKBOX_SIZE[0] * s, CHECKBOX_SIZE[1] * s
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    box = (s, s, w - s, h - s)
    if ticked:
        d.rounded_rectangle(box, radius=3 * s, fill=ACCENT + (255,))
        d.line([(4 * s, 8 * s), (7 * s, 11 * s), (12 * s, 5 * s)], fill="white", width=2 * s, joint="curve")
    else:
        d.rounded_rectangle(box, radius=3 * s, fill=(255, 255, 255, 30), outline=(255, 255, 255, 220), width=s)
    save(img, name, CHECKBOX_SIZE)


def main():
    background("firstbackground", headline_y=86, title_size=54, subtitle=TAGLINE, subtitle_size=18)
    # The bar sits a fifth of the height above the bottom, its texts 25 points above it.
    h = WINDOW[1]
    background("secondbackground", headline_y=96, title_size=46, subtitle=PREPARING, subtitle_size=16,
               band=(h - h / 5 - 48, h - h / 5 + 5))
    for key, (label, top, bottom) in BUTTONS.items():
        size = START_SIZE if key == "start" else SMALL_SIZE
        button(key + "_normal", size, label, top, bottom)
        button(key + "_deep", size, label, shade(top, PRESSED_DARKEN), shade(bottom, PRESSED_DARKEN),
               text_fill=(225, 230, 240), pressed=True)
    for key in ("start", "retry"):
        label = BUTTONS[key][0]
        size = START_SIZE if key == "start" else SMALL_SIZE
        button(key + "_gray", size, label, GREY[0], GREY[1], text_fill=(236, 238, 242))
    checkbox("checked", True)
    checkbox("uncheck", False)


if __name__ == "__main__":
    main()
