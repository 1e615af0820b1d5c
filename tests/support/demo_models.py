#!/usr/bin/env python3
"""Stand-in models for a shopping run without a phone or model keys.

One loopback chat-completions server answers as two models:

- the vision model of the phone agent: it reads the agent's request as a real model would,
  namely the task text, its own earlier actions replayed in the conversation, the screen
  information, and the screenshot (the simulated store app puts a description of the visible
  screen into a PNG text chunk), and answers the next action in the agent's answer format;
- the analysis model of the shopping assistant: it answers the filtering and evaluation
  prompts with JSON derived from the products it was sent, by simple, visible rules.

Usage: demo_models.py --port-file FILE [--log FILE]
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
                return json.loads(data[len(b"screen\x00"):].decode("latin-1"))
            except ValueError:
                return None
        pos += 12 + length
    return None


def text_parts(message):
    content = message.get("content")
    if isinstance(content, str):
        return [content]
    if isinstance(content, list):
        return [p.get("text", "") for p in content if isinstance(p, dict) and p.get("type") == "text"]
    return []


def read_vision_request(messages):
    users = [m for m in messages if m.get("role") == "user"]
    first_text = "".join(text_parts(users[0])) if users else ""
    task = first_text.split("\n\n{\"current_app\"")[0]
    history = []
    for m in messages:
        if m.get("role") == "assistant":
            found = re.search(r"<lastStepAction>(.*)</lastStepAction>", "".join(text_parts(m)), re.S)
            if found:
                try:
                    history.append(json.loads(found.group(1)))
                except ValueError:
                    history.append({"name": found.group(1)})
    last = users[-1] if users else {}
    current_app = ""
    view = None
    for part in last.get("content", []) if isinstance(last.get("content"), list) else []:
        if part.get("type") == "text":
            found = re.search(r"\{\"current_app\":\"(.*?)\"\}", part.get("text", ""))
            if found:
                current_app = json.loads('"' + found.group(1) + '"')
        elif part.get("type") == "image_url":
            url = part.get("image_url", {}).get("url", "")
            if url.startswith("data:image/png;base64,"):
                view = screen_from_png(base64.b64decode(url[len("data:image/png;base64,"):]))
    return task, history, current_app, view


# ---------------------------------------------------------------- the vision model

def center(el):
    b = el["box"]
    return [(b[0] + b[2]) // 2, (b[1] + b[3]) // 2]


def find(view, kind, text=None):
    for el in (view or {}).get("elements", []):
        if el["kind"] == kind and (text is None or el.get("text") == text):
            return el
    return None


def act(think, name, **parameters):
    return think, {"name": name, "parameters": parameters}


def finish(think, message):
    if not isinstance(message, str):
        message = json.dumps(message, ensure_ascii=False)
    return act(think, "finish", message=message)


def count(history, name):
    return sum(1 for a in history if a.get("name") == name)


def similarity(a, b):
    a, b = a.replace(" ", ""), b.replace(" ", "")
    if a in b or b in a:
        return 1000 + min(len(a), len(b))
    return len(set(a) & set(b))


def vision_answer(task, history, current_app, view):
    screen = (view or {}).get("screen")
    in_store = current_app == "山姆会员商店"

    if "进入'山姆会员商店'的'搜索页面'" in task:
        if not in_store or view is None:
            return act("当前不在山姆会员商店，先启动应用。", "Launch", app="山姆会员商店")
        if screen == "home":
            return act("在首页，点击搜索框进入搜索页面。", "Tap", element=center(find(view, "search_box")))
        if screen == "search":
            return finish("已经在搜索页面，任务结束。", "已进入搜索页面")
        return act("不在搜索页面，返回上一级。", "Back")

    if "点击搜索框，然后输入搜索词：" in task:
        keyword = task.split("输入搜索词：", 1)[1].split("；\n3.", 1)[0]
        wanted = next((d for d in ("极速达", "全国配") if "'%s'" % d in task), "")
        if screen == "search":
            field = find(view, "search_input")
            if field["text"] != keyword or not field.get("focused"):
                if not field.get("focused"):
                    return act("点击搜索框。", "Tap", element=center(field))
                return act("输入搜索词。", "Type", text=keyword)
            return act("点击搜索按钮。", "Tap", element=center(find(view, "search_button")))
        if screen == "results":
            if wanted:
                tab = find(view, "delivery_tab", wanted)
                if not tab.get("selected"):
                    return act("点击列表上方的%s。" % wanted, "Tap", element=center(tab))
            return finish("已进入搜索结果列表页。", "已完成搜索")
        return act("不在搜索页面，返回。", "Back")

    if "Record所看到的每一条商品" in task:
        if screen != "results":
            return act("不在搜索结果列表，返回。", "Back")
        if find(view, "empty"):
            return finish("页面显示没有找到相关商品。", {"result_count": 0})
        rows = [el for el in view["elements"] if el["kind"] == "product_row"]
        done = count(history, "Record")
        if done < len(rows):
            row = rows[done]
            text = "\n".join([row["title"], row["subtitle"], row["aux"], row["price"]])
            return act("记录第%d条商品。" % (done + 1), "Record", message=text)
        return finish("第一屏的商品已全部记录。", {"result_count": len(rows)})

    if "1.请点击" in task and "result_bool" in task:
        name = task.split("1.请点击", 1)[1].split("进入商品信息页面", 1)[0]
        if screen == "results":
            rows = [el for el in view["elements"] if el["kind"] == "product_row"]
            best = max(rows, key=lambda el: similarity(name, el["title"]))
            return act("点击目标商品。", "Tap", element=center(best))
        if screen == "product":
            query = view and find(view, "title")["text"]
            processed = any(p["processed"] for p in sum(store_app.CATALOG.values(), []) if p["title"] == query)
            return finish("已进入商品信息页面，根据名称判断是否为加工食品。", {"result_bool": processed})
        return act("返回搜索结果列表。", "Back")

    if "请点击左上角返回按钮返回到搜索结果列表页面" in task:
        if screen == "product":
            return act("点击左上角返回按钮。", "Tap", element=center(find(view, "back_button")))
        if screen == "results":
            return finish("已返回搜索结果列表。", "已返回搜索结果列表页面")
        return act("返回上一页。", "Back")

    if "请返回到山姆会员商店的搜索结果列表页面" in task:
        if screen == "results":
            return finish("已经在搜索结果列表页面。", "已在搜索结果列表页面")
        return act("返回上一页。", "Back")

    info_panel = "产品信息" in task and "第1张" not in task
    if screen == "gallery" and (info_panel or "第1张" in task):
        title = find(view, "image_title")["text"]
        page, total = (int(x) for x in find(view, "counter")["text"].split("/"))
        if title in store_app.TEMPLATE_TITLES or page == total:
            return act("已到模板图片或最后一张，关闭图片浏览器。", "Tap", element=center(find(view, "close_button")))
        text = find(view, "image_text")["text"]
        if info_panel:
            if "产品信息" in title:
                return act("记录产品信息并滑到下一张。", "RecordAndSwipe", start=[800, 500], end=[200, 500],
                           message=title + "\n" + text)
            return act("不是产品信息，滑到下一张。", "Swipe", start=[800, 500], end=[200, 500])
        return act("记录图片文字并滑到下一张。", "RecordAndSwipe", start=[800, 500], end=[200, 500],
                   message="第%d张：%s\n%s" % (page, title, text))
    if screen == "product" and (info_panel or "第1张" in task):
        return finish("已关闭图片浏览器，回到商品页面。", "任务完成")

    if "图片浏览器" in task:
        if screen == "gallery":
            page = int(find(view, "counter")["text"].split("/")[0])
            if page != 1:
                return act("不是第一张，从左向右滑动。", "Swipe", start=[200, 500], end=[800, 500])
            return finish("已进入图片浏览器并显示第一张图片。", "已打开图片浏览器")
        if screen == "product":
            image = find(view, "product_image")
            if image:
                return act("点击第一张商品图片。", "Tap", element=center(image))
            tab = find(view, "nav_tab", "详情")
            if tab:
                return act("点击详情标签。", "Tap", element=center(tab))
            return act("从下向上滑动半屏，显示导航栏。", "Swipe", start=[500, 800], end=[500, 300])
        return act("返回上一页。", "Back")

    if "评价" in task:
        if screen != "product":
            return act("返回商品页面。", "Back")
        if not find(view, "nav_tab"):
            price = find(view, "price")["text"]
            return act("记录价格并上滑显示导航栏。", "RecordAndSwipe", start=[500, 800], end=[500, 300], message=price)
        reviews = find(view, "reviews")
        if not reviews:
            return act("点击评价标签。", "Tap", element=center(find(view, "nav_tab", "评价")))
        if count(history, "Record") == 0:
            return act("记录评价数量和好评率。", "Record", message=reviews["text"])
        return finish("价格与评价已记录。", "任务完成。")

    return finish("无法理解任务。", "无法完成任务")


def vision_reply(messages):
    task, history, current_app, view = read_vision_request(messages)
    think, action = vision_answer(task, history, current_app, view)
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
    lines = [l for l in record.split("\n") if l.strip()]
    products = []
    for i in range(0, len(lines) - 3, 4):
        title, subtitle, aux, price = lines[i:i + 4]
        products.append({"name": title, "price": price.lstrip("¥"), "description": subtitle + "；" + aux})
    return products


def filter_reply(prompt):
    record = between(prompt, "搜索结果如下：\n", "\n\n用户需求：")
    preferences = between(prompt, "用户偏好/要求：", "\n")
    wants_no_sugar = "无糖" in preferences or "低糖" in preferences
    kept, dropped = [], []
    for p in listing_products(record):
        clue = next((w for w in SWEET_WORDS if w in p["name"] + p["description"]), None)
        if wants_no_sugar and clue:
            dropped.append(dict(p, reason="列表信息含“%s”，与“无糖”偏好直接冲突" % clue))
        else:
            kept.append(p)
    reasoning = "逐一检查列表中的商品：含糖或风味添加的商品与无糖偏好冲突，予以排除；其余信息不足以判断的保留。"
    body = {"filtered_products": kept, "filtered_out_products": dropped}
    return "```json\n" + json.dumps(body, ensure_ascii=False, indent=2) + "\n```", reasoning


def score(detail):
    s = 80.0
    rate = re.search(r"好评率\s*(\d+)%", detail)
    if rate:
        s += (int(rate.group(1)) - 95) * 1.5
    notes = []
    for word, penalty in (("白砂糖", 30), ("添加剂", 15), ("代糖", 5), ("赤藓糖醇", 5)):
        if word in detail:
            s -= penalty
            notes.append("含%s（-%d）" % (word, penalty))
    ingredients = re.search(r"配料：([^\n]*)", detail)
    if ingredients and len(ingredients.group(1).split("、")) <= 3:
        s += 5
        notes.append("配料简单（+5）")
    if not detail.strip():
        s -= 10
        notes.append("缺少详情（-10）")
    return max(0.0, min(100.0, round(s * 2) / 2)), notes


def evaluate_reply(prompt):
    body = between(prompt, "\n\n商品详情：\n", "\n\n【默认评价维度】")
    items = []
    for block in re.split(r"\n\n(?=商品\d+: )", body):
        found = re.match(r"商品\d+: (.*)\n简要描述: (.*?)\n详细描述: ?(.*)", block, re.S)
        if not found:
            continue
        name, detail = found.group(1), found.group(3)
        value, notes = score(detail)
        price = re.search(r"¥\s*([\d.]+)", detail)
        reason = "基础分80；" + ("；".join(notes) if notes else "无明显扣分项") + "。"
        items.append({"name": name, "price": price.group(1) if price else "", "final_score": value, "reason": reason})
    items.sort(key=lambda i: -i["final_score"])
    for rank, item in enumerate(items, 1):
        item["rank"] = rank
    summary = ("综合配料、添加剂与口碑，首选“%s”。" % items[0]["name"]) if items else "没有可推荐的商品。"
    reply = {"recommendations": items, "summary": summary}
    return json.dumps(reply, ensure_ascii=False), "按配料、添加剂和好评率逐项打分后排序。"


def analysis_reply(messages):
    prompt = "".join("".join(text_parts(m)) for m in messages if m.get("role") == "user")
    if "从以下搜索结果中解析出每件商品的信息" in prompt:
        content, reasoning = filter_reply(prompt)
    elif "根据用户需求对商品进行评价和推荐" in prompt:
        content, reasoning = evaluate_reply(prompt)
    else:
        content, reasoning = "{}", None
    return {"content": content, "reasoning": reasoning}


# ---------------------------------------------------------------- the server

def answer(body):
    messages = body.get("messages") or []
    system = "".join(text_parts(messages[0])) if messages and messages[0].get("role") == "system" else ""
    if "购物专家" in system:
        return analysis_reply(messages)
    if "动作解析专家" in system:
        return {"content": "<answer>{\"name\": \"Back\", \"parameters\": {}}</answer>", "reasoning": None}
    return vision_reply(messages)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_file = None
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length)
        try:
            body = json.loads(raw)
            reply = answer(body)
        except Exception as error:  # a stand-in must never take the run down
            body, reply = {}, {"content": "", "reasoning": "stand-in error: %r" % error}
        if Handler.log_file:
            with Handler.lock, open(Handler.log_file, "a", encoding="utf-8") as log:
                log.write(json.dumps({"path": self.path, "body": body, "reply": reply}, ensure_ascii=False) + "\n")
        if body.get("stream"):
            self.send_stream(reply)
        else:
            message = {"role": "assistant", "content": reply["content"]}
            if reply.get("reasoning"):
                message["reasoning_content"] = reply["reasoning"]
            data = json.dumps({"choices": [{"index": 0, "message": message}]}, ensure_ascii=False).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    def send_stream(self, reply):
        events = []
        for key, text in (("reasoning_content", reply.get("reasoning") or ""), ("content", reply["content"])):
            for i in range(0, len(text), 40):
                events.append({"choices": [{"index": 0, "delta": {key: text[i:i + 40]}}]})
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
    args = parser.parse_args()
    Handler.log_file = args.log
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
