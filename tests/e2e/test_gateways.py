"""Black-box tests of tapwright behind Debian's nginx as a real gateway in front of the stand-in
chat server: TLS with a certificate authority the test makes with openssl, HTTP/2, a body too large
for the gateway (413), an upstream that is down (502) or too slow (504), and connections the
gateway closes after two requests. nginx runs in the foreground on 127.0.0.1 ports of its own,
with everything in a temporary folder; the tests are skipped when nginx or openssl is missing."""

import os
import shutil
import socket
import subprocess
import time
import unittest

from e2e_support import TAPWRIGHT, SandboxTestCase  # noqa: E402
import chat_server  # noqa: E402

SECRET = "sk-gateways-0123456789"
BANNER = "\n=== MAX STEPS REACHED ===\n"
FINISH = {"content": '<answer>{"name": "finish", "parameters": {"message": "完成"}}</answer>'}
BACK = {"content": '<answer>{"name": "Back"}</answer>'}
FINISHED = "【完成】完成任务 - 完成\n\n"
NGINX = shutil.which("nginx") or next((p for p in ("/usr/sbin/nginx",) if os.path.exists(p)), None)
OPENSSL = shutil.which("openssl")
CA_HINT = (" (to trust a private certificate authority, set PHONE_AGENT_CA_FILE to its PEM file; SSL_CERT_FILE and "
           "CURL_CA_BUNDLE are honoured too)")
GATEWAY_HINT = " (a gateway between tapwright and the model service failed or timed out)"
SIZE_HINT = (" (the request is too large: send smaller screenshots with PHONE_AGENT_SCREENSHOT_MAX_SIDE and "
             "PHONE_AGENT_SCREENSHOT_FORMAT=jpeg)")

