"""Draws the simulated store's screens as a phone shows them: a status bar, the app's bars and tabs,
rows, pictures and text, from the screen description store_app.screen() gives (elements with boxes
on the 0..999 grid). The description itself travels in the PNG as before (a tEXt chunk "screen"),
so the stand-in vision model keeps reading it; the pictures are for whatever looks at the pixels.

Drawn with Pillow and a CJK font from the system's packages (scripts/setup installs Debian's
python3-pil and fonts-wqy-microhei). A Python that does not see Debian's packages (pyenv, a venv)
falls back to Debian's dist-packages folder; where Pillow cannot be loaded at all, AVAILABLE is
False and the phone sends its plain grey page, as it did before screens were drawn.

Classes of surface, which a screen check can tell apart: the page and cards are white, the bars,
boxes and tab strips light grey, pictures mid-tone colours, the image viewer and the video player
near black.
"""

import glob
import hashlib
import os
import struct
import sys
import zlib


def _import_pillow():
    try:
        from PIL import Image, ImageDraw, ImageFont
        return Image, ImageDraw, ImageFont
    except ImportError:
        pass
    # Debian installs python3-pil for its own interpreter; another Python of the same version can
    # load it from there.
    version = "python%d.%d" % sys.version_info[:2]
    for folder in ("/usr/lib/python3/dist-packages", "/usr/lib/%s/dist-packages" % version):
        if os.path.isdir(os.path.join(folder, "PIL")) and folder not in sys.path:
            sys.path.append(folder)
    try:
        from PIL import Image, ImageDraw, ImageFont
        return Image, ImageDraw, ImageFont
    except ImportError:
        return None


_PILLOW = _import_pillow()
AVAILABLE = _PILLOW is not None

FONT_CANDIDATES = [
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
    "/usr/share/fonts/truetype/droid/DroidSansFallback.ttf",
    "/System/Library/Fonts/PingFang.ttc",
    "/System/Library/Fonts/STHeiti Medium.ttc",
]

WHITE = (255, 255, 255)
PAGE_GREY = (236, 236, 236)
BAR_GREY = (226, 226, 226)
TEXT = (34, 34, 34)
TEXT_SOFT = (110, 110, 110)
BRAND_BLUE = (10, 94, 176)
PRICE_RED = (214, 40, 40)
VIEWER_BLACK = (12, 12, 12)
STATUS_BAR = (48, 48, 48)

_fonts = {}


def _font_path():
    for path in FONT_CANDIDATES:
        if os.path.exists(path):
            return path
    found = sorted(glob.glob("/usr/share/fonts/**/*[Cc][Jj][Kk]*", recursive=True))
    return found[0] if found else None


def font(size):
    if size not in _fonts:
        _, _, ImageFont = _PILLOW
        path = _font_path()
        _fonts[size] = ImageFont.truetype(path, size) if path else ImageFont.load_default()
    return _fonts[size]


def picture_colour(name):
    """A mid-tone colour of its own for each product's pictures."""
    digest = hashlib.sha1(name.encode("utf-8")).digest()
    base = [70 + digest[i] % 90 for i in range(3)]
    return tuple(base)


