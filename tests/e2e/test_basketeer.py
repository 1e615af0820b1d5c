"""Black-box tests of basketeer: its command line, and shopping runs in which it drives the real
tapwright, which reaches a simulated device (adb_device.py) through the real adb client and a private
adb server, and a stand-in chat-completions server (vision and analysis replies are separate queues,
chosen by the request's model name)."""

import json
import os
import signal
import subprocess
import time
import unittest

from e2e_support import BASKETEER, TAPWRIGHT, SandboxTestCase  # noqa: E402
import chat_server  # noqa: E402

SECRET = "sk-basketeer-e2e-0123456789"
VISION = "vision-e2e"
ANALYZER = "analyzer-e2e"

USAGE = (
    "用法: Basketeer -s <搜索词> -p <偏好> [-d <配送选项>]\n"
    "      Basketeer --search <搜索词> --preference <偏好> [--delivery <配送选项>]\n"
    "\n"
    "参数:\n"
    "  -s, --search       搜索的商品名称（如：酸奶）\n"
    "  -p, --preference   用户偏好字符串（如：'无糖/低糖，不要深加工食品'）\n"
    "  -d, --delivery     [可选] 配送选项 ('极速达' 或 '全国配')\n"
    "                     不指定则为山姆app默认情况，搜索结果两者都包括\n"
    "\n"
    "示例:\n"
    "  Basketeer -s 酸奶 -p '无糖/低糖，配料表干净'\n"
    "  Basketeer --search 面包 --preference '全麦，无添加糖' --delivery 极速达\n"
)

ENTER_SEARCH_PAGE = (
    "1.我们首先要按着以下规则进入'山姆会员商店'的'搜索页面':\n"
    "如果现在不在'山姆会员商店'，则首先启动山姆会员商店，然后进入'搜索页面'；\n"
    "否则如果已经在'山姆会员商店'的首页，则进入'搜索页面'；\n"
    "否则如果已经在'山姆会员商店'的'搜索结果页面'，则点击返回按钮返回'搜索页面';\n"
    "否则如果已经在'山姆会员商店'但不在'搜索结果页面'，则首先返回到'山姆会员商店'的首页，然后进入'搜索页面';\n"
    "2.然后不要进行任何操作，任务结束。"
)
RECORD_LIST = (
    "你现在是在山姆会员商店的搜索结果列表页面，这个列表包含了两部分：第一部分是搜索结果，一直到\"为您推荐\"为止。"
    "\"为您推荐\"下面的部分不是搜索结果，我们不用管\"为您推荐\"下面的部分；下面请严格按着以下操作步骤操作：\n"
    "1. 如果页面显示\"抱歉，没有找到相关商品\"，则任务结束返回数据；\n"
    "2. 否则是有搜索结果。这时候我们只看第一屏，不用往下滑，Record所看到的每一条商品的title和subtitle、"
    "subtitle下面的那行辅助信息和价格信息，然后任务结束返回数据。\n"
    "任务结束时返回数据格式：用JSON格式返回，格式如下：\n"
    "{\"result_count\": 商品数量（整数）}"
)


def search_instruction(keyword, delivery):
    sentence = ""
    if delivery:
        sentence = "，然后点击列表上方'%s'（必须点击，不允许略过这一步），点击后会重新搜索，结果还是在当前列表页" % delivery
    return ("1. 你现在是在山姆会员商店的搜索页面，下面请严格按着以下操作步骤操作：\n2. 点击搜索框，然后输入搜索词："
            + keyword + "；\n3. 点击搜索，会进入一个列表页" + sentence + ".")


def action(name, **parameters):
    body = json.dumps({"name": name, "parameters": parameters}, ensure_ascii=False)
    return {"content": "<think>%s</think><answer>%s</answer>" % (name, body)}


def finish(message):
    # A structured answer travels as JSON text in the message string.
    if not isinstance(message, str):
        message = json.dumps(message, ensure_ascii=False)
    return action("finish", message=message)


def analysis(body):
    return {"content": json.dumps(body, ensure_ascii=False)}


