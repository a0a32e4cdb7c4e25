#!/usr/bin/env python3
"""Kills the control server with SIGKILL while administrators write locations, over and over.

Each round starts FieldCasterControlServer on a registry file of the run's own, lets WRITERS clients set new
locations in parallel with fc-admin, kills the service after 0.2 to 0.7 s, and then reads the registry file:
every location the service acknowledged (fc-admin exited 0) must be stored whole with the values sent, and no
location may be stored in part (fewer than its twelve values). The next round starts the service again on the
same file, which must work every time.

    bench/location_kills.py [--bin build/bin] [--rounds 50] [--writers 8] [--seed 1]

Prints one line per round and a summary; exits 1 when a start failed, an acknowledged write was lost or
differs, or a location was found in part.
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

LOCATIONS = "Software\\Tervalon Field Caster Control Server\\Config\\Locations"
VALUES = 12


def start_service(bindir, registry, deadline=15.0):
    """The service and its administration port, or (process, None) when it did not start."""
    proc = subprocess.Popen(
        [os.path.join(bindir, "FieldCasterControlServer"), "--registry", registry, "--admin-port", "0",
         "--http-port", "0"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    end = time.monotonic() + deadline
    out = ""
    while time.monotonic() < end:
        line = proc.stdout.readline()
        if not line:
            break
        out += line
        m = re.search(r"admin port (\d+)", out)
        if m:
            # Keep reading its output so that it never blocks on a full pipe.
            threading.Thread(target=lambda: proc.stdout.read(), daemon=True).start()
            threading.Thread(target=lambda: proc.stderr.read(), daemon=True).start()
            return proc, int(m.group(1))
    proc.kill()
    err = proc.stderr.read()
    proc.wait()
    return proc, None, err


def stored_locations(registry):
    """Every location sub-key's values, by upper-case identifier: {name: (type, data)}."""
    db = sqlite3.connect(f"file:{registry}?mode=ro", uri=True)
    try:
        node = 1  # HKEY_LOCAL_MACHINE
        for part in LOCATIONS.split("\\"):
            row = db.execute("SELECT id FROM keys WHERE parent=? AND lname=?", (node, part.lower())).fetchone()
            if not row:
                return {}
            node = row[0]
        result = {}
        for key_id, name in db.execute("SELECT id, name FROM keys WHERE parent=?", (node,)).fetchall():
            vals = {n.lower(): (t, d) for n, t, d in
                    db.execute("SELECT name, type, data FROM vals WHERE key=?", (key_id,)).fetchall()}
            result[name.upper()] = vals
        return result
    finally:
        db.close()


def writer(bindir, port, tag, stop, acknowledged, lock):
    n = 0
    while not stop.is_set():
        n += 1
        ident = "%08X-%04X-0000-0000-%012X" % (tag, n & 0xFFFF, n)
        radius, tcp = 1 + n, 1000 + (n % 60000)
        args = [os.path.join(bindir, "fc-admin"), "--port", str(port), "--timeout", "5", "location", "set", ident,
                "--name", f"w{tag}-{n}", "--description", "d" * (n % 50), "--latitude", "-23.5",
                "--longitude", "-46.6", "--radius", str(radius), "--server-address", "10.0.0.1",
                "--server-port", str(tcp), "--active", "on"]
        r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if r.returncode == 0:
            with lock:
                acknowledged[ident] = (f"w{tag}-{n}", radius, tcp)


def check(registry, acknowledged):
    stored = stored_locations(registry)
    partial = [k for k, v in stored.items() if len(v) != VALUES]
    lost, differ = 0, 0
    for ident, (name, radius, tcp) in acknowledged.items():
        vals = stored.get(ident)
        if vals is None:
            lost += 1
            continue
        got_name = vals.get("name", (0, b""))[1]
        got_radius = int.from_bytes(vals.get("radius", (0, b"\0\0\0\0"))[1], "little")
        got_tcp = int.from_bytes(vals.get("servertcpport", (0, b"\0\0\0\0"))[1], "little")
        if (bytes(got_name).decode("utf-8", "replace"), got_radius, got_tcp) != (name, radius, tcp):
            differ += 1
    return len(stored), partial, lost, differ


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "..", "build", "bin"))
    ap.add_argument("--rounds", type=int, default=50)
    ap.add_argument("--writers", type=int, default=8)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    bindir = os.path.abspath(args.bin)
    rng = random.Random(args.seed)
    folder = tempfile.mkdtemp(prefix="fc-location-kills-")
    registry = os.path.join(folder, "registry.db")
    failed_starts, total_ack, total_lost, total_differ, partial_seen = 0, 0, 0, 0, set()
    try:
        # Nothing is announced to the network.
        subprocess.run([os.path.join(bindir, "fcreg"), "--registry", registry, "set",
                        "HKLM\\Software\\Tervalon\\Global\\ServicesAnnouncement", "Activate", "dword", "0"],
                       check=True)
        acknowledged = {}
        for round_no in range(1, args.rounds + 1):
            started = start_service(bindir, registry)
            proc, port = started[0], started[1]
            if port is None:
                failed_starts += 1
                why = started[2].strip().splitlines()[-1:] if len(started) > 2 else []
                print(f"round {round_no}: the service did not start: {' '.join(why)}", flush=True)
                continue
            stop, lock = threading.Event(), threading.Lock()
            threads = [threading.Thread(target=writer,
                                        args=(bindir, port, 0x100 * round_no + w, stop, acknowledged, lock))
                       for w in range(args.writers)]
            for t in threads:
                t.start()
            time.sleep(rng.uniform(0.2, 0.7))
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            stop.set()
            for t in threads:
                t.join()
            count, partial, lost, differ = check(registry, acknowledged)
            partial_seen.update(partial)
            print(f"round {round_no}: {len(acknowledged)} acknowledged so far, {count} stored, {len(partial)} in "
                  f"part, {lost} lost, {differ} differ", flush=True)
        count, partial, lost, differ = check(registry, acknowledged)
        total_ack, total_lost, total_differ = len(acknowledged), lost, differ
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"rounds {args.rounds}, writers {args.writers}, seed {args.seed}: starts failed {failed_starts}, "
          f"acknowledged {total_ack}, lost {total_lost}, differ {total_differ}, locations seen in part "
          f"{len(partial_seen)}")
    return 1 if failed_starts or total_lost or total_differ or partial_seen else 0


if __name__ == "__main__":
    sys.exit(main())
