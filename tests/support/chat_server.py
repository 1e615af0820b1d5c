#!/usr/bin/env python3
"""Stand-in chat-completions server for the tests (loopback only, standard library only).

Command line:
    chat_server.py --script SCRIPT.json --log LOG.jsonl --port-file PORTFILE

Binds 127.0.0.1 on a free port, writes the port number to PORTFILE once it is listening
(written atomically) and serves until SIGTERM or SIGINT.

Every POST whose path ends in "/chat/completions" is appended to LOG as one JSON line:
    {"path": "/v1/chat/completions", "headers": {...}, "body": <parsed JSON, or the raw text>,
     "connection": <n>}
"connection" numbers the TCP connections in the order they were accepted (1, 2, ...), so a test
can see which requests shared one. Other paths get 404 (and are logged too).

SCRIPT.json chooses the replies:
    {"queues": {"<model name>": [reply, ...], "*": [reply, ...]},
     "default": reply,                                   # optional
     "close_after_reply": true,                          # optional
     "keep_alive_streams": true,                         # optional
     "refuse_members": {"enable_thinking": "openai"}}    # optional
The queue named by the request's "model" is used, else "*". Replies are consumed in order;
once a queue is exhausted, "default" is sent when the script has one, else the queue's last
reply again. With no usable queue at all the reply is HTTP 500 {"error": "no scripted reply"}.

A reply is one of:
    {"content": "...", "reasoning": "...", "status": 200}
        A chat completion (message.content and, when given, message.reasoning_content; values
        are sent as given, so null works too). When the request has "stream": true it is sent
        as server-sent events instead: the reasoning, then the content, each split into up to
        three events, then "data: [DONE]". With "usage": {...} the reply reports token counts: as
        the completion's "usage" member, or streamed as a last choice-less event before [DONE].
    {"raw": "...", "status": 200, "content_type": "...", "chunk_sizes": [..]}
        Exactly this body.
    {"sse": ["data: ...", ...], "chunk_sizes": [..]}
        Each entry is one event's text, sent followed by a blank line ("\\n\\n").
    {"hang_after": "bytes sent first", "content_type": "...", "send_headers": true}
        Sends the status line, headers and the bytes, then stalls (never finishes the body).
        With "send_headers": false nothing at all is sent.
    {"close": true}
        Closes the connection without replying.
A completion reply may also say how a real service sends it: "data_prefix": "data:" writes its
events without the space after the colon; "ignore_stream": true answers a streamed request with a
plain application/json completion.

"refuse_members" names request members the service does not take, each with the form of its
refusal (a key of REFUSALS): a request whose body has the member is answered with that 400 and
takes no reply from the queue. The "dashscope" form refuses only a member that is true.

PROVIDER_REPLIES holds the shapes real services document, for tests to put into a script.
"chunk_sizes" splits the body into writes of these sizes (cycled, each flushed; an optional
"chunk_delay_ms" pauses between them). Every streamed or raw body is delimited by closing the
connection (its headers say "Connection: close").

A plain chat completion (and the 404 and 500 replies) carries a Content-Length and leaves the
connection open for the next request (HTTP/1.1 keep-alive). With "keep_alive_streams" the
server-sent events are sent with chunked transfer encoding instead, each write one chunk, and the
connection stays open after them too, as a real service does. With "close_after_reply" the server
closes the connection after every reply, without announcing it in the headers, the way a service
drops an idle connection. A {"close": true} reply on a reused connection looks to the client like
such a dropped connection: it may send the request again on a new one, where it is logged again
and takes the next reply.

With "latency": a latency profile in the script (or STAND_IN_LATENCY in the environment of the
command line; see latency.py), every scripted chat completion waits as a hosted model would: the
request's upload, the first token, the reply's tokens.

Tests may also import this file and call start(script, log_path) -> ChatServer, which serves on
a background thread; ChatServer.port, ChatServer.stop().
"""

import argparse
import json
import os
import signal
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import latency  # noqa: E402


def _json_reply(status, body):
    return {"raw": json.dumps(body, ensure_ascii=False), "status": status, "content_type": "application/json"}


# How services refuse a request member they do not take (status 400), by the member's name.
REFUSALS = {
    # OpenAI's API, for any member it does not know.
    "openai": lambda member: _json_reply(400, {"error": {
        "message": "Unrecognized request argument supplied: %s" % member,
        "type": "invalid_request_error", "param": None, "code": None}}),
    # vLLM's OpenAI-compatible server (pydantic models that forbid extra fields).
    "vllm": lambda member: _json_reply(400, {
        "object": "error", "type": "BadRequestError", "param": None, "code": 400,
        "message": "[{'type': 'extra_forbidden', 'loc': ('body', '%s'), 'msg': 'Extra inputs are not permitted', "
                   "'input': True}]" % member}),
    # DashScope, for a thinking switch on in a plain request.
    "dashscope": lambda member: _json_reply(400, {
        "error": {"code": "invalid_parameter_error", "param": None, "type": "invalid_request_error",
                  "message": "<400> InternalError.Algo.InvalidParameter: parameter.%s must be set to false for "
                             "non-streaming calls" % member},
        "id": "chatcmpl-refused", "request_id": "0f6c2f6e-0000-0000-0000-000000000000"}),
}