LIST_TEXT = "MM 原味希腊式酸奶 1.5kg\n0添加蔗糖\n¥59.90\n风味酸奶 香甜草莓\n加糖\n¥19.90"
SEARCH_TASKS = [
    finish("已进入搜索页面"),
    finish("已完成搜索"),
    action("Record", message=LIST_TEXT),
    finish({"result_count": 2}),
]
DETAIL_TASKS = [
    finish({"result_bool": True}),
    action("RecordAndSwipe", start=[500, 800], end=[500, 300], message="¥59.90"),
    action("Record", message="2.3万+条评价 好评率98%"),
    finish("任务完成。"),
    finish("已打开图片浏览器"),
    action("RecordAndSwipe", start=[800, 500], end=[200, 500], message="产品信息\n配料：生牛乳"),
    finish("任务完成"),
    finish("已返回搜索结果列表页面"),
]
FILTER_REPLY = analysis({
    "filtered_products": [{"name": "MM 原味希腊式酸奶 1.5kg", "price": "59.90", "description": "0添加蔗糖"}],
    "filtered_out_products": [{"name": "风味酸奶 香甜草莓", "price": "19.90", "description": "加糖",
                               "reason": "含糖"}],
})
EVALUATION_REPLY = analysis({
    "recommendations": [{"rank": 1, "name": "MM 原味希腊式酸奶 1.5kg", "price": "59.90", "final_score": 88,
                         "reason": "配料简单"}],
    "summary": "首选原味希腊式酸奶",
})
DETAIL_TEXT = "¥59.90\n2.3万+条评价 好评率98%\n\n产品信息\n配料：生牛乳\n"
REPORT = ("推荐结果: 首选原味希腊式酸奶\n\n具体排名:\n【排名 1】MM 原味希腊式酸奶 1.5kg\n价格: 59.90\n评分: 88.0/100\n"
          "评分理由: 配料简单\n\n附：商品详情\n" + DETAIL_TEXT + "\n")


class BasketeerTestCase(SandboxTestCase):
    prefix = "basketeer_e2e_"

    def run_basketeer(self, *args, timeout=240):
        result = subprocess.run([BASKETEER, *args], cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=timeout)
        stdout = result.stdout.decode("utf-8", errors="replace")
        stderr = result.stderr.decode("utf-8", errors="replace")
        self.assertNotIn(SECRET, stdout + stderr)
        return result.returncode, stdout, stderr


class CommandLineTest(BasketeerTestCase):
    def test_exit_paths(self):
        cases = [
            ("no arguments", [], 1, USAGE),
            ("help", ["-s", "酸奶", "--help"], 0, USAGE),
            ("missing preference value", ["-s", "酸奶", "-p"], 1, USAGE),
            ("unknown argument", ["-s", "酸奶", "-p", "无糖", "--verbose"], 1, "未知参数: --verbose\n" + USAGE),
            ("bad delivery", ["-s", "酸奶", "-p", "无糖", "-d", "次日达"], 1,
             "错误: 配送选项只能是 '极速达' 或 '全国配'\n"),
        ]
        for name, args, status, stderr in cases:
            with self.subTest(name):
                self.assertEqual(self.run_basketeer(*args), (status, "", stderr))

    def test_missing_agent_ends_at_the_first_task(self):
        missing = os.path.join(self.dir, "no-such-tapwright")
        with open(os.path.join(self.cwd, "config.ini"), "w", encoding="utf-8") as f:
            f.write("[vision]\ntapwright_path=%s\n" % missing)
        status, stdout, stderr = self.run_basketeer("-s", "酸奶", "-p", "无糖")
        self.assertEqual((status, stdout), (1, ""))
        last = stderr.splitlines()[-1]
        self.assertTrue(last.startswith("❌ 进入搜索页失败: {\"error\":\"执行失败: "), stderr)
        self.assertIn(missing, last)
        self.assertTrue(stderr.startswith("Basketeer - 智能购物助手\n"), stderr)


