#!/usr/bin/env python3
"""The honest bot against the reference server: a non-organic install plays for MINUTES of game time
(the headless virtual clock at 60 frames a second; videos and ad loads at the repository's lengths,
the ad stand-in confirming each reward to the server), then the game's balance is checked against
the server's ledger, and every cash-out the bot sent against the server's answers.

  python3 tools/ledger_bot.py [--minutes 30] [--binary build/play/quillfern]
                              [--server BESIDE-THE-GAME/quillfern-server] [--seed 1] [--no-task-days]

--no-task-days serves the configuration with no task days required for a cash-out (the server counts
days by its own UTC calendar, which a run of a few hours cannot fill); the money is earned as ever.

Prints a line a game minute (balance, ledger, packets, the bot's cash-out tries) and a summary.
Exit status 0 when the game's balance is the ledger to the cent, the ledger plus the payouts is what
the table pays for the credited packets, and every cash-out request sent was accepted.
"""
import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kill_soak import ROOT, Game, Server, default_binary, write_settings  # noqa: E402


def settings(server, work):
    over = {"server_base_url": server.base, "day_clock_sites": "%s/, %s/" % (server.base, server.base),
            "adplatform_endpoint": server.base + "/adplatform", "request_timeout_seconds": "3",
            "ad_reward_callback_url": server.base + "/lw/ad/reward", "attribution_status": "Non-organic"}
    return write_settings(work, over)


def numbers(game, server):
    """The game's balance, the ledger, the payouts, what was earned (in cents), the packets credited
    and whether a cash-out waits. Past the table's end the count stands and each packet pays a cent
    for one confirmed video; within it only the first packet is free, so the cents past the end are
    the videos used beyond one for each packet of the table but the first."""
    import sqlite3
    prefs = game.ask({"cmd": "prefs"})["prefs"]
    row, paid = server.numbers()
    con = sqlite3.connect(server.db, timeout=5)
    used = con.execute("SELECT COUNT(*) FROM rewards WHERE used = 1").fetchone()[0]
    con.close()
    money = round(prefs.get("key_current_money", {}).get("value", 0) * 100)
    packets = row[2] if row else 0
    in_table = min(packets, len(server.rows))
    earned = sum(server.rows[:in_table]) + max(0, used - max(in_table - 1, 0))
    return money, (row[1] if row else 0), paid, earned, packets, "key_withdraw_pending" in prefs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=30)
    ap.add_argument("--binary", help="the game (default: build/play/quillfern, built when missing)")
    ap.add_argument("--server", help="the server (default: quillfern-server beside the game)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--no-task-days", action="store_true", help="a configuration without task days")
    args = ap.parse_args()
    args.binary = args.binary or default_binary()
    args.server = args.server or os.path.join(os.path.dirname(args.binary), "quillfern-server")
    for program in (args.binary, args.server):
        if not os.access(program, os.X_OK):
            sys.exit("ledger_bot: %s is not a program that can be run" % program)
    work = tempfile.mkdtemp(prefix="qf-ledger-bot-")
    extra = []
    if args.no_task_days:
        import json
        with open(os.path.join(ROOT, "server", "data", "config.json")) as f:
            cfg = json.load(f)
        cfg["tixian_everyday_time_100"] = cfg["tixian_everyday_time_200"] = 0
        with open(os.path.join(work, "config.json"), "w") as f:
            json.dump(cfg, f)
        extra = ["--config", os.path.join(work, "config.json")]
    server = Server(args.server, work, extra)
    game = Game(args.binary, os.path.join(work, "data"), args.seed, settings(server, work))
    started = time.time()
    try:
        for _ in range(200):
            b = game.ask({"cmd": "board"})
            if b.get("ok") and b.get("waiting") is not None:
                break
            game.ask({"cmd": "frames", "n": 10})
        seconds = args.minutes * 60
        game.ask({"cmd": "autoplay", "seconds": seconds})
        played, minute = 0.0, 0
        while played < seconds:
            game.ask({"cmd": "wait", "seconds": 1})
            played += 1
            time.sleep(0.01)  # the network's answers come in real time
            if played >= (minute + 1) * 60:
                minute += 1
                bot = game.ask({"cmd": "autoplay"})["autoplay"]
                money, ledger, paid, earned, packets, _ = numbers(game, server)
                dialogs = bot["rewardDialogs"]
                print("minute %d: balance %.2f, ledger %.2f, paid %.2f, %d packets; cash-out presses %d, requests %d"
                      % (minute, money / 100, ledger / 100, paid / 100, packets, dialogs.get("withdraw_tried", 0),
                         dialogs.get("withdraw_requests", 0)), flush=True)
        bot = game.ask({"cmd": "autoplay", "stop": True})["autoplay"]
        # The last answers and confirmations land; the game asks the ledger again while behind.
        last = None
        for _ in range(120):
            last = numbers(game, server)
            money, ledger, paid, earned, packets, pending = last
            if money == ledger and ledger + paid == earned and not pending:
                break
            game.ask({"cmd": "wait", "seconds": 0.25})
            time.sleep(0.1)
        money, ledger, paid, earned, packets, pending = last
        import sqlite3
        con = sqlite3.connect(server.db, timeout=5)
        payouts = con.execute("SELECT COUNT(*) FROM cashouts").fetchone()[0]
        anomalies = con.execute("SELECT COALESCE(SUM(anomalies), 0) FROM users").fetchone()[0]
        con.close()
        dialogs = bot["rewardDialogs"]
        requests = dialogs.get("withdraw_requests", 0)
        log = open(os.path.join(work, "server.log"), errors="replace").read()
        refused = log.count("reward callback refused")
        print("ledger bot: %.0f game minutes in %.0f s: %d drops, %d merges, %d videos, %d packets credited"
              % (args.minutes, time.time() - started, bot["drops"], bot["merges"], bot["adsWatched"], packets))
        print("ledger bot: game %.2f, ledger %.2f, paid %.2f in %d, earned %.2f; anomalies %d, refused callbacks %d"
              % (money / 100, ledger / 100, paid / 100, payouts, earned / 100, anomalies, refused))
        print("ledger bot: cash-out presses %d, requests sent %d, accepted %d; red packets seen %d, opened %d, given up %d"
              % (dialogs.get("withdraw_tried", 0), requests, payouts, dialogs.get("red_bag_seen", 0),
                 dialogs.get("red_bag_paid", 0), dialogs.get("red_bag_given_up", 0)))
        ok = money == ledger and ledger + paid == earned and not pending and requests == payouts and anomalies == 0
        print("ledger bot: %s (data in %s)" % ("AGREED" if ok else "DISAGREED", work))
        return 0 if ok else 1
    finally:
        game.kill()
        server.stop()


if __name__ == "__main__":
    sys.exit(main())
