#!/usr/bin/env python3
"""A long upload history: the real program, signed in against the dev service, with 0, 10,000
and 50,000 completed uploads in its store. For each history: start until the page is drawn, and
a change (set_autostart through the page's bridge) until the page shows it, with the CPU of all
the program's processes for it; at the batch histories, 100 files of 50 kB queued at once: the
page showing them done after the last upload, the CPU of the whole batch, the slowest answer to
a command from the page while it runs and the peak memory beside the memory at rest. Every figure
is printed beside history 0 of the same run.

    history_bench.py --build=DIR [--program=PATH] [--histories=0,10000,50000] [--batch-at=0,10000]
                     [--changes=10] [--starts=3] [--files=100]

Runs under a display, session bus, keyring and home of its own, like desktop_bench.py, whose
process readers it uses. See bench/README.md.
"""
import argparse
import json
import os
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_bench import (  # noqa: E402
    CLOCK_TICKS, command_name, cpu_ticks, on_private_display, private_desktop, process_tree, pss_kib)

CLIENT = {"client_uuid": "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c", "client_name": "Harbour Street Bakery Ltd",
          "folder_uuid": "683447c1-0cc8-4f11-9d4e-abbd1fcfb980", "folder_name": "2024 Year-end",
          "destination": "folder"}
FILE_SIZE = 50_000


def options():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--program")
    parser.add_argument("--histories", default="0,10000,50000")
    parser.add_argument("--batch-at", default="0,10000")
    parser.add_argument("--changes", type=int, default=10)
    parser.add_argument("--starts", type=int, default=3)
    parser.add_argument("--files", type=int, default=100)
    parser.add_argument("--no-plain-cpu", action="store_true",
                        help="skip the second CPU figure, drawn without WebKit's compositor")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    return parser.parse_args()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Program:
    """The program started by WebKitWebDriver with automation allowed, driven inside its page."""

    def __init__(self, binary):
        self.port = free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, start_new_session=True)
        for _ in range(100):
            try:
                if self.request("GET", "/status")["value"]["ready"]:
                    break
            except OSError:
                pass
            time.sleep(0.1)
        answer = self.request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}})
        self.session = answer["value"]["sessionId"]
        self.name = os.path.basename(binary)
        self.post("/timeouts", {"script": 600_000})

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(request, timeout=900) as response:
            return json.loads(response.read())

    def post(self, path, body):
        return self.request("POST", f"/session/{self.session}{path}", body)

    def execute(self, script, *args):
        return self.post("/execute/sync", {"script": script, "args": list(args)})["value"]

    def execute_async(self, script, *args):
        return self.post("/execute/async", {"script": script, "args": list(args)})["value"]

    def wait_for(self, script, seconds=600):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.execute(script) is True:
                return True
            time.sleep(0.02)
        return False

    def processes(self):
        """The program and its web processes, not the driver."""
        return [p for p in process_tree(self.driver.pid) if p != self.driver.pid]

    def pid(self):
        for p in self.processes():
            try:
                with open(f"/proc/{p}/cmdline", "rb") as f:
                    if os.path.basename(f.read().split(b"\0")[0].decode()) == self.name:
                        return p
            except OSError:
                pass
        return None

    def started_at(self):
        """When the program's process started, in seconds of the Unix epoch (to 1/CLOCK_TICKS s)."""
        with open(f"/proc/{self.pid()}/stat") as f:
            since_boot = int(f.read().rsplit(")", 1)[1].split()[19]) / CLOCK_TICKS
        return since_boot + time.time() - time.clock_gettime(time.CLOCK_BOOTTIME)

    def ticks(self):
        return sum(cpu_ticks(p, False) for p in self.processes())

    def ticks_by_role(self):
        """CPU ticks of the program, of its web process and of the rest (the network process)."""
        roles = {"program": 0, "web": 0, "other": 0}
        for p in self.processes():
            name = command_name(p)
            role = "program" if name == self.name else "web" if name == "WebKitWebProcess" else "other"
            roles[role] += cpu_ticks(p, False)
        return roles

    def settle(self, limit=45):
        """Waits until a second passes with almost no CPU (the web process collects the page's
        start-up garbage for a while after loading)."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            before = self.ticks()
            time.sleep(1)
            if self.ticks() - before <= CLOCK_TICKS // 50:
                return

    def pss_kib(self):
        return sum(pss_kib(p) for p in self.processes())

    def stop(self):
        tree = self.processes()
        try:
            self.request("DELETE", f"/session/{self.session}")
        except OSError:
            pass
        os.killpg(self.driver.pid, signal.SIGTERM)
        try:
            self.driver.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.driver.pid, signal.SIGKILL)
            self.driver.wait()
        deadline = time.monotonic() + 10
        for p in tree:
            while os.path.exists(f"/proc/{p}") and time.monotonic() < deadline:
                time.sleep(0.05)


# The page is drawn when the workspace has mounted and painted its next frame; the moment, in
# milliseconds of the Unix epoch.
WORKSPACE_DRAWN = """const done = arguments[0];
const check = () => document.querySelector('aside [data-test=account]')
  ? requestAnimationFrame(() => requestAnimationFrame(() => done(performance.timeOrigin + performance.now())))
  : setTimeout(check, 5);