class ShoppingRunTest(BasketeerTestCase):
    """basketeer runs the real tapwright, which talks through the real adb client to the simulated
    device, and to the stand-in model server."""

    def setUp(self):
        super().setUp()
        if not os.path.exists(TAPWRIGHT):
            self.skipTest("tapwright is not built")
        self.install_real_adb()
        self.log = os.path.join(self.dir, "requests.jsonl")

    def serve(self, vision, analyzer):
        server = chat_server.start({"queues": {VISION: vision, ANALYZER: analyzer}}, self.log)
        self.addCleanup(server.stop)
        url = "http://127.0.0.1:%d/v1" % server.port
        config = "\n".join([
            "# one file for both programs",
            "PHONE_AGENT_BASE_URL=" + url,
            "PHONE_AGENT_API_KEY=" + SECRET,
            "PHONE_AGENT_MODEL=" + VISION,
            "PHONE_AGENT_MAX_STEPS=6",
            "[analyzer]",
            "model=" + ANALYZER,
            "base_url=" + url,
            "api_key=" + SECRET,
            "enable_thinking=false",
            "enable_streaming=false",
            "[vision]",
            "tapwright_path=" + TAPWRIGHT,
            "phone_agent_model=" + VISION,
            "phone_agent_base_url=" + url,
        ])
        with open(os.path.join(self.cwd, "config.ini"), "w", encoding="utf-8") as f:
            f.write(config + "\n")

    def tasks(self):
        """The instruction of every agent task, from the opening request of each tapwright run."""
        found = []
        for request in chat_server.read_log(self.log):
            body = request["body"]
            messages = body.get("messages", [])
            if body.get("model") != VISION or [m["role"] for m in messages] != ["system", "user"]:
                continue
            text = next(p["text"] for p in messages[1]["content"] if p.get("type") == "text")
            found.append(text.split("\n\n{\"current_app\":", 1)[0])
        return found

    def analysis_prompts(self):
        return [json.dumps(r["body"]["messages"], ensure_ascii=False) for r in chat_server.read_log(self.log)
                if r["body"].get("model") == ANALYZER]

    def assert_in_order(self, text, pieces):
        position = 0
        for piece in pieces:
            found = text.find(piece, position)
            self.assertNotEqual(found, -1, "%r not found in order in:\n%s" % (piece, text))
            position = found + len(piece)

    def test_search_stage_and_its_instructions(self):
        self.serve(SEARCH_TASKS, [analysis({"filtered_products": []})])
        status, stdout, stderr = self.run_basketeer("-s", "酸奶", "-p", "无糖", "-d", "全国配")

        self.assertEqual((status, stdout), (1, ""), stderr)
        self.assertTrue(stderr.startswith(
            "Basketeer - 智能购物助手\n搜索词: 酸奶\n偏好/要求: 无糖\n配送: 全国配\n\n模型配置\n"
            "[视觉模型] 127.0.0.1 | vision-e2e | 思考模式：关闭\n"
            "[分析决策模型] 127.0.0.1 | analyzer-e2e | 思考模式：关闭\n\n"
            "视觉模型【进入搜索页】\n"), stderr)
        self.assert_in_order(stderr, [
            "视觉模型【进入搜索页】\n", "已进入搜索页面",
            "\n视觉模型【搜索商品】\n", "已完成搜索",
            "\n视觉模型【记录搜索结果列表信息】\n", "✓ 找到 2 个商品\n\n",
            "分析决策模型【初筛商品:根据列表信息排除掉明显不符合用户偏好/要求的商品】\n",
        ])
        self.assertTrue(stderr.endswith("❌ 未能解析商品列表或没有符合偏好的商品\n"), stderr)
        self.assertEqual(self.tasks(), [ENTER_SEARCH_PAGE, search_instruction("酸奶", "全国配"), RECORD_LIST])
        prompts = self.analysis_prompts()
        self.assertEqual(len(prompts), 1)
        self.assertIn(json.dumps(LIST_TEXT, ensure_ascii=False)[1:-1], prompts[0])
        self.assertEqual(os.listdir(os.path.join(self.cwd, "tmp")), [], "task files are removed")

    def test_no_products_found_ends_with_status_zero(self):
        self.serve([finish("已进入搜索页面"), finish("已完成搜索"), finish({"result_count": 0})], [])
        status, stdout, stderr = self.run_basketeer("-s", "榴莲糖", "-p", "无糖")
        self.assertEqual((status, stdout), (0, ""), stderr)
        self.assertTrue(stderr.endswith("❌ 没有找到相关商品\n"), stderr)
        self.assertEqual(self.tasks()[1], search_instruction("榴莲糖", ""))

    def test_ctrl_c_during_a_task_ends_with_130_and_leaves_no_files(self):
        self.serve([{"hang_after": "", "send_headers": False}], [])
        # A terminal's Ctrl-C reaches the whole foreground process group.
        process = subprocess.Popen([BASKETEER, "-s", "酸奶", "-p", "无糖"], cwd=self.cwd, env=self.env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True)
        try:
            deadline = time.monotonic() + 60
            while not chat_server.read_log(self.log) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertTrue(chat_server.read_log(self.log), "the agent never asked the model")
            os.killpg(process.pid, signal.SIGINT)
            stdout, stderr = process.communicate(timeout=60)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
        self.assertEqual((process.returncode, stdout), (130, b""), stderr.decode("utf-8", "replace"))
        self.assertEqual(os.listdir(os.path.join(self.cwd, "tmp")), [])

    def test_whole_run_then_a_second_run_served_from_the_cache(self):
        self.serve(SEARCH_TASKS + DETAIL_TASKS + SEARCH_TASKS, [FILTER_REPLY, EVALUATION_REPLY] * 2)
        status, stdout, stderr = self.run_basketeer("-s", "酸奶", "-p", "无糖")

        self.assertEqual((status, stdout), (0, REPORT), stderr)
        self.assert_in_order(stderr, [
            "在搜索结果列表被筛掉的商品:\n  • 风味酸奶 香甜草莓\n    描述: 加糖\n    原因: 含糖\n\n",
            "初筛获取到 1 个符合偏好的商品\n  • MM 原味希腊式酸奶 1.5kg: 0添加蔗糖\n\n",
            "视觉模型【深度穿透，获取详细信息】\n[1/1] MM 原味希腊式酸奶 1.5kg\n →进入商品信息页面\n",
            " 获取商品价格、商品评价等信息\n", " 进入图片浏览器\n", " 获取商品详情信息\n", " ←退出商品信息页面\n",
            "分析决策模型【综合评价与推荐】\n", "完成，总计",
        ])
        self.assertRegex(stderr.splitlines()[-1], r"^完成，总计(\d+分)?\d+秒$")
        tasks = self.tasks()
        self.assertEqual(len(tasks), 8)
        self.assertTrue(tasks[3].endswith("1.请点击MM 原味希腊式酸奶 1.5kg进入商品信息页面，然后等待0.5秒钟;2.根据商品名称判断该商品是否是加工食品"
                                          "（比如零食、饮料、方便食品、调味料等），任务结束，返回数据。\n"
                                          "任务结束时返回数据格式：用JSON格式返回，格式如下：\n"
                                          "{\"result_bool\": 是否是预包装食品/加工食品）}"))
        self.assertIn("\"产品信息\"", tasks[6])  # the processed-food form, from result_bool
        self.assertIn(json.dumps(DETAIL_TEXT, ensure_ascii=False)[1:-1], self.analysis_prompts()[1])
        with open(os.path.join(self.cwd, "cache", "product_info.json"), encoding="utf-8") as f:
            self.assertEqual(len(json.load(f)), 1)

        status, stdout, stderr = self.run_basketeer("-s", "酸奶", "-p", "无糖")
        self.assertEqual((status, stdout), (0, REPORT), stderr)
        self.assertIn("[1/1] MM 原味希腊式酸奶 1.5kg\n ✓ 使用缓存\n", stderr)
        self.assertEqual(len(self.tasks()), 11, "the second run visits no product page")


if __name__ == "__main__":
    unittest.main()
