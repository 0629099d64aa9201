#!/usr/bin/env python3
"""The program on the desktop: start to window mapped and page drawn, and memory, against
reference_window (a minimal GTK 3 + WebKitGTK 4.1 program showing one static page) in the same
run; CPU of the program hidden in the tray over a minute.

    desktop_bench.py --build=DIR [--rounds=5] [--idle-seconds=60] [--only=start,memory,idle]

Runs everything under a display, session bus, keyring and home of its own (Xvfb,
dbus-run-session, gnome-keyring), so nothing of the user's desktop or data takes part. See
bench/README.md for how each figure is taken.
"""
import argparse
import contextlib
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
# The web process goes on collecting the page script's start-up garbage for about 20 s after
# the page has loaded; the idle figure is of the program at rest, after that.
SETTLE_SECONDS = 30


def options():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--only", default="start,memory,idle")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    return parser.parse_args()


def children_of():
    """Maps each pid to its children, from /proc."""
    tree = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        tree.setdefault(int(fields[1]), []).append(int(name))
    return tree


def process_tree(pid):
    tree, found, todo = children_of(), [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(tree.get(p, []))
    return found


def command_name(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0].decode(errors="replace"))
    except OSError:
        return "?"


def cpu_ticks(pid, with_reaped):
    """utime + stime, and with_reaped the children it has waited for."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0
    # Fields after the name start at the third of proc(5): utime is the 14th, cutime the 16th.
    ticks = int(fields[11]) + int(fields[12])
    if with_reaped:
        ticks += int(fields[13]) + int(fields[14])
    return ticks


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def memory_of(pid):
    """PSS in KiB of the program, its web processes and its network process."""
    parts = {"program": 0, "web": 0, "network": 0}
    for p in process_tree(pid):
        name = command_name(p)
        kind = "web" if name == "WebKitWebProcess" else "network" if name == "WebKitNetworkProcess" else "program"
        parts[kind] += pss_kib(p)
    return parts


def stop(process):
    tree = process_tree(process.pid)
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    # The web processes end when their program does; make sure before the next round.
    deadline = time.monotonic() + 10
    for p in tree[1:]:
        while os.path.exists(f"/proc/{p}") and time.monotonic() < deadline:
            time.sleep(0.05)
        if os.path.exists(f"/proc/{p}"):
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass


def start_once(command, watch):
    """Starts the command and gives (mapped, drawn) in seconds after the start, and the memory
    once the picture has settled."""
    watcher = subprocess.Popen([watch], stdout=subprocess.PIPE, text=True)
    if watcher.stdout.readline().strip() != "ready":
        raise SystemExit("frame_watch did not start")
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = drawn = None
    for line in watcher.stdout:
        word, _, value = line.strip().partition(" ")
        if word == "mapped":
            mapped = float(value) - started
        elif word == "drawn":
            drawn = float(value) - started
    watcher.wait()
    memory = memory_of(process.pid) if process.poll() is None else None
    stop(process)
    if mapped is None or drawn is None or memory is None:
        raise SystemExit(f"{command[0]}: the window did not show a page (mapped {mapped}, drawn {drawn}, "
                         f"running {memory is not None})")
    return mapped, drawn, memory


def window_shown(title):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return bool(found.stdout.strip())


def idle_cpu(command, title, seconds):
    """Share of one core that the program and its web processes use over `seconds`, once it has
    settled (SETTLE_SECONDS after its start)."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(SETTLE_SECONDS)
    if process.poll() is not None:
        raise SystemExit(f"{' '.join(command)} ended by itself")
    shown = window_shown(title)

    def ticks():
        return {p: cpu_ticks(p, p == process.pid) for p in process_tree(process.pid)}

    before, began = ticks(), time.monotonic()
    time.sleep(seconds)
    after, ended = ticks(), time.monotonic()
    names = {p: command_name(p) for p in after}
    stop(process)
    by_process = {}
    for p, t in after.items():
        by_process[names[p]] = by_process.get(names[p], 0) + t - before.get(p, 0)
    used = sum(by_process.values())
    share = 100.0 * used / CLOCK_TICKS / (ended - began)
    return share, used, ended - began, shown, by_process


@contextlib.contextmanager
def private_desktop(prefix):
    """A throwaway home with the XDG folders in it and an unlocked keyring on the session bus,
    for the length of the block; gives the home's path."""
    home = tempfile.mkdtemp(prefix=prefix)
    keyring = None
    try:
        keyring = start_keyring(home)
        yield home
    finally:
        if keyring:
            keyring.terminate()
            keyring.wait()
        shutil.rmtree(home, ignore_errors=True)


