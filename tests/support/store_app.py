"""A small simulated membership-store app ("山姆会员商店") for the stand-in adb.

The app is a state machine over a handful of screens: home, search page, result list,
product page and image gallery. The stand-in adb hands every input event to it and asks it
for the visible screen, which it embeds in the screenshot (a PNG text chunk), so that the
stand-in vision model can "look at" the screen the way a real model looks at the image.

All positions are on the agent's 0..999 grid; the stand-in adb converts pixels to the grid
before calling in. The state is a plain dict that the stand-in adb keeps in its state file;
a test may put a list of product titles under "broken": tapping those rows opens nothing. The
titles of the product pages opened are appended to "opened".

Options a test sets in the state to change what the app shows, as a real app does now and then:
    "popup_on": screen name   a pop-up ("会员专享优惠", closed with "我知道了" or Back) covers that
                              screen the next time the app arrives at it; "popup": true shows it now
    "video": true             the product page's 详情 section starts with a video player where the
                              first picture was; half a screen's swipe up brings the picture
    "tab_bar": "bottom"       the product page's tab bar (商品 评价 详情) sits at the bottom, above
                              the buy buttons, as after an app update; "top" (default) below the
                              status bar
"""

PACKAGE = "cn.samsclub.app"
VERSION = "5.0.1"
ACTIVITY = "cn.samsclub.app/.MainActivity"

TEMPLATE_TITLES = ("山姆生鲜放心购", "计量单位转换提示", "会员专属 为您定质")