# The documented shapes of real services' replies, each made from the reply's text.
PROVIDER_REPLIES = {
    # OpenAI (and several others) refuse a streamed request with status 200 and one error event.
    "openai_stream_error": lambda text: {"sse": ["data: " + json.dumps(
        {"error": {"message": text, "type": "invalid_request_error", "param": None, "code": None}})]},
    # OpenAI reports usage in a stream only when asked, in a last chunk with no choices.
    "openai_usage": lambda text: {"content": text, "usage": {
        "prompt_tokens": 1200, "completion_tokens": 30, "total_tokens": 1230,
        "prompt_tokens_details": {"cached_tokens": 1024}, "completion_tokens_details": {"reasoning_tokens": 0}}},
    # DashScope (Qwen) and DeepSeek send the reasoning apart, as reasoning_content.
    "dashscope_reasoning": lambda text: {"reasoning": "先看屏幕", "content": text},
    "deepseek_reasoning": lambda text: {"reasoning": "Let me look at the screen.", "content": text},
    # Zhipu's events carry no space after "data:" on some of its gateways.
    "zhipu_stream": lambda text: {"content": text, "data_prefix": "data:"},
    # A service that ignores "stream": true.
    "json_to_stream": lambda text: {"content": text, "ignore_stream": True},
}


class Script:
    """Hands out the scripted replies; safe to use from several request threads."""

    def __init__(self, script):
        self._queues = {name: list(replies) for name, replies in script.get("queues", {}).items()}
        self._next = {name: 0 for name in self._queues}
        self._default = script.get("default")
        self._lock = threading.Lock()

    def next_reply(self, model):
        with self._lock:
            name = model if isinstance(model, str) and model in self._queues else "*"
            queue = self._queues.get(name)
            if not queue:
                return self._default
            index = self._next[name]
            if index < len(queue):
                self._next[name] = index + 1
                return queue[index]
            return self._default if self._default is not None else queue[-1]