def start_keyring(home):
    """Points the XDG folders at `home` and starts an unlocked keyring; gives its process."""
    env = os.environ
    env["HOME"] = home
    env["XDG_DATA_HOME"] = f"{home}/.local/share"
    env["XDG_CONFIG_HOME"] = f"{home}/.config"
    env["XDG_CACHE_HOME"] = f"{home}/.cache"
    env["XDG_RUNTIME_DIR"] = f"{home}/runtime"
    env["NO_AT_BRIDGE"] = "1"
    for folder in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
        os.makedirs(env[folder])
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    # A new line on standard input creates and unlocks the login keyring.
    keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    keyring.stdin.write(b"\n")
    keyring.stdin.close()
    for _ in range(100):
        owner = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                "org.freedesktop.secrets"], stdout=subprocess.PIPE, text=True)
        if "true" in owner.stdout:
            break
        time.sleep(0.1)
    return keyring


def inside(args):
    build = os.path.abspath(args.build)
    program = os.path.join(build, "vensilor")
    reference = os.path.join(build, "bench", "reference_window")
    watch = os.path.join(build, "bench", "frame_watch")
    only = set(args.only.split(","))
    with private_desktop("vensilor-desktop-bench-"):
        if only & {"start", "memory"}:
            sides = {"vensilor": [program], "reference": [reference]}
            results = {name: [] for name in sides}
            # One round of each first, unmeasured: the program makes its store, both fill caches.
            for command in sides.values():
                start_once(command, watch)
            for round_number in range(args.rounds):
                order = list(sides) if round_number % 2 == 0 else list(reversed(sides))
                for name in order:
                    results[name].append(start_once(sides[name], watch))
            median = {name: (statistics.median(r[0] for r in rows), statistics.median(r[1] for r in rows))
                      for name, rows in results.items()}
            print(f"start median of {args.rounds}: vensilor mapped {median['vensilor'][0]:.3f} s drawn "
                  f"{median['vensilor'][1]:.3f} s, reference mapped {median['reference'][0]:.3f} s drawn "
                  f"{median['reference'][1]:.3f} s")
            for name, rows in results.items():
                print(f"  {name} drawn, each round: " + " ".join(f"{r[1]:.3f}" for r in rows))
            pss = {}
            for name, rows in results.items():
                parts = {kind: statistics.median(r[2][kind] for r in rows) / 1024 for kind in rows[0][2]}
                pss[name] = parts
            v, r = pss["vensilor"], pss["reference"]
            print(f"memory median PSS: vensilor {sum(v.values()):.1f} MiB (program {v['program']:.1f}, web "
                  f"{v['web']:.1f}, network {v['network']:.1f}), reference {sum(r.values()):.1f} MiB (program "
                  f"{r['program']:.1f}, web {r['web']:.1f}, network {r['network']:.1f})")
        if "idle" in only:
            # The reference cannot hide; its figure is that of a window left open with a static page.
            for name, command, title in (("vensilor --background", [program, "--background"], "Vensilor"),
                                         ("reference shown", [reference], "Reference")):
                share, used, seconds, shown, by_process = idle_cpu(command, title, args.idle_seconds)
                print(f"idle CPU, {name}: {share:.3f}% of one core ({used} ticks of 1/{CLOCK_TICKS} s in "
                      f"{seconds:.1f} s, window {'shown' if shown else 'hidden'})")
                print("  ticks by process: " + ", ".join(f"{n} {t}" for n, t in sorted(by_process.items())))


def main():
    args = options()
    if args.inside:
        inside(args)
        return
    sys.exit(on_private_display(__file__, [f"--build={args.build}", f"--rounds={args.rounds}",
                                           f"--idle-seconds={args.idle_seconds}", f"--only={args.only}"],
                                ["xdotool"]))


def on_private_display(script, arguments, tools):
    """Runs the script again with --inside under a display and session bus of its own, shows its
    output and gives its exit status."""
    name = os.path.splitext(os.path.basename(script))[0]
    for tool in ["xvfb-run", "dbus-run-session", "gnome-keyring-daemon"] + tools:
        if not shutil.which(tool):
            raise SystemExit(f"{name} needs {tool} (scripts/bootstrap installs it)")
    command = ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24 -nolisten tcp", "dbus-run-session", "--",
               sys.executable, os.path.abspath(script), "--inside"] + arguments
    # The private bus and its daemons report each activation; only other lines are worth showing.
    run = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in run.stdout:
        if not line.startswith(("dbus-daemon[", "SpiRegistry daemon")):
            sys.stdout.write(line)
            sys.stdout.flush()
    return run.wait()


if __name__ == "__main__":
    main()