# Search words the store knows; every product has its list line, its page and its gallery.
CATALOG = {
    "酸奶": [
        {
            "title": "MM 原味希腊式酸奶 1.5kg",
            "subtitle": "0添加蔗糖 高蛋白 浓郁醇厚",
            "aux": "已售10万+ | 好评率98%",
            "price": "¥59.90",
            "reviews": "2.3万+",
            "good_rate": "98%",
            "processed": True,
            "gallery": [
                ("美味档案", "希腊式浓缩工艺，三倍牛奶浓缩"),
                ("产品信息", "产品名称：原味希腊式酸奶\n配料：生牛乳、乳清蛋白粉、保加利亚乳杆菌、嗜热链球菌\n营养成分表（每100g）：能量 380kJ，蛋白质 8.0g，脂肪 4.5g，碳水化合物 4.2g，钠 50mg\n保质期：21天（2-6℃冷藏）"),
                ("山姆生鲜放心购", "品质保障 放心购买"),
            ],
        },
        {
            "title": "简爱 裸酸奶 无添加 100g*12",
            "subtitle": "生牛乳 乳酸菌 只有三种配料",
            "aux": "已售5万+ | 好评率97%",
            "price": "¥49.80",
            "reviews": "1.1万+",
            "good_rate": "97%",
            "processed": True,
            "gallery": [
                ("产品信息", "配料：生牛乳、乳酸菌\n营养成分表（每100g）：能量 302kJ，蛋白质 3.3g，脂肪 3.6g，碳水化合物 4.5g，钠 60mg\n保质期：21天"),
                ("计量单位转换提示", "1kg=1000g"),
            ],
        },
        {
            "title": "MM 草莓风味酸奶 180g*10",
            "subtitle": "果粒添加 酸甜可口",
            "aux": "已售8万+ | 好评率95%",
            "price": "¥39.90",
            "reviews": "9千+",
            "good_rate": "95%",
            "processed": True,
            "gallery": [
                ("产品信息", "配料：生牛乳、白砂糖、草莓果酱、食品添加剂（果胶、柠檬酸）、乳酸菌\n营养成分表（每100g）：碳水化合物 14.2g\n保质期：21天"),
                ("山姆生鲜放心购", "品质保障"),
            ],
        },
        {
            "title": "卡士 007 无蔗糖低温酸奶 120g*8",
            "subtitle": "双歧杆菌 0蔗糖",
            "aux": "已售3万+ | 好评率96%",
            "price": "¥45.90",
            "reviews": "6千+",
            "good_rate": "96%",
            "processed": True,
            "gallery": [
                ("产品信息", "配料：生牛乳、乳清蛋白粉、双歧杆菌、代糖（赤藓糖醇）\n营养成分表（每100g）：蛋白质 3.8g，碳水化合物 5.1g\n保质期：18天"),
                ("会员专属 为您定质", "会员专享"),
            ],
        },
        {
            "title": "蒙牛 蜂蜜加糖老酸奶 200g*12",
            "subtitle": "凝固型 蜂蜜添加 经典口味",
            "aux": "已售2万+ | 好评率93%",
            "price": "¥36.80",
            "reviews": "4千+",
            "good_rate": "93%",
            "processed": True,
            "gallery": [
                ("产品信息", "配料：生牛乳、白砂糖、蜂蜜、乳酸菌\n保质期：21天"),
                ("山姆生鲜放心购", "品质保障"),
            ],
        },
    ],
    "牛奶": [
        {
            "title": "MM 全脂纯牛奶 1L*12",
            "subtitle": "澳洲进口 3.6g乳蛋白",
            "aux": "已售20万+ | 好评率99%",
            "price": "¥79.90",
            "reviews": "5万+",
            "good_rate": "99%",
            "processed": True,
            "gallery": [
                ("产品信息", "配料：生牛乳\n营养成分表（每100ml）：蛋白质 3.6g，脂肪 3.8g\n保质期：12个月"),
                ("山姆生鲜放心购", "品质保障"),
            ],
        },
        {
            "title": "特仑苏 有机纯牛奶 250ml*24",
            "subtitle": "有机牧场 3.8g乳蛋白",
            "aux": "已售10万+ | 好评率98%",
            "price": "¥99.00",
            "reviews": "3万+",
            "good_rate": "98%",
            "processed": True,
            "gallery": [
                ("产品信息", "配料：有机生牛乳\n保质期：6个月"),
                ("计量单位转换提示", "1L=1000ml"),
            ],
        },
        {
            "title": "MM 巧克力风味牛奶 250ml*12",
            "subtitle": "可可添加 香甜顺滑",
            "aux": "已售4万+ | 好评率94%",
            "price": "¥42.90",
            "reviews": "8千+",
            "good_rate": "94%",
            "processed": True,
            "gallery": [
                ("产品信息", "配料：生牛乳、白砂糖、可可粉、食品添加剂（卡拉胶）\n保质期：6个月"),
                ("山姆生鲜放心购", "品质保障"),
            ],
        },
        {
            "title": "伊利 金典低脂纯牛奶 250ml*16",
            "subtitle": "低脂 3.6g乳蛋白",
            "aux": "已售6万+ | 好评率97%",
            "price": "¥65.00",
            "reviews": "1.2万+",
            "good_rate": "97%",
            "processed": True,
            "gallery": [
                ("产品信息", "配料：生牛乳\n营养成分表（每100ml）：脂肪 1.5g\n保质期：6个月"),
                ("会员专属 为您定质", "会员专享"),
            ],
        },
        {
            "title": "光明 优倍鲜牛奶 950ml",
            "subtitle": "巴氏杀菌 冷藏鲜奶",
            "aux": "已售9万+ | 好评率96%",
            "price": "¥23.80",
            "reviews": "2万+",
            "good_rate": "96%",
            "processed": True,
            "gallery": [
                ("产品信息", "配料：生牛乳\n保质期：15天（2-6℃冷藏）"),
                ("山姆生鲜放心购", "品质保障"),
            ],
        },
    ],
    # Seven results of which six pass a "无糖" filter (the benchmark's run on several phones); the
    # most rows the list shows on the 0..999 grid.
    "低温酸奶": [
        {
            "title": "MM 低温原味酸奶 1kg",
            "subtitle": "生牛乳发酵 0添加蔗糖",
            "aux": "已售6万+ | 好评率97%",
            "price": "¥32.90",
            "reviews": "1.5万+",
            "good_rate": "97%",
            "processed": True,
            "gallery": [
                ("美味档案", "低温发酵 口感细腻"),
                ("产品信息", "配料：生牛乳、乳酸菌\n营养成分表（每100g）：蛋白质 3.2g，碳水化合物 4.6g\n保质期：21天（2-6℃冷藏）"),
                ("山姆生鲜放心购", "品质保障"),
            ],
        },
        {
            "title": "君乐宝 简醇 0蔗糖酸奶 150g*10",
            "subtitle": "0蔗糖 生牛乳",
            "aux": "已售4万+ | 好评率95%",
            "price": "¥39.90",
            "reviews": "8千+",
            "good_rate": "95%",
            "processed": True,
            "gallery": [
                ("产品信息", "配料：生牛乳、乳清蛋白粉、代糖（赤藓糖醇）、乳酸菌\n保质期：21天"),
                ("计量单位转换提示", "1kg=1000g"),
            ],
        },
        {
            "title": "卡士 鲜酪乳 原味 100g*12",
            "subtitle": "高蛋白 浓稠",
            "aux": "已售2万+ | 好评率96%",
            "price": "¥58.00",
            "reviews": "5千+",
            "good_rate": "96%",
            "processed": True,
            "gallery": [
                ("产品信息", "配料：生牛乳、乳酸菌、食品添加剂（果胶）\n保质期：18天"),
                ("会员专属 为您定质", "会员专享"),
            ],
        },
        {
            "title": "每日鲜语 原生高蛋白酸奶 135g*6",
            "subtitle": "4.0g乳蛋白 0添加",
            "aux": "已售3万+ | 好评率98%",
            "price": "¥35.80",
            "reviews": "7千+",
            "good_rate": "98%",
            "processed": True,
            "gallery": [
                ("产品信息", "配料：生牛乳、乳酸菌\n营养成分表（每100g）：蛋白质 4.0g\n保质期：21天"),
                ("山姆生鲜放心购", "品质保障"),
            ],
        },
        {
            "title": "MM 希腊式无糖酸奶 500g*2",
            "subtitle": "浓缩工艺 无糖",
            "aux": "已售5万+ | 好评率94%",
            "price": "¥45.90",
            "reviews": "1万+",
            "good_rate": "94%",
            "processed": True,
            "gallery": [
                ("产品信息", "配料：生牛乳、乳清蛋白粉、乳酸菌\n保质期：21天"),
                ("山姆生鲜放心购", "品质保障"),
            ],
        },
        {
            "title": "乐纯 万里挑一 低温酸奶 135g*4",
            "subtitle": "三倍浓缩 无蔗糖",
            "aux": "已售1万+ | 好评率93%",
            "price": "¥42.00",
            "reviews": "3千+",
            "good_rate": "93%",
            "processed": True,
            "gallery": [
                ("产品信息", "配料：生牛乳、稀奶油、乳酸菌\n保质期：15天"),
                ("计量单位转换提示", "1kg=1000g"),
            ],
        },
        {
            "title": "MM 黄桃风味酸奶 180g*10",
            "subtitle": "果粒添加 酸甜可口",
            "aux": "已售7万+ | 好评率95%",
            "price": "¥36.90",
            "reviews": "9千+",
            "good_rate": "95%",
            "processed": True,
            "gallery": [
                ("产品信息", "配料：生牛乳、白砂糖、黄桃果酱、乳酸菌\n保质期：21天"),
                ("山姆生鲜放心购", "品质保障"),
            ],
        },
    ],
}