class Canvas:
    """Draws on the 0..999 grid of a width x height picture."""

    def __init__(self, width, height, background=WHITE):
        Image, ImageDraw, _ = _PILLOW
        self.width, self.height = width, height
        self.image = Image.new("RGB", (width, height), background)
        self.draw = ImageDraw.Draw(self.image)

    def px(self, box):
        x1, y1, x2, y2 = box
        return [x1 * self.width // 1000, y1 * self.height // 1000, x2 * self.width // 1000,
                y2 * self.height // 1000]

    def rect(self, box, fill, radius=0):
        if radius:
            self.draw.rounded_rectangle(self.px(box), radius=radius, fill=fill)
        else:
            self.draw.rectangle(self.px(box), fill=fill)

    def text(self, x, y, text, size=40, fill=TEXT, anchor="la", width=None):
        """`size` in pixels of a 1080-wide screen; long lines are cut at `width` grid units."""
        scaled = max(8, size * self.width // 1080)
        f = font(scaled)
        left, top = x * self.width // 1000, y * self.height // 1000
        for line in str(text).split("\n"):
            if width is not None:
                limit = width * self.width // 1000
                while line and self.draw.textlength(line, font=f) > limit:
                    line = line[:-1]
            self.draw.text((left, top), line, font=f, fill=fill, anchor=anchor)
            top += scaled * 5 // 4

    def png(self, text_chunk=None):
        """The picture as an RGB PNG; written here rather than by Pillow, whose adaptive row filters
        take twice as long on a screen this size and gain little on flat surfaces."""
        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        raw = self.image.tobytes()
        stride = self.width * 3
        rows = b"".join(b"\x00" + raw[i * stride:(i + 1) * stride] for i in range(self.height))
        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        extra = b""
        if text_chunk:
            extra = chunk(b"tEXt", text_chunk[0].encode("latin-1") + b"\x00" + text_chunk[1].encode("latin-1"))
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + extra + chunk(b"IDAT", zlib.compress(rows, 1))
                + chunk(b"IEND", b""))


def centre(box):
    return ((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)


def product_picture(canvas, box, name, label=""):
    """A product photo: the product's own colour, a pack drawn in a lighter shade, its name."""
    colour = picture_colour(name)
    canvas.rect(box, colour, radius=12)
    x1, y1, x2, y2 = box
    light = tuple(min(c + 30, 190) for c in colour)
    w, h = x2 - x1, y2 - y1
    canvas.draw.ellipse(canvas.px([x1 + w // 4, y1 + h // 5, x2 - w // 4, y2 - h // 5]), fill=light)
    if label:
        canvas.text(x1 + 10, y2 - 60, label, size=26, fill=WHITE, width=w - 20)


def status_bar(canvas):
    canvas.rect([0, 0, 999, 33], STATUS_BAR)
    canvas.text(40, 8, "9:41", size=30, fill=WHITE)
    canvas.text(860, 8, "5G 87%", size=28, fill=WHITE)


def draw_element(canvas, el, view):
    kind = el.get("kind")
    box = el.get("box", [0, 0, 0, 0])
    if kind == "search_box" or kind == "search_input":
        canvas.rect(box, BAR_GREY, radius=30)
        text = el.get("text") or el.get("placeholder", "")
        canvas.text(box[0] + 40, centre(box)[1] - 12, text, size=38,
                    fill=TEXT if el.get("text") else TEXT_SOFT, width=box[2] - box[0] - 60)
        if el.get("focused"):
            canvas.rect([box[0] + 30, box[1] + 10, box[0] + 34, box[3] - 10], BRAND_BLUE)
    elif kind == "search_button":
        canvas.rect(box, BRAND_BLUE, radius=20)
        canvas.text(centre(box)[0], centre(box)[1], el["text"], size=38, fill=WHITE, anchor="mm")
    elif kind == "banner":
        canvas.rect(box, (40, 110, 170))
        canvas.text(60, box[1] + 40, el["text"], size=56, fill=WHITE)
        canvas.text(60, box[1] + 120, "会员价 每日上新", size=40, fill=WHITE)
    elif kind == "delivery_tab":
        canvas.rect(box, BRAND_BLUE if el.get("selected") else BAR_GREY, radius=24)
        canvas.text(centre(box)[0], centre(box)[1], el["text"], size=34,
                    fill=WHITE if el.get("selected") else TEXT, anchor="mm")
    elif kind == "empty":
        canvas.text(500, box[1] + 30, el["text"], size=40, fill=TEXT_SOFT, anchor="ma")
    elif kind == "product_row":
        x1, y1, x2, y2 = box
        product_picture(canvas, [x1 + 10, y1 + 5, x1 + 180, y2 - 5], el["title"])
        canvas.text(x1 + 210, y1 + 8, el["title"], size=36, width=x2 - x1 - 230)
        canvas.text(x1 + 210, y1 + 35, el["subtitle"], size=28, fill=TEXT_SOFT, width=x2 - x1 - 230)
        canvas.text(x1 + 210, y1 + 55, el["aux"], size=26, fill=TEXT_SOFT, width=x2 - x1 - 230)
        canvas.text(x1 + 210, y1 + 75, el["price"], size=34, fill=PRICE_RED)
        canvas.rect([x1, y2 + 3, x2, y2 + 4], PAGE_GREY)
    elif kind == "heading":
        canvas.text(box[0] + 10, box[1] + 5, el["text"], size=42)
    elif kind == "recommended":
        x1, y1, x2, y2 = box
        product_picture(canvas, [x1, y1, x2, y2 - 50], el["title"])
        canvas.text(x1 + 5, y2 - 45, el["title"], size=30, width=x2 - x1 - 10)
    elif kind == "back_button":
        cx, cy = centre(box)
        canvas.text(cx, cy, "‹", size=90, anchor="mm")
    elif kind == "nav_tab":
        cx, cy = centre(box)
        canvas.text(cx, cy, el["text"], size=40, fill=PRICE_RED if el.get("selected") else TEXT, anchor="mm")
        if el.get("selected"):
            canvas.rect([cx - 40, box[3] - 4, cx + 40, box[3]], PRICE_RED)
    elif kind == "title":
        canvas.text(box[0] + 10, box[1] + 5, el["text"], size=46, width=box[2] - box[0] - 20)
    elif kind == "price":
        canvas.text(box[0] + 10, box[1] + 5, el["text"], size=44, fill=PRICE_RED)
    elif kind == "reviews":
        canvas.rect(box, PAGE_GREY, radius=16)
        canvas.text(box[0] + 20, box[1] + 25, el["text"], size=40)
    elif kind == "product_image":
        product_picture(canvas, box, view.get("product", ""), el["text"])
    elif kind == "video_player":
        canvas.rect(box, VIEWER_BLACK)
        cx, cy = centre(box)
        canvas.draw.polygon([tuple(canvas.px([cx - 40, cy - 40, 0, 0])[:2]), tuple(canvas.px([cx - 40, cy + 40, 0, 0])[:2]),
                             tuple(canvas.px([cx + 50, cy, 0, 0])[:2])], fill=WHITE)
        canvas.rect([box[0] + 20, box[3] - 30, box[2] - 20, box[3] - 24], (120, 120, 120))
    elif kind == "close_button":
        cx, cy = centre(box)
        canvas.text(cx, cy, "×", size=80, fill=WHITE, anchor="mm")
    elif kind == "counter":
        cx, cy = centre(box)
        canvas.text(cx, cy, el["text"], size=36, fill=WHITE, anchor="mm")
    elif kind == "image_title":
        x1, y1, x2, y2 = box
        canvas.rect([x1, y1 - 50, x2, y2 + 10], BRAND_BLUE if el.get("template") else (150, 90, 40))
        canvas.text(x1 + 30, y1, el["text"], size=52, fill=WHITE, width=x2 - x1 - 60)
    elif kind == "image_text":
        canvas.text(box[0] + 30, box[1] + 10, el["text"], size=34, width=box[2] - box[0] - 60)
    elif kind == "popup":
        x1, y1, x2, y2 = box
        canvas.rect(box, WHITE, radius=30)
        canvas.text(500, y1 + 40, el["text"], size=50, anchor="ma")
        canvas.text(500, y1 + 110, el.get("detail", ""), size=36, fill=TEXT_SOFT, anchor="ma")
    elif kind == "popup_close":
        canvas.rect(box, PRICE_RED, radius=30)
        canvas.text(centre(box)[0], centre(box)[1], el["text"], size=40, fill=WHITE, anchor="mm")


def draw_screen(view, width, height):
    """The screen `view` describes, as an RGB picture of width x height."""
    name = view.get("screen")
    dark = name in ("gallery",)
    canvas = Canvas(width, height, VIEWER_BLACK if dark else WHITE)
    els = view.get("elements", [])
    if name == "product":
        # The bar at the bottom, the same on every product page.
        canvas.rect([0, 930, 999, 999], PAGE_GREY)
        canvas.rect([520, 940, 980, 990], PRICE_RED, radius=40)
        canvas.text(750, 965, "加入购物车", size=40, fill=WHITE, anchor="mm")
        canvas.rect([20, 940, 480, 990], BAR_GREY, radius=40)
        canvas.text(250, 965, "立即购买", size=40, anchor="mm")
        if view.get("section") == "商品":
            product_picture(canvas, [0, 90, 999, 480], view.get("product", ""), "商品主图")
        tabs = [el for el in els if el.get("kind") == "nav_tab"]
        if tabs:
            top = min(el["box"][1] for el in tabs) - 10
            canvas.rect([0, top, 999, top + 70], BAR_GREY)
    if name == "gallery":
        canvas.rect([50, 140, 949, 860], WHITE, radius=10)
    popup = [el for el in els if el.get("kind") in ("popup", "popup_close")]
    for el in els:
        if el not in popup:
            draw_element(canvas, el, view)
    status_bar(canvas)
    if popup:
        # A pop-up dims what lies behind it.
        Image = _PILLOW[0]
        shade = Image.new("RGB", canvas.image.size, (0, 0, 0))
        canvas.image = Image.blend(canvas.image, shade, 0.55)
        canvas.draw = _PILLOW[1].Draw(canvas.image)
        for el in popup:
            draw_element(canvas, el, view)
    return canvas


def screen_png(view, width, height, text_chunk=None):
    """The PNG of `view`, with `text_chunk` (keyword, ASCII text) as its tEXt chunk."""
    return draw_screen(view, width, height).png(text_chunk)
