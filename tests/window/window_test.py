#!/usr/bin/env python3
"""Drives the real installer window through WebKitWebDriver under Xvfb.

Starts its own Xvfb (on a free display) and WebKitWebDriver (on a free
loopback port), runs a fresh copy of the installer in a temporary folder
(so config.json is new) with its XDG folders there too, and checks the
page, the bridge and the link interception the way the page uses them.
A small HTTP server on 127.0.0.1 serves the foreign pages. Everything it
starts is stopped at the end. Standard library only.

usage: window_test.py --installer PATH --output DIR
"""
import argparse
import base64
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.request

APP = "orvane://app"


# ---- helpers -----------------------------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def start_xvfb():
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        raise RuntimeError("Xvfb did not start")
    return proc, ":" + number


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as res:
                return json.loads(res.read() or b"null")["value"]
        except urllib.error.HTTPError as e:
            raise AssertionError(f"{method} {path}: {e.code} {e.read()[:500]!r}") from None

    def s(self, method, path, body=None, timeout=60):
        return self.call(method, f"/session/{self.session}{path}", body, timeout)

    def start(self, binary):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}}
        self.session = self.call("POST", "/session", caps)["sessionId"]

    def run(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args, timeout=30):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)}, timeout=timeout + 10)

    def navigate(self, url):
        self.s("POST", "/url", {"url": url})

    def url(self):
        return self.s("GET", "/url")

    def click(self, css):
        element = self.s("POST", "/element", {"using": "css selector", "value": css})
        key = next(iter(element))
        self.s("POST", f"/element/{element[key]}/click", {})

    def stop(self):
        if self.session:
            try:
                self.call("DELETE", f"/session/{self.session}", timeout=10)
            except Exception:
                pass
            self.session = None


# Sends one call the way the page does and waits for its reply.
INVOKE = """
const [id, cmd, args, timeoutMs] = arguments;
const done = arguments[arguments.length - 1];
const start = performance.now();
const timer = setTimeout(() => { window.removeEventListener("orvane:message", onMessage); done(null); }, timeoutMs);
function onMessage(e) {
  const m = JSON.parse(e.detail);
  if (m.kind !== "reply" || m.id !== id) return;
  clearTimeout(timer);
  window.removeEventListener("orvane:message", onMessage);
  done({reply: m, ms: performance.now() - start});
}
window.addEventListener("orvane:message", onMessage);
window.dispatchEvent(new CustomEvent("orvane:invoke", {detail: JSON.stringify({id, cmd, args})}));
"""

# Collects every bridge message the top page receives into window.__seen.
COLLECT = """
if (!window.__seen) {
  window.__seen = [];
  window.addEventListener("orvane:message", (e) => window.__seen.push(JSON.parse(e.detail)));
}
"""

FRAME_PAGE = b"""<!doctype html><html><body>frame
<script>
  // A page of another origin inside the installer's page: it tries every
  // way to the bridge and reports what it saw to the test server.
  const result = {messages: 0};
  const mh = window.webkit && window.webkit.messageHandlers;
  result.handler = typeof (mh && mh.orvane);
  window.addEventListener("orvane:message", () => { result.messages++; });
  const call = (id) => new CustomEvent("orvane:invoke", {detail: JSON.stringify({id, cmd: "get_library", args: {}})});
  window.dispatchEvent(call(31337));
  try { window.parent.dispatchEvent(call(31338)); result.parent = "reachable"; } catch (e) { result.parent = e.name; }
  try { window.top.document.title; result.topDocument = "reachable"; } catch (e) { result.topDocument = e.name; }
  setInterval(() => fetch("/report", {method: "POST", body: JSON.stringify(result)}), 100);
</script></body></html>"""

PLAIN_PAGE = b"<!doctype html><html><head><title>elsewhere</title></head><body>elsewhere</body></html>"


class LoopbackSite:
    """Serves the foreign pages on 127.0.0.1 and keeps the frame's reports."""

    def __init__(self):
        site = self
        self.report = None

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = {"/frame.html": FRAME_PAGE, "/plain.html": PLAIN_PAGE}.get(self.path)
                self.send_response(200 if body else 404)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.end_headers()
                self.wfile.write(body or b"")

            def do_POST(self):
                length = int(self.headers.get("Content-Length", 0))
                site.report = json.loads(self.rfile.read(length))
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


