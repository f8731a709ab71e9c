#!/usr/bin/env python3
"""Writes the built-in reward tables assets/Resources/File/number1.json (group 1) and number2.json
(group 2, paid times 10 by the game).

Both lead a new player from 0 toward the first cash-out amount (100 in table units): a generous first
red packet, a handful of good ones, then each packet pays a fixed share of what is still missing, so
the amounts shrink as the balance nears the threshold. A table ends once its balance reaches
`stop`; past the last row the game pays 0.01 per packet. With roughly 100 to 150 red packets in a
day of keen play, the threshold takes several days. Amounts are whole units of `unit` (cents, or
tenths of a cent for group 2, whose amounts are multiplied by 10), so every row is exact in decimal.

Row ids equal their 1-based positions, which is what the game's walk needs.
Run from the repository root: python3 tools/make_reward_tables.py
"""
import json
import math
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
OUT = os.path.join(ROOT, "assets", "Resources", "File")


def table(first, share0, share1, tau, unit_digits, stop=99.50, threshold=100):
    """Row 1 pays `first`; packet k after it pays the share share1 + share0 * exp(-k / tau) of the
    gap to `threshold`, at least one unit of the table."""
    unit = 10 ** unit_digits            # table units per 1.00
    goal, stop_units = threshold * unit, int(round(stop * unit))
    rows, balance, k = [], 0, 0
    while balance < stop_units:
        if k == 0:
            a = int(round(first * unit))
        else:
            a = max(1, int((goal - balance) * (share1 + share0 * math.exp(-k / tau))))
        a = min(a, stop_units - balance)
        balance += a
        rows.append(a)
        k += 1
    out = []
    for i, a in enumerate(rows, start=1):
        out.append({
            "id": i,
            "index": i - 1,
            "reward": fmt(a, unit_digits),
            "money": fmt(sum(rows[:i]), unit_digits),
            "time": 0,
            "withdraw": threshold,
        })
    return out


def fmt(units, digits):
    return f"{units // 10 ** digits}.{units % 10 ** digits:0{digits}d}"


def write(name, rows):
    # Amounts are written as JSON numbers with exactly their decimal digits.
    parts = []
    for r in rows:
        parts.append('{"id":%d,"index":%d,"reward":%s,"money":%s,"time":%d,"withdraw":%d}'
                     % (r["id"], r["index"], r["reward"], r["money"], r["time"], r["withdraw"]))
    text = "[\n" + ",\n".join(parts) + "\n]\n"
    json.loads(text)  # stays valid JSON
    with open(os.path.join(OUT, name), "w", encoding="utf-8") as f:
        f.write(text)
    last = rows[-1]
    print(f"{name}: {len(rows)} rows, first {rows[0]['reward']}, last {last['reward']}, total {last['money']}")


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    # Group 1: $28.00 at once, then $8.44, $6.99 ... about $90 after 50 packets, and from there a
    # slow crawl of cents: the last $10 take several days.
    write("number1.json", table(28.00, 0.12, 0.005, 15, 2))
    # Group 2 (paid x10, cash-out at 1000 shown): $220.00 at once, a gentler curve; amounts in
    # tenths of a cent so that ten times each is whole cents. It stops 0.50 shown short of the
    # threshold, which the 0.01 packets past the table then cover, as for group 1.
    write("number2.json", table(22.000, 0.10, 0.009, 20, 3, stop=99.950))
