#!/usr/bin/env python3
"""Stand-in models for a shopping run without a phone or model keys.

One loopback chat-completions server answers as two models:

- the vision model of the phone agent: it reads the agent's request as a real model would,
  namely the task text, its own earlier actions replayed in the conversation, the screen
  information, and the screenshot (the simulated store app puts a description of the visible
  screen into a PNG text chunk), and answers the next action in the agent's answer format;
- the analysis model of the shopping assistant: it answers the filtering and evaluation
  prompts with JSON derived from the products it was sent, by simple, visible rules that follow
  the preference words it knows (无糖, 低糖, 低脂, 全脂, 有机, 无添加), naming each rule it applied.

Both report token usage, estimated from the text, as hosted models do.

With a latency profile (--latency, else STAND_IN_LATENCY; see latency.py) each answer takes as
long as a hosted model's: the request's upload, the first token, then the reply's tokens.

Usage: demo_models.py --port-file FILE [--log FILE] [--latency default|JSON|FILE]
"""

import argparse
import base64
import json
import os
import re
import signal
import struct
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import latency  # noqa: E402
import store_app  # noqa: E402


# ---------------------------------------------------------------- reading the request

def screen_from_png(png):
    """The screen description the simulated phone stored in the screenshot, or None."""
    if not png.startswith(b"\x89PNG\r\n\x1a\n"):
        return None
    pos = 8
    while pos + 8 <= len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        data = png[pos + 8:pos + 8 + length]
        if kind == b"tEXt" and data.startswith(b"screen\x00"):
            try:
                view = json.loads(data[len(b"screen\x00"):].decode("latin-1"))
            except ValueError:
                return None
            return view if isinstance(view, dict) else None
        pos += 12 + length
    return None


def text_parts(message):
    content = message.get("content") if isinstance(message, dict) else None
    if isinstance(content, str):
        return [content]
    if isinstance(content, list):
        return [str(p.get("text", "")) for p in content if isinstance(p, dict) and p.get("type") == "text"]
    return []


def read_vision_request(messages):
    """(task text, earlier actions, foreground app name, screen description or None)."""
    messages = [m for m in messages if isinstance(m, dict)]
    users = [m for m in messages if m.get("role") == "user"]
    first_text = "".join(text_parts(users[0])) if users else ""
    task = re.split(r"\n\n\{\"current_app\"", first_text)[0]
    history = []
    for m in messages:
        if m.get("role") != "assistant":
            continue
        found = re.search(r"<lastStepAction>(.*)</lastStepAction>", "".join(text_parts(m)), re.S)
        if not found:
            continue
        try:
            action = json.loads(found.group(1))
        except ValueError:
            action = None
        history.append(action if isinstance(action, dict) else {"name": found.group(1)})
    last = users[-1] if users else {}
    current_app = ""
    view = None
    content = last.get("content")
    for part in content if isinstance(content, list) else []:
        if not isinstance(part, dict):
            continue
        if part.get("type") == "text":
            found = re.search(r"\{\"current_app\":(\"(?:[^\"\\]|\\.)*\")\}", str(part.get("text", "")))
            if found:
                try:
                    current_app = json.loads(found.group(1))
                except ValueError:
                    pass
        elif part.get("type") == "image_url":
            url = (part.get("image_url") or {}).get("url", "")
            if isinstance(url, str) and url.startswith("data:image/png;base64,"):
                try:
                    view = screen_from_png(base64.b64decode(url[len("data:image/png;base64,"):]))
                except ValueError:
                    view = None
    return task, history, current_app, view


# ---------------------------------------------------------------- the vision model

STORE = "山姆会员商店"
SWIPE_UP = dict(start=[500, 800], end=[500, 300])        # finger from bottom to top
NEXT_IMAGE = dict(start=[800, 500], end=[200, 500])      # finger from right to left
PREVIOUS_IMAGE = dict(start=[200, 500], end=[800, 500])  # finger from left to right

# The agent tasks, told apart by phrases of the shopping assistant's instructions; first match wins.
TASKS = [
    ("enter_product", ("1.请点击", "result_bool")),
    ("enter_search", ("'搜索页面'", "启动山姆会员商店")),
    ("search", ("输入搜索词：",)),
    ("record_list", ("Record所看到的每一条商品",)),
    ("price_reviews", ("商品评价的数量和好评率",)),
    ("open_viewer", ("目标：进入图片浏览器",)),
    ("info_panel", ("\"产品信息\"部分",)),
    ("all_text", ("依次记录所有图片中的文字",)),
    ("recover", ("请返回到山姆会员商店的搜索结果列表页面",)),
    ("leave", ("左上角返回按钮", "搜索结果列表页面")),
]


