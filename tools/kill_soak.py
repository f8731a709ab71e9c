#!/usr/bin/env python3
"""Kill soak: starts the headless game on one data directory, lets the bot play, kills it with
SIGKILL at a random moment, and again, N times. Every start first checks what the kill left: the
saved record reads whole, the game comes up to the main scene and restores its board without
dropping a ball, the settings store counted every earlier start ("First"), no temporary file the
kill left survives the start, and nothing was moved aside as unreadable. Prints the count.

  python3 tools/kill_soak.py [--kills 1000] [--binary build/play/quillfern] [--seed 1]
                             [--server build/play/quillfern-server]

Without --binary it plays build/play/quillfern, the optimised build of scripts/play.sh, and makes
that build first (scripts/play.sh --build-only) when it is missing.

With --server the reference server runs beside it (non-organic install, short videos, the ad
stand-in confirming rewards to the server), and every start also checks three numbers once the
game has settled with the server: the game's balance equals the server's ledger, and the ledger
plus what was cashed out equals what the table pays for the packets the server credited.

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
    def __init__(self, binary, data, seed, settings=None, log=None):
        """`log`: a file for the game's log (its standard error), replaced at each start."""
        env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy")
        err = open(log, "wb") if log else subprocess.DEVNULL
        self.p = subprocess.Popen(
            [binary, "--headless", "--drive", "--data-dir", data, "--seed", str(seed),
             "--settings", settings or os.path.join(ROOT, "config", "quillfern.conf")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err, env=env)
        if log:
            err.close()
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


def write_settings(work, over):
    """The repository's settings with the keys of `over` replaced, as work/settings.conf."""
    out = []
    with open(os.path.join(ROOT, "config", "quillfern.conf")) as f:
        for line in f:
            key = line.split("=", 1)[0].strip()
            out.append("%s = %s\n" % (key, over[key]) if key in over and "=" in line else line)
    path = os.path.join(work, "settings.conf")
    with open(path, "w") as f:
        f.writelines(out)
    return path


class Server:
    """quillfern-server on a free loopback port, its database in `work`."""

    def __init__(self, binary, work, extra=()):
        self.db = os.path.join(work, "server.db")
        port_file = os.path.join(work, "port")
        self.log = open(os.path.join(work, "server.log"), "wb")
        self.p = subprocess.Popen([binary, "--port", "0", "--db", self.db, "--port-file", port_file, *extra],
                                  stderr=self.log)
        for _ in range(200):
            if os.path.exists(port_file):
                break
            time.sleep(0.05)
        with open(port_file) as f:
            self.base = "http://127.0.0.1:%d" % int(f.read())
        with open(os.path.join(ROOT, "assets", "Resources", "File", "number1.json")) as f:
            self.rows = [round(r["reward"] * 100) for r in json.load(f)]

    def settings(self, work):
        over = {"server_base_url": self.base, "day_clock_sites": "%s/, %s/" % (self.base, self.base),
                "adplatform_endpoint": self.base + "/adplatform", "request_timeout_seconds": "3",
                "ad_reward_callback_url": self.base + "/lw/ad/reward", "attribution_status": "Non-organic",
                "attribution_delay_seconds": "0", "ad_load_delay_seconds": "0.2", "ad_video_seconds": "1"}
        return write_settings(work, over)

    def numbers(self):
        import sqlite3
        con = sqlite3.connect(self.db, timeout=5)
        try:
            row = con.execute("SELECT id, money_cents, paid_coin FROM users").fetchone()
            paid = con.execute("SELECT COALESCE(SUM(amount_cents), 0) FROM cashouts").fetchone()[0]
        finally:
            con.close()
        return row, paid

    def stop(self):
        self.p.terminate()
        self.p.wait()
        self.log.close()


def settled_numbers(game, server):
    """The game's balance, the ledger and the payouts once they have had time to agree (group 1)."""
    last = None
    for _ in range(60):
        prefs = game.ask({"cmd": "prefs"})["prefs"]
        row, paid = server.numbers()
        money = round(prefs.get("key_current_money", {}).get("value", 0) * 100)
        if row and "HttpBack" in prefs and "key_withdraw_pending" not in prefs:
            earned = sum(server.rows[:row[2]]) + max(0, row[2] - len(server.rows))
            last = (money, row[1], paid, earned)
            if money == row[1] and row[1] + paid == earned:
                return last
        game.ask({"cmd": "wait", "seconds": 0.25})
        time.sleep(0.1)
    raise RuntimeError("game, ledger and payouts disagree (game, ledger, paid, earned in cents): %r" % (last,))


def default_binary():
    """build/play/quillfern (or under $QF_PLAY_BUILD, as play.sh), made by scripts/play.sh --build-only
    when it is missing."""
    binary = os.path.join(ROOT, os.environ.get("QF_PLAY_BUILD", os.path.join("build", "play")), "quillfern")
    if not os.access(binary, os.X_OK):
        print("kill_soak: building %s first (scripts/play.sh --build-only; a first build takes minutes)"
              % os.path.relpath(binary, ROOT), file=sys.stderr, flush=True)
        if subprocess.run([os.path.join(ROOT, "scripts", "play.sh"), "--build-only"], stdout=sys.stderr).returncode:
            sys.exit("kill_soak: the build failed; see above")
    return binary


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kills", type=int, default=1000)
    ap.add_argument("--binary", help="the game (default: build/play/quillfern, built when missing)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--max-play", type=float, default=1.5, help="longest play before the kill, in seconds")
    ap.add_argument("--server", help="quillfern-server binary: run it and check the ledger after every start")
    args = ap.parse_args()
    if not args.binary:
        args.binary = default_binary()
    elif not os.access(args.binary, os.X_OK):
        sys.exit("kill_soak: %s is not a program that can be run" % args.binary)
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="qf-kill-soak-")
    data = os.path.join(work, "data")
    server = Server(args.server, work) if args.server else None
    settings = server.settings(work) if server else None
    packets = 0
    started = time.time()
    # A failed soak keeps its data directory for a look.
    for n in range(args.kills):
        game = None
        try:
            check_left(data)
            # The temporary files the kill left (a start makes new ones, spares for the next writes).
            left = set(f for f in os.listdir(data) if ".tmp-" in f or ".old-" in f) if os.path.isdir(data) else set()
            game = Game(args.binary, data, n + 1, settings, os.path.join(work, "game.log"))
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
            stale = sorted(left & set(os.listdir(data)))
            if stale:
                raise RuntimeError("temporary files survived the start: %s" % stale)
            if server:
                money, ledger, paid, earned = settled_numbers(game, server)
                packets = server.numbers()[0][2]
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
            print("kill soak: FAILED after %d kills: %s (data kept in %s, the last start's log in %s)"
                  % (n, e, data, os.path.join(work, "game.log")))
            if server:
                server.stop()
            return 1
        if (n + 1) % 50 == 0:
            print("kill soak: %d kills, %.0f s" % (n + 1, time.time() - started), flush=True)
    print("kill soak: %d kills, every start found a complete record and store (%.0f s)"
          % (args.kills, time.time() - started))
    if server:
        print("kill soak: the game's balance was the ledger after every start; %d packets credited" % packets)
        server.stop()
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
