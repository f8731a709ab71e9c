#!/usr/bin/env python3
"""The desktop build's figures measured as the browser tests measure the page's: the time from the
start to the first drawn frame and to the main scene with its waiting ball (a first launch: a fresh
data directory), and the frame rate with 40 balls on the board, in a 450 x 800 window against the
reference server. The window needs a display: run it under xvfb-run where there is none.

  xvfb-run -a -s "-screen 0 1280x1024x24" bench/window_figures.py build/play [--runs N] [--json FILE]

BUILD is a Release build folder holding quillfern and quillfern-server."""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Game:
    """The game in a window, driven through its standard input."""

    def __init__(self, binary, data_dir, settings, size):
        self.t0 = time.monotonic()
        self.proc = subprocess.Popen(
            [binary, "--drive", "--window", size, "--data-dir", data_dir, "--settings", settings,
             "--seed", "1", "--log-level", "error"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)

    def cmd(self, **c):
        self.proc.stdin.write(json.dumps(c) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise SystemExit(f"window_figures: the game ended (status {self.proc.wait()})")
        return json.loads(line)

    def until(self, what, check, seconds=30, every=0.005):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            got = check()
            if got:
                return got
            time.sleep(every)
        raise SystemExit(f"window_figures: timed out waiting for {what}")

    def close(self):
        try:
            self.cmd(cmd="quit")
        except (SystemExit, BrokenPipeError):
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def start_server(binary, folder):
    port_file = os.path.join(folder, "port")
    server = subprocess.Popen([binary, "--port", "0", "--db", os.path.join(folder, "server.db"),
                               "--port-file", port_file], stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(port_file) and open(port_file).read().strip():
            break
        time.sleep(0.05)
    else:
        server.kill()
        raise SystemExit("window_figures: the reference server did not start")
    base = "http://127.0.0.1:" + open(port_file).read().strip()
    # The settings the play command writes: the server, the day clock and the ad platform on it.
    text = open(os.path.join(ROOT, "config", "quillfern.conf")).read()
    for key, value in (("server_base_url", base), ("day_clock_sites", f"{base}/, {base}/"),
                       ("adplatform_endpoint", base + "/adplatform"),
                       ("ad_reward_callback_url", base + "/lw/ad/reward")):
        text = re.sub(rf"(?m)^{key} *=.*$", f"{key} = {value}", text)
    settings = os.path.join(folder, "settings.conf")
    with open(settings, "w") as f:
        f.write(text)
    return server, settings


def one_run(binary, settings, folder, size):
    data = tempfile.mkdtemp(dir=folder)
    game = Game(binary, data, settings, size)
    try:
        game.until("the first drawn frame", lambda: game.cmd(cmd="stats").get("frames_drawn", 0) >= 1)
        first_ms = (time.monotonic() - game.t0) * 1000
        game.until("the main scene with a waiting ball", lambda: game.cmd(cmd="board").get("waiting"))
        main_ms = (time.monotonic() - game.t0) * 1000
        # The browser test's 40 balls: twenty numbers, equal ones two rows and more apart.
        for i in range(40):
            a = game.cmd(cmd="spawn", num=2 ** (1 + i % 20), pos=[-400 + (i % 8) * 115, -450 + (i // 8) * 130])
            if not a.get("ok"):
                raise SystemExit("window_figures: spawn: " + json.dumps(a))
        game.cmd(cmd="wait", seconds=3)
        s0, t0 = game.cmd(cmd="stats"), time.monotonic()
        game.cmd(cmd="wait", seconds=5)
        s1, t1 = game.cmd(cmd="stats"), time.monotonic()
        balls = len(game.cmd(cmd="board")["balls"])
        return {
            "first_frame_ms": round(first_ms), "main_scene_ms": round(main_ms),
            "fps_40_balls": round((s1["frames_drawn"] - s0["frames_drawn"]) / (t1 - t0), 1),
            "balls_on_board": balls,
            # The game's own work a frame (update, physics, drawing and the present), the pacing
            # sleep left out: the median of the last 600 frames.
            "game_ms_per_frame": round(s1["frame"]["p50_ms"], 2),
            "renderer": s1.get("renderer"),
        }
    finally:
        game.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--size", default="450x800")
    ap.add_argument("--json")
    o = ap.parse_args()
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        raise SystemExit("window_figures: no display (run it under xvfb-run -a)")
    binary, server_bin = os.path.join(o.build, "quillfern"), os.path.join(o.build, "quillfern-server")
    for b in (binary, server_bin):
        if not os.access(b, os.X_OK):
            raise SystemExit(f"window_figures: no program {b}")
    folder = tempfile.mkdtemp(prefix="qf-window-figures.")
    server = None
    try:
        server, settings = start_server(server_bin, folder)
        runs = []
        for i in range(o.runs):
            r = one_run(binary, settings, folder, o.size)
            print(f"run {i + 1}: " + json.dumps(r), flush=True)
            runs.append(r)
        med = {k: statistics.median(r[k] for r in runs)
               for k in ("first_frame_ms", "main_scene_ms", "fps_40_balls", "game_ms_per_frame")}
        med.update(runs=o.runs, min_first_frame_ms=min(r["first_frame_ms"] for r in runs),
                   max_first_frame_ms=max(r["first_frame_ms"] for r in runs), renderer=runs[0]["renderer"])
        print("median: " + json.dumps(med))
        if o.json:
            with open(o.json, "w") as f:
                json.dump({"runs": runs, "median": med}, f, indent=2)
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