check();"""

# One change through the bridge, timed in the page until it shows it: the switch follows only
# the snapshot, as the command is sent past the view's own optimistic state.
CHANGE = """const done = arguments[0];
const toggle = document.getElementById('autostart');
const before = toggle.getAttribute('aria-checked');
const began = performance.now();
const watch = new MutationObserver(() => {
  if (toggle.getAttribute('aria-checked') === before) return;
  watch.disconnect();
  requestAnimationFrame(() => done(performance.now() - began));
});
watch.observe(toggle, { attributes: true });
window.__vensilor.invoke('set_autostart', { enabled: before !== 'true' })
  .catch((error) => { watch.disconnect(); done('failed: ' + error); });"""

# While the batch runs: the time the page shows it done (no activity left after it showed some),
# and the answer time of a command from the page every half second.
BATCH_WATCH = """const state = { seen: false, doneAt: null, answers: [], probing: true, failed: null };
window.__historyBench = state;
const check = () => {
  const busy = !!document.querySelector('[data-test=activity]');
  if (busy) { state.seen = true; state.doneAt = null; }
  else if (state.seen && state.doneAt === null) state.doneAt = performance.timeOrigin + performance.now();
};
new MutationObserver(check).observe(document.body, { subtree: true, childList: true, characterData: true });
const probe = () => {
  if (!state.probing) return;
  const began = performance.now();
  window.__vensilor.invoke('watch_suggestions', {}).then(() => {
    state.answers.push(performance.now() - began);
    setTimeout(probe, 500);
  }, (error) => { state.failed = String(error); });
};
probe();
return true;"""


def seconds(values):
    return ", ".join(f"{v:.3f}" for v in values)


def split(rounds):
    """The medians of the program's share and the web process's share of the CPU per change."""
    return (f"program {statistics.median(r[2] for r in rounds):.3f} s, "
            f"web process {statistics.median(r[3] for r in rounds):.3f} s")


class Bench:
    def __init__(self, args, home):
        self.args = args
        self.home = home
        self.build = os.path.abspath(args.build)
        self.binary = os.path.abspath(args.program or os.path.join(self.build, "vensilor"))
        self.data = os.path.join(home, ".local/share/com.vensilor.desktop")
        self.seeded = 0
        self.program = None
        self.service = None
        self.origin = None

    def start_service(self):
        log = open(os.path.join(self.home, "devservice.log"), "w")
        self.service = subprocess.Popen([os.path.join(self.build, "devservice", "vensilor-devservice"), "--port", "0",
                                         "--out", os.path.join(self.build, "devservice-keys")],
                                        stdout=log, stderr=subprocess.STDOUT)
        for _ in range(300):
            with open(log.name) as f:
                for line in f:
                    if line.startswith("Vensilor dev service on "):
                        self.origin = line.split()[-1]
                        return
            time.sleep(0.05)
        raise SystemExit("the dev service did not start")

    def prepare_desktop(self):
        """A browser that follows the connect page to the program's link, as the journeys use."""
        ca = os.path.join(self.build, "devservice-keys", "ca.pem")
        browser = os.path.join(self.home, "browser")
        with open(browser, "w") as f:
            f.write("#!/bin/sh\n"
                    f"location=$(curl -s --noproxy '*' --cacert '{ca}' -o /dev/null -D - \"$1\" | tr -d '\\r' | "
                    "sed -n 's/^[Ll]ocation: //p')\nexec xdg-open \"$location\"\n")
        os.chmod(browser, 0o700)
        applications = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "bench-browser.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Browser\nExec={browser} %u\n"
                    "MimeType=x-scheme-handler/https;\n")
        with open(os.path.join(applications, "com.vensilor.desktop.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Vensilor\nExec={self.binary} %u\n"
                    "MimeType=x-scheme-handler/vensilor-desktop;\n")
        subprocess.run("xdg-mime default bench-browser.desktop x-scheme-handler/https && "
                       "xdg-mime default com.vensilor.desktop.desktop x-scheme-handler/vensilor-desktop",
                       shell=True, check=True)

    def launch(self):
        """Starts the program; the seconds from its process's start until the workspace is drawn."""
        self.program = Program(self.binary)
        drawn = self.program.execute_async(WORKSPACE_DRAWN) / 1000
        return drawn - self.program.started_at()

    def sign_in(self):
        self.program = Program(self.binary)
        if not self.program.wait_for("return document.readyState === 'complete' && "
                                     "document.getElementById('app').childElementCount > 0", 60):
            raise SystemExit("the page did not mount")
        self.program.execute("window.__vensilor.invoke('sign_in', { origin: arguments[0] }); return true",
                             self.origin)
        if not self.program.wait_for("return !!document.querySelector('aside [data-test=account]')", 60):
            raise SystemExit("not signed in")
        self.program.stop()

    def seed(self, history):
        if history > self.seeded:
            subprocess.run([os.path.join(self.build, "bench", "history_seed"), self.data, str(history - self.seeded)],
                           check=True)
            self.seeded = history

    def starts(self):
        drawn = []
        for _ in range(self.args.starts):
            drawn.append(self.launch())
            self.program.stop()
        return drawn

    def changes(self):
        """(seconds until shown, CPU seconds of all processes) for each change."""
        p = self.program
        p.execute("document.querySelector('aside [data-test=account]').click(); return true")
        if not p.wait_for("return !!document.getElementById('autostart')", 60):
            raise SystemExit("the settings did not open")
        p.settle()
        rounds = []
        for _ in range(self.args.changes):
            before = p.ticks_by_role()
            took = p.execute_async(CHANGE)
            if not isinstance(took, (int, float)):
                raise SystemExit(f"the change did not show: {took}")
            # What the change sets off after the page shows it counts too.
            time.sleep(0.5)
            after = p.ticks_by_role()
            used = {role: (after[role] - before[role]) / CLOCK_TICKS for role in after}
            rounds.append((took / 1000, sum(used.values()), used["program"], used["web"]))
        p.execute("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return true")
        return rounds

    def plain_cpu(self):
        """The CPU per change once more, with WebKit drawing without its compositor: under Xvfb the
        compositor draws through Mesa's software GL, which costs the web process about a quarter of
        a second of CPU per change at any history, where a desktop's GPU would draw."""
        self.program.stop()
        os.environ["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        try:
            self.launch()
        finally:
            del os.environ["WEBKIT_DISABLE_COMPOSITING_MODE"]
        return self.changes()

    def completed_in(self, folder):
        db = sqlite3.connect(f"file:{self.data}/queue.sqlite?mode=ro", uri=True, timeout=5)
        try:
            return db.execute("SELECT count(*) FROM queue WHERE json_extract(payload, '$.source') LIKE ? AND "
                              "json_extract(payload, '$.state') = 'completed'", (folder + "/%",)).fetchone()[0]
        except sqlite3.Error:
            return 0
        finally:
            db.close()

    def batch(self, history):
        folder = os.path.join(self.home, "Documents", f"batch-{history}")
        os.makedirs(folder)
        paths = []
        for i in range(self.args.files):
            path = os.path.join(folder, f"Invoice {history}-{i}.pdf")
            with open(path, "wb") as f:
                f.write(b"%PDF-1.4\n" + os.urandom(FILE_SIZE - 9))
            paths.append(path)
        p = self.program
        p.settle()
        rest = statistics.median(p.pss_kib() for _ in range(3))
        peak, sampling = [rest], threading.Event()

        def sample():
            while not sampling.wait(0.2):
                peak.append(p.pss_kib())

        sampler = threading.Thread(target=sample)
        sampler.start()
        before, began = p.ticks(), time.time()
        p.execute(BATCH_WATCH)
        # Queued as a drop queues them; the worker takes them in its next pass.
        subprocess.run([os.path.join(self.build, "bench", "history_seed"), self.data, "--queue", json.dumps(CLIENT)]
                       + paths, check=True)
        last_upload = None
        deadline = time.monotonic() + 1200
        while time.monotonic() < deadline:
            if last_upload is None and self.completed_in(folder) == len(paths):
                last_upload = time.time()
            if last_upload is not None:
                state = p.execute("const s = window.__historyBench; return [s.doneAt, s.failed]")
                if state[1]:
                    raise SystemExit(f"a command failed during the batch: {state[1]}")
                if state[0] is not None:
                    break
            time.sleep(0.05)
        else:
            raise SystemExit("the batch did not end")
        used = (p.ticks() - before) / CLOCK_TICKS
        sampling.set()
        sampler.join()
        answers = p.execute("window.__historyBench.probing = false; return window.__historyBench.answers")
        done_at = state[0] / 1000
        return {"after_last": max(0.0, done_at - last_upload), "uploads": last_upload - began, "cpu": used,
                "slowest": max(answers) / 1000 if answers else float("nan"), "answers": len(answers),
                "rest": rest / 1024, "peak": max(peak) / 1024}

    def run(self):
        self.start_service()
        self.prepare_desktop()
        self.sign_in()
        histories = [int(h) for h in self.args.histories.split(",")]
        batches = {int(h) for h in self.args.batch_at.split(",") if h}
        for history in histories:
            self.seed(history)
            drawn = self.starts()
            print(f"history {history}: start to page drawn median {statistics.median(drawn):.3f} s "
                  f"(each {seconds(drawn)})", flush=True)
            self.launch()
            rounds = self.changes()
            shown = [r[0] for r in rounds]
            cpu = [r[1] for r in rounds]
            print(f"history {history}: change until shown median {statistics.median(shown):.3f} s, CPU per "
                  f"change median {statistics.median(cpu):.3f} s, {split(rounds)} (shown {seconds(shown)}; "
                  f"CPU {seconds(cpu)})", flush=True)
            if history in batches:
                b = self.batch(history)
                print(f"history {history}: batch of {self.args.files} files shown done {b['after_last']:.3f} s "
                      f"after the last upload ({b['uploads']:.1f} s to upload), CPU {b['cpu']:.1f} s, slowest "
                      f"command {b['slowest']:.3f} s of {b['answers']}, memory peak {b['peak']:.0f} MiB at rest "
                      f"{b['rest']:.0f} MiB", flush=True)
            if not self.args.no_plain_cpu:
                plain = self.plain_cpu()
                cpu = [r[1] for r in plain]
                print(f"history {history}: drawn without the compositor, CPU per change median "
                      f"{statistics.median(cpu):.3f} s, {split(plain)} (CPU {seconds(cpu)})", flush=True)
            self.program.stop()
            self.program = None

    def close(self):
        if self.program:
            self.program.stop()
        if self.service:
            self.service.terminate()
            self.service.wait()


def inside(args):
    with private_desktop("vensilor-history-bench-") as home:
        os.environ["no_proxy"] = os.environ["NO_PROXY"] = "localhost,.localhost,127.0.0.1"
        os.makedirs(f"{home}/Documents")
        with open(f"{home}/.config/user-dirs.dirs", "w") as f:
            f.write('XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
        bench = Bench(args, home)
        try:
            bench.run()
        finally:
            bench.close()


def main():
    args = options()
    if args.inside:
        inside(args)
        return
    sys.exit(on_private_display(__file__, sys.argv[1:], ["WebKitWebDriver", "xdg-mime", "curl"]))


if __name__ == "__main__":
    main()
