#!/usr/bin/env python3
"""Puts another store in the registry file's place while a change runs, and counts the changes acknowledged and
lost: acknowledged (fc-admin exited 0), yet not in the file that was at the path when the service wrote it: the
file now at the path, which every later start reads, unless the answer came, or the service last wrote the
replaced file (5 ms before, as file times tell), before the rename began; then the file it replaced.

Two kinds of rounds, each on a service of its own started on a store of the run's own:
  held   another program holds the store's write lock for 1 s; meanwhile a change is sent and, 0.3 s later, a
         copy of the store is renamed over the file; then the lock is let go.
  racing a change is sent and the copy renamed over the file 0 to 50 ms later, with no lock held.

    bench/store_replacements.py [--bin build/bin] [--held 3] [--racing 200] [--service control|streaming]
                                [--seed 1]

Prints a summary line per kind; exits 1 when an acknowledged change was lost or a start failed.
"""

import argparse
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

PASSWORD = "secret"
KEYS = {
    "control": "Software\\Tervalon Field Caster Control Server\\Config",
    "streaming": "Software\\Tervalon Field Caster Server\\Config",
}
PROGRAMS = {"control": "FieldCasterControlServer", "streaming": "FieldCasterServer"}


def run(args):
    return subprocess.run(args, capture_output=True, text=True, timeout=30)


def start(binary, service, registry):
    args = [os.path.join(binary, PROGRAMS[service]), "--registry", registry, "--admin-port", "0", "--http-port", "0"]
    if service == "streaming":
        args += ["--stream-port", "0"]
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    deadline = time.time() + 20
    while time.time() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        m = re.match(r"admin port (\d+)", line)
        if m:
            threading.Thread(target=proc.stdout.read, daemon=True).start()
            return proc, int(m.group(1))
    proc.kill()
    proc.wait()
    return None, 0


def one_round(binary, service, folder, kind, delay, value):
    registry = os.path.join(folder, "registry.db")
    other = os.path.join(folder, "other.db")
    for f in os.listdir(folder):
        os.remove(os.path.join(folder, f))
    fcreg = os.path.join(binary, "fcreg")
    run([fcreg, "--registry", registry, "set", "HKLM\\" + KEYS[service] + "\\General", "AdminPassword", "sz", PASSWORD])
    shutil.copyfile(registry, other)
    proc, port = start(binary, service, registry)
    if not proc:
        return None
    holder = None
    if kind == "held":
        holder = sqlite3.connect(registry, isolation_level=None, timeout=10)
        holder.execute("BEGIN IMMEDIATE")
    admin = subprocess.Popen([os.path.join(binary, "fc-admin"), "--port", str(port), "--password", PASSWORD,
                              "config", "set", "CryptoGroups=" + value],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(delay)
    # A change acknowledged before the rename belongs in the file it replaced, kept here under another name.
    replaced = os.path.join(folder, "replaced.db")
    os.link(registry, replaced)
    answered_before = admin.poll() is not None
    renamed_at = time.time_ns()
    os.rename(other, registry)
    if holder:
        time.sleep(max(0.0, 1.0 - delay))
        holder.execute("ROLLBACK")
        holder.close()
    acknowledged = admin.wait(timeout=30) == 0
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=30)
    # Written into the replaced file before the rename began (its last write, the fold, is what its time tells;
    # file times run up to a few milliseconds behind): the change went where every program read, and a rename
    # that came while its answer was on the way is no loss of the service's.
    written_before = os.stat(replaced).st_mtime_ns < renamed_at - 5_000_000
    holding = replaced if answered_before or written_before else registry
    stored = run([fcreg, "--registry", holding, "get", "HKLM\\" + KEYS[service] + "\\Network", "SSL_CryptoGroups"])
    return acknowledged, acknowledged and stored.stdout.strip() != value


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default="build/bin")
    parser.add_argument("--held", type=int, default=3)
    parser.add_argument("--racing", type=int, default=200)
    parser.add_argument("--service", choices=PROGRAMS.keys(), default="control")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    folder = tempfile.mkdtemp(prefix="fc-store-replacements-")
    failed = False
    try:
        for kind, rounds in (("held", args.held), ("racing", args.racing)):
            acknowledged = lost = 0
            for i in range(rounds):
                delay = 0.3 if kind == "held" else rng.uniform(0.0, 0.05)
                result = one_round(args.bin, args.service, folder, kind, delay, "R%d" % i)
                if result is None:
                    print("round %d: the service did not start" % i)
                    failed = True
                    continue
                acknowledged += result[0]
                lost += result[1]
            print("%s: %d rounds, %d acknowledged, %d acknowledged and lost" % (kind, rounds, acknowledged, lost))
            failed = failed or lost > 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
