#!/usr/bin/env python3
"""Check a hash-chained audit log the way `vesk audit verify` does, with nothing but the standard library:
each line's prev_hash is the previous line's hash, and its hash is SHA-256 over prev_hash followed by the
line without "hash" in canonical form (keys sorted, no blanks, non-ASCII escaped).
Usage: verify_audit.py LOG   prints "ok: N events", or the first failing line and status 1."""
import hashlib
import json
import sys


def main(path):
    expected = "0" * 64
    events = 0
    with open(path, encoding="utf-8") as log:
        for number, line in enumerate(log, 1):
            line = line.strip()
            if not line:
                continue
            entry = json.loads(line)
            if entry.get("prev_hash") != expected:
                print(f"line {number}: prev_hash mismatch", file=sys.stderr)
                return 1
            stored = entry.pop("hash", "")
            body = json.dumps(entry, sort_keys=True, separators=(",", ":"), ensure_ascii=True)
            if hashlib.sha256((expected + body).encode()).hexdigest() != stored:
                print(f"line {number}: hash mismatch", file=sys.stderr)
                return 1
            expected = stored
            events += 1
    print(f"ok: {events} events")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