# Shown under "为您推荐", below the search results: not results, and the agent must leave them out.
RECOMMENDED = [
    {"title": "MM 混合坚果 1.1kg", "price": "¥89.90"},
    {"title": "MM 燕麦片 1.5kg", "price": "¥35.90"},
]

# Layout on the 0..999 grid.
SEARCH_BOX = (500, 70)
SEARCH_BUTTON = (930, 70)
DELIVERY_TABS = {"极速达": (300, 150), "全国配": (600, 150)}
ROW_TOP, ROW_HEIGHT = 200, 110
BACK_BUTTON = (50, 50)
NAV_TABS = {"商品": (250, 50), "评价": (500, 50), "详情": (750, 50)}
NAV_TABS_BOTTOM_Y = 880
FIRST_IMAGE = (500, 450)
CLOSE_BUTTON = (940, 60)
POPUP_BOX = [150, 350, 849, 650]
POPUP_CLOSE_BOX = [300, 550, 699, 620]
VIDEO_BOX = [100, 200, 899, 700]

SCREENS = ("home", "search", "results", "product", "gallery")


def initial_state():
    return {"screen": "home", "query": "", "field": "", "focused": False, "delivery": "",
            "product": -1, "scrolled": False, "section": "商品", "page": 0}


def products_for(query):
    return CATALOG.get(query.strip(), [])


def current_product(state):
    products = products_for(state.get("query", ""))
    index = state.get("product", -1)
    return products[index] if isinstance(index, int) and 0 <= index < len(products) else None


