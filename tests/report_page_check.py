#!/usr/bin/env python3
"""The report page of scripts/report, loaded in headless Chromium.

Makes a small run folder (pictures, the three tables, a learning curve), writes its page with
scripts/report and loads it in Debian's chromium through the DevTools protocol
(--remote-debugging-pipe). Fails on a console error, an uncaught exception, a log entry of level
error, an image that did not load, or a page that fetched anything from the network. A second
page with a broken image and a console error must be caught, so that the check itself is known
to work.

Usage: report_page_check.py SOURCE_DIR
"""

import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib


def png(width, height, rgb):
    """A plain PNG of one colour."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    sys.exit("report_page_check: chromium not found (scripts/install-deps installs it)")


class Browser:
    """Chromium with the DevTools protocol on fds 3 (commands) and 4 (answers and events)."""

    def __init__(self, profile):
        cmd_r, self.cmd_w = os.pipe()
        self.out_r, out_w = os.pipe()
        args = [chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--user-data-dir=" + profile, "--remote-debugging-pipe",
                "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")

        def fds():
            os.dup2(cmd_r, 3)
            os.dup2(out_w, 4)

        self.proc = subprocess.Popen(args, pass_fds=(3, 4), preexec_fn=fds,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(cmd_r)
        os.close(out_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def _read(self):
        while b"\0" not in self.buffer:
            chunk = os.read(self.out_r, 1 << 16)
            if not chunk:
                raise RuntimeError("chromium closed the DevTools pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, params=None, session=None):
        self.next_id += 1
        m = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            m["sessionId"] = session
        os.write(self.cmd_w, json.dumps(m).encode() + b"\0")
        while True:
            answer = self._read()
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError("%s: %s" % (method, answer["error"]))
                return answer.get("result", {})
            self.events.append(answer)

    def wait_for(self, method, limit=2000):
        for e in self.events:
            if e.get("method") == method:
                return e
        for _ in range(limit):
            e = self._read()
            self.events.append(e)
            if e.get("method") == method:
                return e
        raise RuntimeError("no " + method)

    def close(self):
        try:
            self.send("Browser.close")
        except (RuntimeError, OSError):
            pass
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


IMAGE_CHECK = """JSON.stringify({
  images: document.images.length,
  broken: Array.from(document.images).filter(i => !(i.complete && i.naturalWidth > 0))
                                     .map(i => i.alt || i.src.slice(0, 40)),
  external: performance.getEntriesByType('resource').map(r => r.name)
                       .filter(n => !n.startsWith('data:')),
  tables: document.querySelectorAll('table').length
})"""


def load(page, profile):
    """Problems seen when Chromium loads `page`, and what the page holds."""
    browser = Browser(profile)
    try:
        target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.send("Target.attachToTarget",
                               {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Runtime.enable", "Log.enable", "Page.enable"):
            browser.send(domain, session=session)
        browser.send("Page.navigate", {"url": "file://" + page}, session=session)
        browser.wait_for("Page.loadEventFired")
        value = browser.send("Runtime.evaluate", {"expression": IMAGE_CHECK, "returnByValue": True},
                             session=session)["result"]["value"]
        seen = json.loads(value)
        problems = []
        for e in browser.events:
            m, p = e.get("method"), e.get("params", {})
            if m == "Runtime.consoleAPICalled" and p.get("type") in ("error", "assert"):
                problems.append("console error: %s" % [a.get("value") for a in p.get("args", [])])
            elif m == "Runtime.exceptionThrown":
                problems.append("exception: %s" % p.get("exceptionDetails", {}).get("text"))
            elif m == "Log.entryAdded" and p.get("entry", {}).get("level") == "error":
                problems.append("log error: %s" % p["entry"].get("text"))
        for b in seen["broken"]:
            problems.append("image not loaded: %s" % b)
        for x in seen["external"]:
            problems.append("fetched from outside the page: %s" % x)
        return problems, seen
    finally:
        browser.close()


def main():
    source = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.dirname(
        os.path.dirname(os.path.abspath(__file__)))
    work = tempfile.mkdtemp(prefix="orla_report_")
    try:
        run = os.path.join(work, "run")
        data = os.path.join(run, "generated_data")
        nets = os.path.join(run, "Networks")
        os.makedirs(data)
        os.makedirs(nets)
        for i, base in enumerate(["fig1b_0133_abc", "fig7_Frac2Gauss0", "fig17_lans"]):
            with open(os.path.join(data, base + ".png"), "wb") as f:
                f.write(png(40 + i, 30, (200, 30 * i, 30)))
        with open(os.path.join(data, "tab7.csv"), "w") as f:
            f.write("Network,Precision,Recall,MCC,F1,Accuracy,IoU\nVorlak (Default),0.9,0.8,"
                    "0.7,0.85,0.95,0.75\n")
        with open(os.path.join(data, "tab8.csv"), "w") as f:
            f.write("Network,Precision,Recall,MCC,F1,Accuracy,IoU\nVorlak-2C (ABC),nan,1,0,"
                    "0.5,0.5,0.25\n")
        with open(os.path.join(nets, "tiny_curve.svg"), "w") as f:
            f.write('<svg xmlns="http://www.w3.org/2000/svg" width="60" height="40">'
                    '<path d="M0 40 L60 0" stroke="black"/></svg>')
        page = os.path.join(work, "report.html")
        r = subprocess.run([os.path.join(source, "scripts", "report"), run, "-o", page],
                           capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit("report_page_check: scripts/report failed (%d): %s" % (r.returncode, r.stderr))
        for missing in ("fig15_7029_abc.png", "tab4.csv"):
            if missing not in r.stderr:
                sys.exit("report_page_check: the missing %s was not named: %s" % (missing, r.stderr))
        problems, seen = load(page, os.path.join(work, "profile1"))
        if problems:
            sys.exit("report_page_check: the report page has problems:\n  " + "\n  ".join(problems))
        if seen["images"] != 4 or seen["tables"] != 2:
            sys.exit("report_page_check: expected 4 images and 2 tables, found %s" % seen)
        print("report page: %d images loaded, %d tables, no console error" %
              (seen["images"], seen["tables"]))

        # The check catches a broken image and a console error.
        bad = os.path.join(work, "bad.html")
        with open(bad, "w") as f:
            f.write('<!DOCTYPE html><html><body><img alt="broken" src="data:image/png;base64,%s">'
                    '<script>console.error("boom")</script></body></html>'
                    % base64.b64encode(b"not a png").decode())
        problems, _ = load(bad, os.path.join(work, "profile2"))
        if not any("image not loaded: broken" in p for p in problems) or not any(
                "boom" in p for p in problems):
            sys.exit("report_page_check: a broken page was not caught: %s" % problems)
        print("broken page caught: " + "; ".join(problems))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