def task_kind(task):
    for kind, phrases in TASKS:
        if all(p in task for p in phrases):
            return kind
    return None


def elements(view):
    return [el for el in (view or {}).get("elements", []) if isinstance(el, dict)]


def find(view, kind, text=None):
    for el in elements(view):
        if el.get("kind") == kind and (text is None or el.get("text") == text):
            return el
    return None


def center(el, dx=0):
    b = el["box"]
    return [(b[0] + b[2]) // 2 + dx, (b[1] + b[3]) // 2]


def act(think, name, **parameters):
    return think, {"name": name, "parameters": parameters}


def tap(think, el, dx=0):
    return act(think, "Tap", element=center(el, dx))


def finish(think, message):
    if not isinstance(message, str):
        message = json.dumps(message, ensure_ascii=False)
    return act(think, "finish", message=message)


def count(history, *names):
    return sum(1 for a in history if a.get("name") in names)


def similarity(a, b):
    a, b = a.replace(" ", ""), b.replace(" ", "")
    if a and b and (a in b or b in a):
        return 1000 + min(len(a), len(b))
    return len(set(a) & set(b))


def looks_processed(name):
    """Judged from the name alone, as the instruction asks."""
    for p in sum(store_app.CATALOG.values(), []):
        if similarity(name, p["title"]) >= 1000:
            return p["processed"]
    return any(w in name for w in ("奶", "饮", "零食", "饼", "面包", "糖", "酱", "果汁", "坚果", "麦片"))


def page_counter(view):
    try:
        page, total = (int(x) for x in find(view, "counter")["text"].split("/"))
        return page, total
    except (TypeError, ValueError, KeyError):
        return 1, 1


def vision_answer(task, history, current_app, view):
    kind = task_kind(task)
    screen = (view or {}).get("screen")
    if kind is None:
        return finish("这个任务不是山姆会员商店的购物任务，演示模型无法完成。", "无法完成任务：演示模型只会操作山姆会员商店")
    if current_app != STORE or view is None:
        return act("当前不在山姆会员商店，先启动应用。", "Launch", app=STORE)
    popup = find(view, "popup_close")
    if popup:
        return tap("页面弹出了优惠弹窗，先点击“我知道了”关闭它。", popup)
    return HANDLERS[kind](task, history, view, screen)


def enter_search(task, history, view, screen):
    if screen == "home":
        return tap("在首页，点击搜索框进入搜索页面。", find(view, "search_box"))
    if screen == "search":
        return finish("已经在搜索页面，任务结束。", "已进入搜索页面")
    return act("在应用的其他页面，返回上一级。", "Back")


def search(task, history, view, screen):
    keyword = task.split("输入搜索词：", 1)[1].split("；\n3.", 1)[0]
    wanted = next((d for d in ("极速达", "全国配") if "点击列表上方'%s'" % d in task), "")
    if screen == "home":
        return tap("在首页，点击搜索框。", find(view, "search_box"))
    if screen == "search":
        field = find(view, "search_input")
        if not field.get("focused"):
            return tap("点击搜索框。", field)
        if field.get("text") != keyword:
            return act("输入搜索词。", "Type", text=keyword)
        return tap("点击搜索按钮。", find(view, "search_button"))
    if screen == "results":
        if find(view, "search_input").get("text") != keyword:
            return tap("列表不是这个搜索词的结果，点击搜索框重新搜索。", find(view, "search_input"))
        tab = find(view, "delivery_tab", wanted) if wanted else None
        if tab and not tab.get("selected"):
            return tap("点击列表上方的%s。" % wanted, tab)
        return finish("已进入搜索结果列表页。", "已完成搜索")
    return act("不在搜索页面，返回。", "Back")


def record_list(task, history, view, screen):
    if screen in ("product", "gallery"):
        return act("不在搜索结果列表，返回。", "Back")
    if screen != "results":
        return finish("当前不在搜索结果列表页面。", {"result_count": 0})
    if find(view, "empty"):
        return finish("页面显示没有找到相关商品。", {"result_count": 0})
    rows = [el for el in elements(view) if el.get("kind") == "product_row"]
    done = count(history, "Record")
    if done < len(rows):
        row = rows[done]
        text = "\n".join(str(row.get(k, "")) for k in ("title", "subtitle", "aux", "price"))
        return act("记录第%d条商品，“为您推荐”下面的不记录。" % (done + 1), "Record", message=text)
    return finish("第一屏的商品已全部记录。", {"result_count": len(rows)})


def enter_product(task, history, view, screen):
    name = task.split("1.请点击", 1)[1].split("进入商品信息页面", 1)[0]
    if screen == "results":
        rows = [el for el in elements(view) if el.get("kind") == "product_row"]
        if not rows:
            return finish("列表里没有商品。", "没有找到这个商品")
        best = max(rows, key=lambda el: similarity(name, str(el.get("title", ""))))
        tries = count(history, "Tap")
        think = "点击目标商品。" if tries == 0 else "上次点击没有反应，调整位置后再点一次。"
        return tap(think, best, dx=(tries % 3) * 40)
    if screen == "product":
        title = (find(view, "title") or {}).get("text", name)
        if similarity(name, title) < 1000:
            return act("这不是目标商品，返回列表。", "Back")
        return finish("已进入商品信息页面，根据名称判断是否为加工食品。", {"result_bool": looks_processed(name)})
    return act("返回搜索结果列表。", "Back")


def price_reviews(task, history, view, screen):
    if screen == "gallery":
        return tap("关闭图片浏览器。", find(view, "close_button"))
    if screen != "product":
        return finish("当前不在商品信息页面。", "未能记录价格和评价：不在商品信息页面")
    price = find(view, "price")
    if not find(view, "nav_tab"):
        if price and count(history, "RecordAndSwipe") == 0:
            return act("记录价格并从下向上滑动半屏，让导航栏出现。", "RecordAndSwipe", **SWIPE_UP,
                       message=price["text"])
        return act("从下向上滑动半屏，让导航栏出现。", "Swipe", **SWIPE_UP)
    reviews = find(view, "reviews")
    if not reviews:
        return tap("点击导航栏的评价标签。", find(view, "nav_tab", "评价"))
    if count(history, "Record") == 0:
        return act("记录评价数量和好评率。", "Record", message=reviews["text"])
    return finish("价格与评价已记录。", "任务完成。")


def open_viewer(task, history, view, screen):
    if screen == "gallery":
        page, _ = page_counter(view)
        if page != 1:
            return act("不是第一张，从左向右滑动回到第一张。", "Swipe", **PREVIOUS_IMAGE)
        return finish("已进入图片浏览器并显示第一张图片。", "已打开图片浏览器")
    if screen == "product":
        image = find(view, "product_image")
        if image:
            return tap("点击第一张商品图片。", image)
        if find(view, "video_player"):
            return act("屏幕上是视频播放器，从下向上滑动半屏，不点击。", "Swipe", **SWIPE_UP)
        tab = find(view, "nav_tab", "详情")
        if tab:
            return tap("点击导航栏的详情标签。", tab)
        return act("从下向上滑动半屏，显示导航栏。", "Swipe", **SWIPE_UP)
    return finish("当前不在商品信息页面。", "未能进入图片浏览器")


def read_images(task, history, view, screen, info_panel):
    if screen != "gallery":
        if screen == "product" and history:
            return finish("已关闭图片浏览器，回到商品信息页面。", "任务完成。")
        return finish("当前不在图片浏览器中。", "未能记录图片文字：不在图片浏览器中")
    title = str((find(view, "image_title") or {}).get("text", ""))
    text = str((find(view, "image_text") or {}).get("text", ""))
    page, total = page_counter(view)
    close = find(view, "close_button")
    if title in store_app.TEMPLATE_TITLES or page >= total:
        return tap("已到模板图片或最后一张，点击叉号关闭图片浏览器。", close)
    if not info_panel:
        return act("记录第%d张图片的文字并滑到下一张。" % page, "RecordAndSwipe", **NEXT_IMAGE,
                   message="第%d张：%s\n%s" % (page, title, text))
    if "产品信息" in title:
        return act("这是产品信息，记录并滑到下一张。", "RecordAndSwipe", **NEXT_IMAGE, message=title + "\n" + text)
    if count(history, "RecordAndSwipe"):
        return tap("产品信息部分已结束，点击叉号关闭图片浏览器。", close)
    return act("“%s”不是产品信息，从右向左滑到下一张。" % title, "Swipe", **NEXT_IMAGE)


def leave(task, history, view, screen):
    if screen == "product":
        return tap("点击左上角返回按钮。", find(view, "back_button"))
    if screen == "gallery":
        return tap("先关闭图片浏览器。", find(view, "close_button"))
    if screen == "results":
        return finish("已返回搜索结果列表。", "已返回搜索结果列表页面")
    return finish("当前不在商品详情页面。", "未能返回搜索结果列表页面")


def recover(task, history, view, screen):
    if screen == "results":
        return finish("已经在搜索结果列表页面。", "已在搜索结果列表页面")
    if screen in ("product", "gallery"):
        return act("返回上一页。", "Back")
    field = find(view, "search_input")
    if screen == "search" and field and field.get("text"):
        return tap("在搜索页面，点击搜索回到结果列表。", find(view, "search_button"))
    return finish("无法回到搜索结果列表页面。", "未能回到搜索结果列表页面")


HANDLERS = {
    "enter_search": enter_search,
    "search": search,
    "record_list": record_list,
    "enter_product": enter_product,
    "price_reviews": price_reviews,
    "open_viewer": open_viewer,
    "info_panel": lambda *a: read_images(*a, info_panel=True),
    "all_text": lambda *a: read_images(*a, info_panel=False),
    "leave": leave,
    "recover": recover,
}


def vision_reply(messages):
    task, history, current_app, view = read_vision_request(messages)
    try:
        think, action = vision_answer(task, history, current_app, view)
    except (KeyError, TypeError, ValueError, IndexError, AttributeError) as error:
        # A screen the rules did not foresee: end the task rather than loop on it.
        think, action = finish("演示模型看不懂当前屏幕。", "无法完成任务：演示模型看不懂当前屏幕 (%s)" % error)
    answer = json.dumps(action, ensure_ascii=False)
    return {"content": "<think>%s</think>\n<answer>%s</answer>" % (think, answer), "reasoning": None}


# ---------------------------------------------------------------- the analysis model

SWEET_WORDS = ("风味", "加糖", "蜂蜜", "果粒", "香甜", "酸甜")


def between(text, start, end):
    if start not in text:
        return ""
    rest = text.split(start, 1)[1]
    return rest.split(end, 1)[0] if end in rest else rest


def listing_products(record):
    """Products of the recorded list: each one is its title and the lines after it, up to its price."""
    products = []
    lines = []
    for line in record.split("\n"):
        line = line.strip()
        if not line:
            continue
        if not re.match(r"^¥\s*[\d.]+$", line):
            lines.append(line)
            continue
        if lines:
            products.append({"name": lines[0], "price": line.lstrip("¥").strip(), "description": "；".join(lines[1:])})
        lines = []
    return products


# The preference words the stand-in understands, each a visible rule. At filtering a rule drops the
# products whose listing shows the opposite; at evaluation it adds or takes points for what the
# listing and the details show. The reasons name the rule applied.
OPPOSITES = {
    "低脂": ("全脂",),
    "全脂": ("低脂", "脱脂"),
}
BONUSES = {
    # rule: (words that match it, points, words that go against it, points taken)
    "低脂": (("低脂", "脱脂"), 15, ("全脂",), 20),
    "全脂": (("全脂",), 15, ("低脂", "脱脂"), 20),
    "有机": (("有机",), 10, (), 0),
    "无添加": (("无添加", "0添加", "零添加"), 8, ("添加剂",), 10),
}


def preference_rules(preferences):
    """The rule words found in the user's preferences, in a fixed order."""
    return [word for word in ("无糖", "低糖", "低脂", "全脂", "有机", "无添加") if word in preferences]


def filter_reply(prompt):
    record = between(prompt, "搜索结果如下：\n", "\n\n用户需求：")
    preferences = between(prompt, "用户偏好/要求：", "\n")
    rules = preference_rules(preferences)
    sugar_rule = next((r for r in rules if r in ("无糖", "低糖")), None)
    kept, dropped = [], []
    for p in listing_products(record):
        text = p["name"] + p["description"]
        reason = None
        clue = next((w for w in SWEET_WORDS if w in text), None)
        if sugar_rule and clue:
            reason = "按“%s”规则：列表信息含“%s”，与偏好直接冲突" % (sugar_rule, clue)
        for rule in rules:
            opposite = next((w for w in OPPOSITES.get(rule, ()) if w in text), None)
            if reason is None and opposite:
                reason = "按“%s”规则：列表信息含“%s”，与偏好直接冲突" % (rule, opposite)
        if reason:
            dropped.append(dict(p, reason=reason))
        else:
            kept.append(p)
    named = "、".join("“%s”" % r for r in rules) or "无可用规则"
    reasoning = "逐一检查列表中的商品，按偏好规则%s排除与偏好直接冲突的商品；其余信息不足以判断的保留。" % named
    body = {"filtered_products": kept, "filtered_out_products": dropped}
    return "```json\n" + json.dumps(body, ensure_ascii=False, indent=2) + "\n```", reasoning


# Visible scoring rules: a base score, the share of good reviews, and what the ingredients show.
PENALTIES = (
    ("白砂糖", 30, "含白砂糖"),
    ("蜂蜜", 20, "含蜂蜜"),
    ("代糖", 8, "含代糖"),
    ("添加剂", 15, "含食品添加剂，配料不够干净"),
)
SUGARS = ("白砂糖", "蜂蜜", "代糖")


def score(detail, rules=("无糖",), listing=""):
    """(score, notes) for one product's detail text, by the preference rules given."""
    value = 80.0
    notes = []
    rate = re.search(r"好评率\s*(\d+)%", detail)
    if rate:
        change = (int(rate.group(1)) - 95) * 1.5
        value += change
        notes.append("好评率%s%%（%+.1f）" % (rate.group(1), change))
    sugar_rule = next((r for r in rules if r in ("无糖", "低糖")), None)
    for word, penalty, note in PENALTIES:
        if word not in detail:
            continue
        if word in SUGARS:
            if not sugar_rule:
                continue  # sugar only counts against a wish for none
            note += "，按“%s”规则" % sugar_rule
        value -= penalty
        notes.append("%s（-%d）" % (note, penalty))
    text = listing + "\n" + detail
    for rule in rules:
        if rule not in BONUSES:
            continue
        matches, bonus, against, malus = BONUSES[rule]
        hit = next((w for w in matches if w in text), None)
        miss = next((w for w in against if w in text), None)
        if hit:
            value += bonus
            notes.append("按“%s”规则：含“%s”（+%d）" % (rule, hit, bonus))
        elif miss and malus:
            value -= malus
            notes.append("按“%s”规则：含“%s”（-%d）" % (rule, miss, malus))
    ingredients = re.search(r"配料：([^\n]*)", detail)
    if ingredients and len(ingredients.group(1).split("、")) <= 3:
        value += 5
        notes.append("配料简单（+5）")
    if not ingredients:
        value -= 10
        notes.append("未获取到配料表（-10）")
    return max(0.0, min(100.0, round(value * 2) / 2)), notes


def evaluate_reply(prompt):
    body = between(prompt, "\n\n商品详情：\n", "\n\n【默认评价维度】")
    rules = preference_rules(between(prompt, "\n用户偏好：", "\n"))
    items = []
    for block in re.split(r"\n\n(?=商品\d+: )", body):
        found = re.match(r"商品\d+: (.*)\n简要描述: (.*?)\n详细描述: ?(.*)", block, re.S)
        if not found:
            continue
        name, listing, detail = found.group(1), found.group(2), found.group(3)
        value, notes = score(detail, rules, name + "\n" + listing)
        price = re.search(r"¥\s*([\d.]+)", detail)
        item = {"name": name, "final_score": value, "reason": "基础分80；" + "；".join(notes) + "。"}
        if price:
            item["price"] = price.group(1)  # otherwise the assistant keeps the list price
        items.append(item)
    items.sort(key=lambda i: -i["final_score"])
    for rank, item in enumerate(items, 1):
        item["rank"] = rank
    if items:
        summary = "综合偏好、配料与好评率，首选“%s”（%.1f分）。" % (items[0]["name"], items[0]["final_score"])
    else:
        summary = "没有可推荐的商品。"
    reply = {"recommendations": items, "summary": summary}
    named = "、".join("“%s”" % r for r in rules) or "无"
    return (json.dumps(reply, ensure_ascii=False),
            "按好评率、配料和偏好规则（%s）逐项加减分后排序。" % named)


def analysis_reply(messages):
    prompt = "".join("".join(text_parts(m)) for m in messages if isinstance(m, dict) and m.get("role") == "user")
    if "从以下搜索结果中解析出每件商品的信息" in prompt:
        content, reasoning = filter_reply(prompt)
    elif "根据用户需求对商品进行评价和推荐" in prompt:
        content, reasoning = evaluate_reply(prompt)
    else:
        content, reasoning = "{}", None
    return {"content": content, "reasoning": reasoning}


# ---------------------------------------------------------------- the server

def answer(body):
    messages = body.get("messages") if isinstance(body, dict) else None
    if not isinstance(messages, list):
        messages = []
    first = messages[0] if messages and isinstance(messages[0], dict) else {}
    system = "".join(text_parts(first)) if first.get("role") == "system" else ""
    if "购物专家" in system:
        return analysis_reply(messages)
    if "动作解析专家" in system:
        # The agent's fallback parser: restate the action found in the text it was sent.
        text = "".join("".join(text_parts(m)) for m in messages[1:])
        found = re.search(r"\{\"name\".*\}", text)
        action = found.group(0) if found else '{"name": "Wait", "parameters": {"duration": "1 seconds"}}'
        return {"content": "<answer>%s</answer>" % action, "reasoning": None}
    return vision_reply(messages)


def usage(body, reply):
    """Token counts as a hosted model reports them, estimated from the text: about two characters
    per token, and a fixed cost per picture."""
    messages = body.get("messages") if isinstance(body.get("messages"), list) else []
    text, pictures = 0, 0
    for message in messages:
        if not isinstance(message, dict):
            continue
        content = message.get("content")
        parts = content if isinstance(content, list) else [{"type": "text", "text": content}]
        for part in parts:
            if not isinstance(part, dict):
                continue
            if part.get("type") == "image_url":
                pictures += 1
            elif isinstance(part.get("text"), str):
                text += len(part["text"])
    reasoning = reply.get("reasoning") or ""
    prompt = text // 2 + 1 + 765 * pictures
    completion = (len(reply["content"]) + len(reasoning)) // 2 + 1
    counts = {"prompt_tokens": prompt, "completion_tokens": completion, "total_tokens": prompt + completion}
    if reasoning:
        counts["completion_tokens_details"] = {"reasoning_tokens": len(reasoning) // 2 + 1}
    return counts


FAILED = '<answer>{"name": "finish", "parameters": {"message": "演示模型出错"}}</answer>'


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_file = None
    profile = None  # the latency profile, None for none
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def do_POST(self):
        try:
            length = max(int(self.headers.get("Content-Length") or 0), 0)
        except ValueError:
            length = 0
        raw = self.rfile.read(length)
        body = {}
        try:
            body = json.loads(raw)
            reply = answer(body)
        except Exception as error:  # a stand-in must never take the run down
            reply = {"content": FAILED, "reasoning": "stand-in error: %r" % error}
        if not isinstance(body, dict):
            body = {}
        latency.pause(latency.model_seconds(Handler.profile, len(raw),
                                            (reply.get("reasoning") or "") + reply["content"]))
        self.log_exchange(body, reply)
        counts = usage(body, reply)
        if body.get("stream"):
            self.send_stream(reply, counts)
        else:
            message = {"role": "assistant", "content": reply["content"]}
            if reply.get("reasoning"):
                message["reasoning_content"] = reply["reasoning"]
            data = json.dumps({"choices": [{"index": 0, "message": message}], "usage": counts},
                              ensure_ascii=False).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    def log_exchange(self, body, reply):
        """One JSON line per request: what the stand-in read (without the screenshots) and answered."""
        if not Handler.log_file:
            return
        messages = body.get("messages") if isinstance(body.get("messages"), list) else []
        entry = {"model": body.get("model"), "reply": reply["content"]}
        try:
            task, history, current_app, view = read_vision_request(messages)
            entry.update(task=task, steps=len(history), current_app=current_app, screen=(view or {}).get("screen"))
        except Exception:  # logging is best effort
            pass
        with Handler.lock, open(Handler.log_file, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def send_stream(self, reply, counts):
        events = []
        for key, text in (("reasoning_content", reply.get("reasoning") or ""), ("content", reply["content"])):
            for i in range(0, len(text), 40):
                events.append({"choices": [{"index": 0, "delta": {key: text[i:i + 40]}}]})
        events.append({"choices": [], "usage": counts})  # as hosted services end a stream
        data = b"".join(b"data: " + json.dumps(e, ensure_ascii=False).encode() + b"\n\n" for e in events)
        data += b"data: [DONE]\n\n"
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log")
    parser.add_argument("--latency", help="a latency profile (see latency.py); default: STAND_IN_LATENCY")
    args = parser.parse_args()
    Handler.log_file = args.log
    Handler.profile = latency.load(args.latency)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: os._exit(0))
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