def _box(center, w=120, h=50):
    x, y = center
    return [x - w // 2, y - h // 2, x + w // 2, y + h // 2]


def _sane(state):
    """Fills in what is missing so that a hand-written or stale state never breaks the app."""
    for key, value in initial_state().items():
        state.setdefault(key, value)
    if state["screen"] not in SCREENS:
        state["screen"] = "home"
    if state["screen"] in ("product", "gallery") and current_product(state) is None:
        state["screen"] = "results"
    if state["screen"] == "gallery":
        total = len(current_product(state)["gallery"])
        state["page"] = min(max(int(state.get("page") or 0), 0), total - 1)
    return state


def screen(state):
    """What is visible now: a screen name and elements with text and a box on the grid."""
    _sane(state)
    name = state["screen"]
    elements = []
    view = {"app": "山姆会员商店", "screen": name, "elements": elements}
    if name in ("product", "gallery"):
        view.update(product=current_product(state)["title"], section=state["section"])
    if name == "home":
        elements.append({"text": "搜索商品", "kind": "search_box", "box": _box(SEARCH_BOX, 800)})
        elements.append({"text": "山姆会员商店 首页", "kind": "banner", "box": [0, 150, 999, 400]})
    elif name == "search":
        elements.append({"text": state["field"], "placeholder": "搜索商品", "kind": "search_input",
                         "focused": state["focused"], "box": _box(SEARCH_BOX, 700)})
        elements.append({"text": "搜索", "kind": "search_button", "box": _box(SEARCH_BUTTON)})
    elif name == "results":
        products = products_for(state["query"])
        elements.append({"text": state["query"], "kind": "search_input", "box": _box(SEARCH_BOX, 700)})
        for tab, center in DELIVERY_TABS.items():
            elements.append({"text": tab, "kind": "delivery_tab", "selected": state["delivery"] == tab,
                             "box": _box(center)})
        if not products:
            elements.append({"text": "抱歉，没有找到相关商品", "kind": "empty", "box": [0, 300, 999, 400]})
        for i, p in enumerate(products):
            top = ROW_TOP + i * ROW_HEIGHT
            elements.append({"kind": "product_row", "index": i, "title": p["title"], "subtitle": p["subtitle"],
                             "aux": p["aux"], "price": p["price"], "box": [20, top, 979, top + ROW_HEIGHT - 10]})
        top = ROW_TOP + len(products) * ROW_HEIGHT
        elements.append({"text": "为您推荐", "kind": "heading", "box": [20, top, 979, top + 40]})
        for i, p in enumerate(RECOMMENDED):
            left = 20 + i * 490
            elements.append({"kind": "recommended", "title": p["title"], "price": p["price"],
                             "box": [left, top + 50, left + 470, min(top + 200, 999)]})
    elif name == "product":
        p = current_product(state)
        elements.append({"text": "返回", "kind": "back_button", "box": _box(BACK_BUTTON, 80, 80)})
        if state["scrolled"]:
            for tab, (x, y) in NAV_TABS.items():
                if state.get("tab_bar") == "bottom":
                    y = NAV_TABS_BOTTOM_Y
                elements.append({"text": tab, "kind": "nav_tab", "selected": state["section"] == tab,
                                 "box": _box((x, y))})
        if state["section"] == "商品":
            elements.append({"text": p["title"], "kind": "title", "box": [20, 500, 979, 560]})
            elements.append({"text": "价格：" + p["price"], "kind": "price", "box": [20, 570, 979, 620]})
        elif state["section"] == "评价":
            elements.append({"text": "商品评价", "kind": "heading", "box": [20, 100, 979, 150]})
            elements.append({"text": "评价数 %s 好评率 %s" % (p["reviews"], p["good_rate"]), "kind": "reviews",
                             "box": [20, 160, 979, 250]})
        elif state["section"] == "详情":
            elements.append({"text": "商品详情/商品参数", "kind": "heading", "box": [20, 100, 979, 150]})
            if state.get("video") and not state.get("video_scrolled"):
                elements.append({"text": "商品视频", "kind": "video_player", "box": list(VIDEO_BOX)})
            else:
                elements.append({"text": "商品图片1", "kind": "product_image", "box": _box(FIRST_IMAGE, 600, 500)})
    elif name == "gallery":
        p = current_product(state)
        title, text = p["gallery"][state["page"]]
        total = len(p["gallery"])
        elements.append({"text": "×", "kind": "close_button", "box": _box(CLOSE_BUTTON, 80, 80)})
        elements.append({"text": "%d/%d" % (state["page"] + 1, total), "kind": "counter", "box": [450, 900, 550, 950]})
        elements.append({"text": title, "kind": "image_title", "template": title in TEMPLATE_TITLES,
                         "box": [50, 200, 949, 260]})
        elements.append({"text": text, "kind": "image_text", "box": [50, 280, 949, 800]})
    if state.get("popup"):
        elements.append({"text": "会员专享优惠", "detail": "今日下单满199元减20元", "kind": "popup",
                         "box": list(POPUP_BOX)})
        elements.append({"text": "我知道了", "kind": "popup_close", "box": list(POPUP_CLOSE_BOX)})
    return view


def _hit(point, box):
    x, y = point
    return box[0] <= x <= box[2] and box[1] <= y <= box[3]


def on_launch(state):
    """Starting the app shows its home page; an app still running comes back where it was."""
    if "screen" not in state:
        state.update(initial_state())
    _sane(state)


def _arrived(state):
    """A pop-up waiting for this screen shows now."""
    if state.get("popup_on") and state.get("popup_on") == state.get("screen"):
        state["popup"] = True
        state["popup_on"] = ""


def on_tap(state, x, y):
    _on_tap(state, x, y)
    _arrived(state)


def _on_tap(state, x, y):
    view = screen(state)
    if state.get("popup"):
        # Nothing behind a pop-up can be reached until it is closed.
        if _hit((x, y), POPUP_CLOSE_BOX):
            state["popup"] = False
        return
    for el in view["elements"]:
        if not _hit((x, y), el["box"]):
            continue
        kind = el["kind"]
        if kind == "search_box":
            state.update(screen="search", field="", focused=True)
        elif kind == "search_input" and state["screen"] == "search":
            state["focused"] = True
        elif kind == "search_input" and state["screen"] == "results":
            state.update(screen="search", field=state["query"], focused=True)
        elif kind == "search_button":
            state.update(screen="results", query=state["field"], focused=False, delivery="")
        elif kind == "delivery_tab":
            state["delivery"] = el["text"]
        elif kind == "product_row":
            # A product flagged broken (tests) has a page that never opens.
            if el["title"] not in state.get("broken", []):
                state.update(screen="product", product=el["index"], scrolled=False, section="商品")
                state.setdefault("opened", []).append(el["title"])
        elif kind == "back_button":
            on_back(state)
        elif kind == "nav_tab":
            state["section"] = el["text"]
            state["video_scrolled"] = False
        elif kind == "product_image":
            state.update(screen="gallery", page=0)
        elif kind == "close_button":
            state["screen"] = "product"
        return


def on_swipe(state, x1, y1, x2, y2):
    _sane(state)
    if state.get("popup"):
        return
    if state["screen"] == "product" and y1 > y2:
        if state["scrolled"] and state["section"] == "详情" and state.get("video"):
            state["video_scrolled"] = True
        state["scrolled"] = True
    elif state["screen"] == "gallery":
        total = len(current_product(state)["gallery"])
        if x1 > x2:
            state["page"] = min(state["page"] + 1, total - 1)
        elif x1 < x2:
            state["page"] = max(state["page"] - 1, 0)


def on_back(state):
    """Returns False when the app has nothing to go back to (the launcher takes over)."""
    _sane(state)
    if state.get("popup"):
        state["popup"] = False
        return True
    name = state["screen"]
    if name == "gallery":
        state["screen"] = "product"
    elif name == "product":
        state.update(screen="results", product=-1, scrolled=False, section="商品", video_scrolled=False)
    elif name == "results":
        state.update(screen="search", field=state["query"], focused=False)
    elif name == "search":
        state.update(screen="home", focused=False)
    else:
        return False
    _arrived(state)
    return True


def on_text(state, text):
    """The ADB Keyboard appends to the focused field."""
    _sane(state)
    if state["screen"] == "search" and state["focused"]:
        state["field"] += text


def on_clear(state):
    _sane(state)
    if state["screen"] == "search" and state["focused"]:
        state["field"] = ""