def _split_pieces(text, parts=3):
    if not text:
        return []
    size = max(1, -(-len(text) // parts))
    return [text[i:i + size] for i in range(0, len(text), size)]


def _completion_body(reply):
    message = {"role": "assistant", "content": reply.get("content", "")}
    if "reasoning" in reply:
        message["reasoning_content"] = reply["reasoning"]
    body = {"id": "chatcmpl-test", "object": "chat.completion", "model": "stand-in",
            "choices": [{"index": 0, "message": message, "finish_reason": "stop"}]}
    if "usage" in reply:
        body["usage"] = reply["usage"]
    return body


def _stream_events(reply):
    prefix = reply.get("data_prefix", "data: ")
    events = []
    for key, member in (("reasoning", "reasoning_content"), ("content", "content")):
        value = reply.get(key)
        if not isinstance(value, str):
            continue
        for piece in _split_pieces(value):
            chunk = {"id": "chatcmpl-test", "object": "chat.completion.chunk",
                     "choices": [{"index": 0, "delta": {member: piece}}]}
            events.append(prefix + json.dumps(chunk, ensure_ascii=False))
    if "usage" in reply:
        events.append(prefix + json.dumps({"id": "chatcmpl-test", "object": "chat.completion.chunk",
                                           "choices": [], "usage": reply["usage"]}))
    events.append(prefix + "[DONE]")
    return events


class Handler(BaseHTTPRequestHandler):
    # HTTP/1.1 so that "Expect: 100-continue" is answered at once, and connections are kept open.
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        # One handler serves one TCP connection, request after request.
        self.connection_number = self.server.next_connection_number()

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length > 0 else b""
        text = raw.decode("utf-8", errors="replace")
        try:
            body = json.loads(text)
        except ValueError:
            body = text
        # The request line keeps the path as sent ("//" included).
        words = self.requestline.split()
        path = words[1] if len(words) >= 2 else self.path
        self.server.record({"path": path, "headers": dict(self.headers.items()), "body": body,
                            "connection": self.connection_number})

        if not path.endswith("/chat/completions"):
            self._send_whole(404, "application/json", b'{"error":"not found"}')
            return
        model = body.get("model") if isinstance(body, dict) else None
        streamed = isinstance(body, dict) and body.get("stream") is True
        refusal = self._refusal(body)
        if refusal is not None:
            self._answer(refusal, streamed)
            return
        reply = self.server.script.next_reply(model)
        if reply is None:
            self._send_whole(500, "application/json", b'{"error":"no scripted reply"}')
            return
        self._answer(reply, streamed)

    def _refusal(self, body):
        if not isinstance(body, dict):
            return None
        for member, form in self.server.refuse_members.items():
            if member in body and (form != "dashscope" or body[member] is True):
                return REFUSALS[form](member)
        return None

    def _answer(self, reply, streamed):
        status = reply.get("status", 200)
        if "content" in reply or "reasoning" in reply:
            text = "".join(v for v in (reply.get("reasoning"), reply.get("content")) if isinstance(v, str))
            latency.pause(latency.model_seconds(self.server.profile, int(self.headers.get("Content-Length") or 0), text))
        if reply.get("close"):
            self.close_connection = True
            return
        if "hang_after" in reply:
            if reply.get("send_headers", True):
                self._start(status, reply.get("content_type", "text/event-stream"))
                self._write_all(reply["hang_after"].encode("utf-8"), [])
            self.server.stopping.wait(300)
            self.close_connection = True
            return
        if "raw" in reply:
            self._start(status, reply.get("content_type", "application/json"))
            self._write_all(reply["raw"].encode("utf-8"), reply.get("chunk_sizes", []),
                            reply.get("chunk_delay_ms", 0))
            self.close_connection = True
            return
        if "sse" in reply or (streamed and not reply.get("ignore_stream")):
            events = reply["sse"] if "sse" in reply else _stream_events(reply)
            data = "".join(event + "\n\n" for event in events).encode("utf-8")
            chunked = self.server.keep_alive_streams
            self._start(status, "text/event-stream", chunked)
            self._write_all(data, reply.get("chunk_sizes", []), reply.get("chunk_delay_ms", 0), chunked)
            self.close_connection = self.close_connection or not chunked or self.server.close_after_reply
            return
        data = json.dumps(_completion_body(reply), ensure_ascii=False).encode("utf-8")
        self._send_whole(status, "application/json", data)

    def _start(self, status, content_type, chunked=False):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()

    def _send_whole(self, status, content_type, data):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()
        if self.server.close_after_reply:
            self.close_connection = True

    def _write_all(self, data, chunk_sizes, delay_ms=0, chunked=False):
        def write(piece):
            if chunked:
                piece = b"%x\r\n" % len(piece) + piece + b"\r\n"
            self.wfile.write(piece)
            self.wfile.flush()

        try:
            if not chunk_sizes:
                if data:
                    write(data)
            else:
                pos, turn = 0, 0
                while pos < len(data):
                    size = max(1, int(chunk_sizes[turn % len(chunk_sizes)]))
                    write(data[pos:pos + size])
                    pos += size
                    turn += 1
                    if delay_ms:
                        time.sleep(delay_ms / 1000.0)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True


class ChatServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, script, log_path):
        super().__init__(("127.0.0.1", 0), Handler)
        self.script = Script(script)
        self.close_after_reply = script.get("close_after_reply") is True
        self.keep_alive_streams = script.get("keep_alive_streams") is True
        self.refuse_members = script.get("refuse_members") or {}
        chosen = script.get("latency")
        self.profile = latency.load(chosen if isinstance(chosen, str) else json.dumps(chosen)) if chosen else None
        self.stopping = threading.Event()
        self._connections = 0
        self._connections_lock = threading.Lock()
        self._log_path = log_path
        self._log_lock = threading.Lock()
        self._thread = None

    @property
    def port(self):
        return self.server_address[1]

    def next_connection_number(self):
        with self._connections_lock:
            self._connections += 1
            return self._connections

    def record(self, entry):
        if not self._log_path:
            return
        line = json.dumps(entry, ensure_ascii=False)
        with self._log_lock, open(self._log_path, "a", encoding="utf-8") as log:
            log.write(line + "\n")
            log.flush()

    def handle_error(self, request, client_address):
        # A client that gave up (a test's time-out) is not a server fault.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)

    def stop(self):
        self.stopping.set()
        self.shutdown()
        self.server_close()
        if self._thread:
            self._thread.join()


def start(script, log_path=None):
    """Starts a server on a background thread and returns it (call stop() when done)."""
    server = ChatServer(script, log_path)
    server._thread = threading.Thread(target=server.serve_forever, daemon=True)
    server._thread.start()
    return server


def read_log(log_path):
    """The logged requests, oldest first."""
    if not os.path.exists(log_path):
        return []
    with open(log_path, encoding="utf-8") as log:
        return [json.loads(line) for line in log if line.strip()]


def main():
    parser = argparse.ArgumentParser(description="Stand-in chat-completions server")
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()

    with open(args.script, encoding="utf-8") as f:
        script = json.load(f)
    if "latency" not in script and latency.load() is not None:
        script["latency"] = latency.load()
    server = ChatServer(script, args.log)

    def on_signal(*_):
        server.stopping.set()
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    temp = args.port_file + ".tmp"
    with open(temp, "w", encoding="utf-8") as f:
        f.write(str(server.port))
    os.replace(temp, args.port_file)
    try:
        server.serve_forever()
    finally:
        server.stopping.set()
        server.server_close()


if __name__ == "__main__":
    sys.exit(main())