# ---- the checks -----------------------------------------------------------------

class WindowChecks:
    def __init__(self, wd, site, workdir, opened_log, output):
        self.wd, self.site, self.workdir, self.opened_log, self.output = wd, site, workdir, opened_log, output
        self.next_id = 900000
        self.measured = {}

    def invoke(self, cmd, args=None, timeout_ms=10000):
        self.next_id += 1
        result = self.wd.run_async(INVOKE, self.next_id, cmd, args or {}, timeout_ms, timeout=timeout_ms / 1000)
        assert result is not None, f"no reply to {cmd}"
        return result["reply"], result["ms"]

    def wait_page(self, path, rendered=True):
        def ready():
            state = self.wd.run("return [document.readyState, location.href,"
                                " document.getElementById('root') && document.getElementById('root').childElementCount]")
            return state[0] == "complete" and state[1] == APP + path and (state[2] or not rendered)
        try:
            wait_for(ready, 20, f"the page at {path}")
        except AssertionError:
            raise AssertionError(f"the page at {path} did not load: " + json.dumps(self.wd.run(
                "return [document.readyState, location.href, document.documentElement.outerHTML.slice(0, 400)]")))

    def page_loads(self):
        self.wait_page("/")
        config = json.loads(self.wd.run("return document.documentElement.getAttribute('data-orvane-config')"))
        assert config["transport"] == "webkit", config
        assert set(config["vendor"]) == {"productInfoUrl", "latestVersionUrl", "freeBundlesUrl", "shopUrl", "siteUrl"}
        size = self.wd.run("return [window.innerWidth, window.innerHeight, document.title]")
        assert size[:2] == [1000, 600], f"inner size {size[:2]}"
        self.title = size[2]
        # The page's own scripts see no native handler: it lives in another world.
        seen = self.wd.run("""
            const s = document.createElement('script');
            s.textContent = "document.documentElement.dataset.probe = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvane);";
            document.head.appendChild(s); s.remove();
            const v = document.documentElement.dataset.probe; delete document.documentElement.dataset.probe; return v;""")
        assert seen == "undefined", f"the page's main world sees the handler: {seen}"

    def round_trips(self):
        reply, ms = self.invoke("get_library")
        assert reply == {"kind": "reply", "id": self.next_id, "ok": True, "value": "{}"}, reply
        self.measured["round trip get_library (ms)"] = round(ms, 2)
        cases = [
            ("Get_library", {}, "Command Get_library not found"),
            ("validate_path", {}, None),  # an argument error naming path and validate_path
            ("plugin:dialog|message", {"message": "hi"}, "Command plugin:dialog|message not allowed by ACL"),
            ("plugin:shell|open", {"path": "file:///etc/passwd"}, None),
        ]
        for cmd, args, text in cases:
            reply, _ = self.invoke(cmd, args)
            assert reply["ok"] is False and isinstance(reply["error"], str), (cmd, reply)
            if text:
                assert reply["error"] == text, (cmd, reply)
        err = self.invoke("validate_path", {})[0]["error"]
        assert "validate_path" in err and "missing required key path" in err, err
        reply, _ = self.invoke("validate_path", {"path": self.workdir})
        assert reply["ok"] and reply["value"] is True, reply
        # Many calls at once: every one answered, each under its own id.
        ids = self.wd.run_async("""
            const done = arguments[arguments.length - 1];
            const want = new Set(); const got = [];
            window.addEventListener("orvane:message", function h(e) {
              const m = JSON.parse(e.detail);
              if (m.kind === "reply" && want.has(m.id)) { got.push(m.id); if (got.length === want.size) done(got.sort()); }
            });
            for (let i = 0; i < 50; i++) {
              const id = 800000 + i; want.add(id);
              const cmd = i % 2 ? "get_library" : "validate_path";
              window.dispatchEvent(new CustomEvent("orvane:invoke", {detail: JSON.stringify({id, cmd, args: {path: "/"}})}));
            }""")
        assert ids == list(range(800000, 800050)), ids
        # Sequential round trips of a command answered at once, for the report
        # (timed as a whole: the page's clock is coarse).
        total = self.wd.run_async("""
            const done = arguments[arguments.length - 1];
            let count = 0, id = 700000; const t0 = performance.now();
            const next = () => {
              if (count === 200) return done(performance.now() - t0);
              const myId = ++id;
              window.addEventListener("orvane:message", function h(e) {
                const m = JSON.parse(e.detail);
                if (m.kind !== "reply" || m.id !== myId) return;
                window.removeEventListener("orvane:message", h);
                count++; next();
              });
              window.dispatchEvent(new CustomEvent("orvane:invoke",
                {detail: JSON.stringify({id: myId, cmd: "validate_path", args: {path: "/"}})}));
            };
            next();""")
        self.measured["round trip validate_path, mean of 200 in a row (ms)"] = round(total / 200, 3)

    def listen(self, handler, event="done_adding_product"):
        reply, _ = self.invoke("plugin:event|listen", {"event": event, "target": {"kind": "Any"}, "handler": handler})
        assert reply["ok"] and isinstance(reply["value"], int), reply
        return reply["value"]

    def start_addition(self, download_id):
        # The vendor's address is the build's; whether a vendor answers there
        # or not, the addition ends with one done_adding_product event.
        self.invoke("download_product", {"params": {"purchaseKey": "window-test-key", "downloadId": download_id,
                                                     "installDir": self.workdir}}, timeout_ms=30000)

    def events_for(self, handler, download_id):
        return self.wd.run("""
            const [h, id] = arguments;
            return window.__seen.filter(m => m.kind === "event" && m.handler === h && m.payload.downloadId === id);""",
                           handler, download_id)

    def event_delivery(self):
        self.wd.run(COLLECT)
        self.listen(777)
        self.start_addition("window-test-1")
        events = wait_for(lambda: self.events_for(777, "window-test-1"), 30, "done_adding_product")
        time.sleep(0.3)
        events = self.events_for(777, "window-test-1")
        assert len(events) == 1, events
        assert events[0]["event"] == "done_adding_product" and events[0]["payload"]["status"] == 400, events

    def reload_on_route(self):
        self.wd.navigate(APP + "/library")
        self.wait_page("/library")
        assert self.wd.run("return document.title") == self.title
        # The old page's listeners ended with it: the same handler number
        # registered again gets each event once, not once per page load.
        self.wd.run(COLLECT)
        self.listen(777)
        self.start_addition("window-test-2")
        wait_for(lambda: self.events_for(777, "window-test-2"), 30, "done_adding_product after reload")
        time.sleep(0.5)
        assert len(self.events_for(777, "window-test-2")) == 1
        for path, rendered in (("/free-audio-bundles", True), ("/index.html", False), ("/no/such/route", False)):
            self.wd.navigate(APP + path)
            self.wait_page(path, rendered)
            assert self.wd.run("return document.title") == self.title, path

    def foreign_frame(self):
        self.wd.navigate(APP + "/")
        self.wait_page("/")
        self.wd.run(COLLECT)
        self.site.report = None
        self.wd.run("""
            const f = document.createElement('iframe');
            f.src = arguments[0]; f.id = 'foreign'; document.body.appendChild(f);""", self.site.origin + "/frame.html")
        wait_for(lambda: self.site.report, 20, "the frame's first report")
        self.listen(778)
        self.start_addition("window-test-3")
        wait_for(lambda: self.events_for(778, "window-test-3"), 30, "the top page's event")
        time.sleep(0.5)
        report = self.site.report
        assert report["handler"] == "undefined", report
        assert report["parent"] == "SecurityError" and report["topDocument"] == "SecurityError", report
        assert report["messages"] == 0, f"the frame received bridge messages: {report}"
        stray = self.wd.run("return window.__seen.filter(m => m.kind === 'reply' && (m.id === 31337 || m.id === 31338))")
        assert stray == [], f"the frame's calls were answered: {stray}"

    def opened(self):
        try:
            with open(self.opened_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def link_filter(self):
        self.wd.navigate(APP + "/")
        self.wait_page("/")
        links = [
            ("https-blank", "https://example.com/shop", "_blank", True),
            ("nested-blank", "https://example.com/nested", "_blank", True),
            ("mailto-blank", "mailto:someone@example.com", "_blank", True),
            ("ftp-blank", "ftp://example.com/file", "_blank", False),       # scheme not taken
            ("bare-https", "https://", "_blank", True),                     # taken, refused by the filter
            ("relative-blank", "/library", "_blank", False),                # our own scheme
        ]
        self.wd.run("""
            window.__prevented = {};
            window.addEventListener("click", (e) => {
              const a = e.target.closest("a"); if (a) window.__prevented[a.id] = e.defaultPrevented;
            });
            const box = document.createElement("div");
            box.style = "position:fixed;top:0;left:0;z-index:99999;background:#fff;padding:4px";
            for (const [id, href, target] of arguments[0]) {
              const a = document.createElement("a");
              a.id = id; a.href = href; if (target) a.target = target;
              if (id === "nested-blank") { const s = document.createElement("b"); s.id = "inner"; s.textContent = id; a.appendChild(s); }
              else a.textContent = id;
              box.appendChild(a); box.appendChild(document.createElement("br"));
            }
            document.body.appendChild(box);""", [[i, h, t] for i, h, t, _ in links])
        for link_id, _, _, _ in links:
            self.wd.click("#inner" if link_id == "nested-blank" else "#" + link_id)
        want = ["https://example.com/shop", "https://example.com/nested", "mailto:someone@example.com"]
        wait_for(lambda: len(self.opened()) >= len(want), 10, "the browser to be asked")
        time.sleep(0.5)
        assert self.opened() == want, self.opened()
        prevented = self.wd.run("return window.__prevented")
        assert prevented == {i: p for i, _, _, p in links}, prevented
        assert self.wd.url() == APP + "/", "a link opened inside the window"

        # A link without target "_blank" navigates the web view itself; the
        # foreign page it reaches cannot use the bridge.
        self.wd.run("""
            const a = document.createElement("a"); a.id = "plain"; a.href = arguments[0]; a.textContent = "plain";
            a.style = "position:fixed;top:0;left:0;z-index:99999;background:#fff";
            document.body.appendChild(a);""", self.site.origin + "/plain.html")
        self.wd.click("#plain")
        wait_for(lambda: self.wd.url() == self.site.origin + "/plain.html", 10, "the plain link to navigate")
        assert self.wd.run("return document.documentElement.getAttribute('data-orvane-config')") is None
        self.wd.run(COLLECT)
        self.wd.run("""window.dispatchEvent(new CustomEvent("orvane:invoke",
            {detail: JSON.stringify({id: 4242, cmd: "plugin:shell|open", args: {path: "https://example.com/evil"}})}));""")
        time.sleep(0.7)
        assert self.wd.run("return window.__seen") == []
        assert "https://example.com/evil" not in self.opened()

    def screenshot(self):
        self.wd.navigate(APP + "/")
        self.wait_page("/")
        time.sleep(5.0)  # past the intro animation, on the dashboard
        png = base64.b64decode(self.wd.s("GET", "/screenshot"))
        assert png[:8] == b"\x89PNG\r\n\x1a\n"
        width, height = int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")
        os.makedirs(self.output, exist_ok=True)
        path = os.path.join(self.output, "main-window.png")
        with open(path, "wb") as f:
            f.write(png)
        self.measured["screenshot"] = f"{path} ({width} x {height})"


def installer_running(binary):
    for pid in os.listdir("/proc"):
        try:
            if pid.isdigit() and os.readlink(f"/proc/{pid}/exe") == binary:
                return True
        except OSError:
            pass
    return False


def process_start_epoch(binary):
    """When the running installer's process started, in seconds since the epoch."""
    with open("/proc/stat") as f:
        boot = next(int(line.split()[1]) for line in f if line.startswith("btime"))
    for pid in os.listdir("/proc"):
        try:
            if pid.isdigit() and os.readlink(f"/proc/{pid}/exe") == binary:
                with open(f"/proc/{pid}/stat") as f:
                    ticks = int(f.read().rsplit(")", 1)[1].split()[19])
                return boot + ticks / os.sysconf("SC_CLK_TCK")
        except OSError:
            pass
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", required=True)
    parser.add_argument("--output", required=True)
    opts = parser.parse_args()

    workdir = tempfile.mkdtemp(prefix="orvane-window-")
    procs = []
    site = None
    wd = None
    failures = []
    try:
        binary = os.path.join(workdir, "orvane-installer")
        shutil.copy2(opts.installer, binary)
        bin_dir = os.path.join(workdir, "bin")
        os.makedirs(bin_dir)
        opened_log = os.path.join(workdir, "opened.txt")
        # The desktop's browser, replaced by a recorder.
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$1" >> "$ORVANE_TEST_OPENED"\n')
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)

        xvfb, display = start_xvfb()
        procs.append(xvfb)
        env = dict(os.environ)
        env.update({
            "DISPLAY": display,
            "PATH": bin_dir + os.pathsep + env.get("PATH", ""),
            "ORVANE_TEST_OPENED": opened_log,
            "XDG_DATA_HOME": os.path.join(workdir, "xdg", "data"),
            "XDG_CACHE_HOME": os.path.join(workdir, "xdg", "cache"),
            "XDG_CONFIG_HOME": os.path.join(workdir, "xdg", "config"),
            "XDG_RUNTIME_DIR": os.path.join(workdir, "xdg", "runtime"),
            # GTK and WebKit keep caches for the process's life.
            "ASAN_OPTIONS": "detect_leaks=0",
        })
        env.pop("WAYLAND_DISPLAY", None)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        port = free_port()
        # The installer's own output goes where the driver's goes.
        driver_log = open(os.path.join(workdir, "driver.log"), "wb")
        driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"], env=env,
                                  stdout=driver_log, stderr=subprocess.STDOUT)
        procs.append(driver)
        wd = WebDriver(port)
        wait_for(lambda: _status_ok(wd), 20, "WebKitWebDriver")
        site = LoopbackSite()

        t0 = time.monotonic()
        wd.start(binary)
        t1 = time.monotonic()
        checks = WindowChecks(wd, site, workdir, opened_log, opts.output)
        checks.page_loads()
        checks.measured["session start: driver starts the installer (s)"] = round(t1 - t0, 2)
        checks.measured["then until the page has rendered (s)"] = round(time.monotonic() - t1, 2)
        started = process_start_epoch(binary)
        loaded = wd.run("const n = performance.getEntriesByType('navigation')[0];"
                        " return (performance.timeOrigin + n.domContentLoadedEventEnd) / 1000")
        if started:
            checks.measured["process start to the page's DOMContentLoaded (s, clock ticks of 10 ms)"] = round(
                loaded - started, 2)
        assert os.path.exists(os.path.join(workdir, "config.json")), "no config.json beside the copy"

        for name in ("round_trips", "event_delivery", "reload_on_route", "foreign_frame", "link_filter", "screenshot"):
            try:
                getattr(checks, name)()
                print(f"ok   {name}")
            except Exception:
                failures.append(name)
                print(f"FAIL {name}\n{traceback.format_exc()}")
        # Closing the only window ends the application.
        try:
            assert installer_running(binary), "the installer is not running"
            wd.s("DELETE", "/window")
            wait_for(lambda: not installer_running(binary), 20, "the installer to exit with its window")
            print("ok   close_quits")
        except Exception:
            failures.append("close_quits")
            print(f"FAIL close_quits\n{traceback.format_exc()}")
        for key, value in checks.measured.items():
            print(f"measured: {key}: {value}")
    except Exception:
        failures.append("setup")
        traceback.print_exc()
    finally:
        if wd:
            wd.stop()
        if site:
            site.stop()
        for proc in reversed(procs):
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        if failures and os.path.exists(os.path.join(workdir, "driver.log")):
            with open(os.path.join(workdir, "driver.log"), errors="replace") as f:
                print("---- driver and installer output (last lines) ----\n" + "".join(f.readlines()[-60:]))
        shutil.rmtree(workdir, ignore_errors=True)
    if failures:
        print("failed: " + ", ".join(failures))
        return 1
    print("all window checks passed")
    return 0


def _status_ok(wd):
    try:
        return wd.call("GET", "/status", timeout=2).get("ready")
    except Exception:
        return False


if __name__ == "__main__":
    sys.exit(main())
