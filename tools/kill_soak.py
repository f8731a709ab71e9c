#!/usr/bin/env python3
"""Kill soak: starts the headless game on one data directory, lets the bot play, kills it with
SIGKILL at a random moment, and again, N times. Every start first checks what the kill left: the
saved record reads whole, the game comes up to the main scene and restores its board without
dropping a ball, the settings store counted every earlier start ("First"), no temporary file of an
interrupted write survives the start, and nothing was moved aside as unreadable. Prints the count.

  python3 tools/kill_soak.py [--kills 1000] [--binary build/rel/quillfern] [--seed 1]

Exit status 0 when every start passed, 1 at the first one that did not (with what it found).
"""
import argparse
import json
import os
import random
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
BAD_LOG = ("does not hold a player record", "moved to Config.txt.bad", "left out", "skipped", "cannot read")


class Game:
    def __init__(self, binary, data, seed):
        env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy")
        self.p = subprocess.Popen(
            [binary, "--headless", "--drive", "--data-dir", data, "--seed", str(seed),
             "--settings", os.path.join(ROOT, "config", "quillfern.conf")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.buf = b""

    def send(self, cmd):
        self.p.stdin.write((json.dumps(cmd) + "\n").encode())
        self.p.stdin.flush()

    def ask(self, cmd, timeout=60):
        self.send(cmd)
        deadline = time.time() + timeout
        while b"\n" not in self.buf:
            left = deadline - time.time()
            if left <= 0 or not select.select([self.p.stdout], [], [], left)[0]:
                raise RuntimeError("no answer to %s" % cmd)
            chunk = os.read(self.p.stdout.fileno(), 65536)
            if not chunk:
                raise RuntimeError("the game ended before answering %s" % cmd)
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def kill(self):
        self.p.send_signal(signal.SIGKILL)
        self.p.wait()


def check_left(data):
    path = os.path.join(data, "Config.txt")
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        first = f.read().split(b"\n", 1)[0]
    rec = json.loads(first)
    if not isinstance(rec, dict) or "level" not in rec or "listSphereInfo" not in rec:
        raise RuntimeError("incomplete record: %r" % first[:200])
    return rec


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kills", type=int, default=1000)
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "rel", "quillfern"))
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--max-play", type=float, default=1.5, help="longest play before the kill, in seconds")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="qf-kill-soak-")
    data = os.path.join(work, "data")
    started = time.time()
    # A failed soak keeps its data directory for a look.
    for n in range(args.kills):
        game = None
        try:
            check_left(data)
            game = Game(args.binary, data, n + 1)
            for _ in range(200):
                b = game.ask({"cmd": "board"})
                if b.get("ok") and b.get("waiting") is not None:
                    break
                game.ask({"cmd": "frames", "n": 10})
            else:
                raise RuntimeError("the main scene did not come up")
            first = game.ask({"cmd": "prefs"})["prefs"].get("First", {}).get("value")
            if first != n + 1:
                raise RuntimeError("the store counted %r starts, not %d" % (first, n + 1))
            for line in game.ask({"cmd": "log", "since": 0, "max": 100000})["lines"]:
                if any(bad in line["text"] for bad in BAD_LOG):
                    raise RuntimeError("start %d logged: %s" % (n + 1, line["text"]))
            stale = [f for f in os.listdir(data) if ".tmp-" in f]
            if stale:
                raise RuntimeError("temporary files survived the start: %s" % stale)
            # Play; now and then go to the background (which saves the board) and come back.
            game.send({"cmd": "autoplay", "seconds": 100000})
            game.send({"cmd": "wait", "seconds": round(rng.uniform(0.2, 8), 2)})
            game.send({"cmd": "pause", "flag": True})
            game.send({"cmd": "pause", "flag": False})
            game.send({"cmd": "wait", "seconds": 100000})
            time.sleep(rng.uniform(0.05, args.max_play))
            game.kill()
        except Exception as e:  # noqa: BLE001 - any failure ends the soak with its reason
            if game:
                game.kill()
            print("kill soak: FAILED after %d kills: %s (data kept in %s)" % (n, e, data))
            return 1
        if (n + 1) % 50 == 0:
            print("kill soak: %d kills, %.0f s" % (n + 1, time.time() - started), flush=True)
    print("kill soak: %d kills, every start found a complete record and store (%.0f s)"
          % (args.kills, time.time() - started))
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