NGINX_CONF = """
daemon off;
worker_processes 1;
error_log {prefix}/error.log;
pid {prefix}/nginx.pid;
{user}
events {{ worker_connections 64; }}
http {{
    log_format protocol '$server_protocol $request_method $uri $status';
    access_log {prefix}/access.log protocol;
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    keepalive_requests 2;
    client_body_buffer_size 16m;
    client_max_body_size 64m;
    proxy_http_version 1.1;
    proxy_set_header Connection "";
    proxy_buffering off;
    server {{
        listen 127.0.0.1:{tls_port} ssl http2;
        listen 127.0.0.1:{plain_port};
        ssl_certificate {prefix}/server.pem;
        ssl_certificate_key {prefix}/server.key;
        location /v1/ {{ proxy_pass http://127.0.0.1:{upstream}; }}
        location /small/v1/ {{ client_max_body_size 1k; proxy_pass http://127.0.0.1:{upstream}/v1/; }}
        location /down/v1/ {{ proxy_pass http://127.0.0.1:{down}/v1/; }}
        location /slow/v1/ {{ proxy_read_timeout 1s; proxy_pass http://127.0.0.1:{upstream}/v1/; }}
    }}
}}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def openssl(*args, cwd):
    subprocess.run([OPENSSL, *args], cwd=cwd, check=True, capture_output=True)


def make_certificates(folder):
    """A certificate authority, and a certificate for 127.0.0.1 that it signed."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Gateway Test CA", cwd=folder)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=127.0.0.1", cwd=folder)
    with open(os.path.join(folder, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "san.ext", cwd=folder)


@unittest.skipUnless(NGINX and OPENSSL, "needs nginx and openssl (scripts/setup installs them for the tests)")
class GatewayTest(SandboxTestCase):
    prefix = "gateways_"

    def setUp(self):
        super().setUp()
        self.install_fake_adb()
        self.log = os.path.join(self.dir, "requests.jsonl")
        self.prefix_dir = os.path.join(self.dir, "nginx")
        os.makedirs(self.prefix_dir)
        make_certificates(self.prefix_dir)
        self.ca = os.path.join(self.prefix_dir, "ca.pem")

    def gateway(self, replies):
        """Starts the stand-in with these replies and nginx in front of it; returns (https, http) roots."""
        server = chat_server.start({"queues": {"*": replies}}, self.log)
        self.addCleanup(server.stop)
        ports = {"tls_port": free_port(), "plain_port": free_port(), "down": free_port()}
        conf = os.path.join(self.prefix_dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(prefix=self.prefix_dir, upstream=server.port,
                                      user="user root;" if os.geteuid() == 0 else "", **ports))
        process = subprocess.Popen([NGINX, "-p", self.prefix_dir, "-c", conf], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.stop, process)
        deadline = time.monotonic() + 10
        while not self.listening(ports["tls_port"]) or not self.listening(ports["plain_port"]):
            if process.poll() is not None or time.monotonic() > deadline:
                self.fail("nginx did not start: %s" % process.stderr.read().decode("utf-8", "replace"))
            time.sleep(0.02)
        return "https://127.0.0.1:%d" % ports["tls_port"], "http://127.0.0.1:%d" % ports["plain_port"]

    @staticmethod
    def listening(port):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False

    @staticmethod
    def stop(process):
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        process.stderr.close()

    def run_tapwright(self, base_url, max_steps=1, extra="", env=None):
        config = os.path.join(self.dir, "config.ini")
        with open(config, "w", encoding="utf-8") as f:
            f.write("PHONE_AGENT_BASE_URL=%s\nPHONE_AGENT_API_KEY=%s\nPHONE_AGENT_MAX_STEPS=%d\n%s"
                    % (base_url, SECRET, max_steps, extra))
        result = subprocess.run([TAPWRIGHT, "-c", config, "打开设置"], cwd=self.cwd, env=dict(self.env, **(env or {})),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        stderr = result.stderr.decode("utf-8", "replace")
        self.assertEqual(result.returncode, 0, stderr)
        self.assertNotIn(SECRET, stderr)
        return stderr

    def access_log(self):
        with open(os.path.join(self.prefix_dir, "access.log")) as f:
            return [line.split() for line in f if line.strip()]

    def requests(self):
        return chat_server.read_log(self.log)

    def test_tls_with_a_private_certificate_authority(self):
        https, _ = self.gateway([FINISH])
        url = https + "/v1/chat/completions"
        refused = ("API Error: the service's TLS certificate was not accepted: unable to get local issuer "
                   "certificate\nModel service: no HTTP reply from " + url + CA_HINT + "\n" + BANNER)
        cases = [
            ("the system's store alone", "", {}, refused),
            ("PHONE_AGENT_CA_FILE", "PHONE_AGENT_CA_FILE=%s\n" % self.ca, {}, FINISHED),
            ("SSL_CERT_FILE", "", {"SSL_CERT_FILE": self.ca}, FINISHED),
            ("CURL_CA_BUNDLE", "", {"CURL_CA_BUNDLE": self.ca}, FINISHED),
        ]
        for name, extra, env, console in cases:
            with self.subTest(name):
                self.assertEqual(self.run_tapwright(https + "/v1", extra=extra, env=env), console)
        # Every request that got through went over HTTP/2, named the program and accepted compression.
        self.assertEqual({entry[0] for entry in self.access_log()}, {"HTTP/2.0"})
        headers = {name.lower(): value for name, value in self.requests()[0]["headers"].items()}
        self.assertRegex(headers["user-agent"], r"^tapwright/\d+\.\d+\.\d+$")
        self.assertIn("gzip", headers["accept-encoding"])

    def test_gateway_refusals_read_as_what_they_are(self):
        https, _ = self.gateway([BACK, {"hang_after": "", "send_headers": False}])
        ca = "PHONE_AGENT_CA_FILE=%s\n" % self.ca
        cases = [
            ("a body too large for the gateway", "/small/v1", 3, "413 Request Entity Too Large", SIZE_HINT,
             "Run stopped: the model service gave the same refusal 3 steps in a row, and more steps would meet it "
             "too\n"),
            ("an upstream that is down", "/down/v1", 1, "502 Bad Gateway", GATEWAY_HINT, BANNER),
        ]
        for name, path, max_steps, page, hint, end in cases:
            with self.subTest(name):
                url = https + path + "/chat/completions"
                status, title = page.split(" ", 1)
                step = ("API Error: the reply is not JSON (HTTP %s)\nModel service: HTTP %s %s from %s%s\n"
                        % (status, status, title, url, hint))
                self.assertEqual(self.run_tapwright(https + path, max_steps=max_steps, extra=ca),
                                 step * max_steps + end)
        # The stand-in answers once, then hangs: the gateway gives up after its read time-out.
        url = https + "/slow/v1/chat/completions"
        self.assertEqual(self.run_tapwright(https + "/slow/v1", max_steps=2, extra=ca),
                         "【执行】返回上一页\n\nAPI Error: the reply is not JSON (HTTP 504)\nModel service: HTTP 504 "
                         "Gateway Time-out from %s%s\n" % (url, GATEWAY_HINT) + BANNER)

    def test_connections_the_gateway_closes_cost_no_duplicate_request(self):
        # keepalive_requests 2: the gateway closes each connection after its second request.
        for name, index in [("HTTP/2 over TLS", 0), ("HTTP/1.1", 1)]:
            with self.subTest(name):
                if os.path.exists(self.log):
                    os.remove(self.log)
                roots = self.gateway([BACK, BACK, BACK, BACK, FINISH])
                stderr = self.run_tapwright(roots[index] + "/v1", max_steps=5,
                                            extra="PHONE_AGENT_CA_FILE=%s\n" % self.ca)
                self.assertEqual(stderr, "【执行】返回上一页\n\n" * 4 + FINISHED)
                self.assertEqual(len(self.requests()), 5, "each step's request reached the service once")


if __name__ == "__main__":
    unittest.main()
