#!/usr/bin/env python3
"""Picks a small corpus from a libFuzzer merge control file.

Usage: minimise.py CONTROL_FILE OUT_DIR [MAX_FILES]

Greedy set cover over the code each input reaches (the COV lines of the
control file): inputs named regress-* are always kept (they once broke a
property), then the input adding the most new coverage is taken, the smaller
one on a tie, until MAX_FILES inputs (default 40) or no input adds anything.
The chosen files are copied into OUT_DIR, named by their SHA-1 except the
regress-* ones.
"""
import hashlib
import os
import shutil
import sys


def main() -> int:
    control, out_dir = sys.argv[1], sys.argv[2]
    cap = int(sys.argv[3]) if len(sys.argv) > 3 else 40
    with open(control, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    count = int(lines[0])
    paths = lines[2 : 2 + count]
    cov = {}
    for line in lines[2 + count :]:
        if line.startswith("COV "):
            parts = line.split()
            cov[int(parts[1])] = set(parts[2:])

    def size(i: int) -> int:
        return os.path.getsize(paths[i])

    chosen = [i for i, p in enumerate(paths) if os.path.basename(p).startswith("regress-")]
    # The same input may sit in both corpora; keep one regress-* file per content.
    seen_content, covered = set(), set()
    for i in chosen:
        covered |= cov.get(i, set())
    left = [i for i in range(count) if i not in chosen and i in cov]
    while len(chosen) < cap and left:
        best = max(left, key=lambda i: (len(cov[i] - covered), -size(i)))
        if not cov[best] - covered:
            break
        chosen.append(best)
        covered |= cov[best]
        left.remove(best)

    os.makedirs(out_dir, exist_ok=True)
    for i in chosen:
        with open(paths[i], "rb") as f:
            data = f.read()
        digest = hashlib.sha1(data).hexdigest()
        if digest in seen_content:
            continue
        seen_content.add(digest)
        name = os.path.basename(paths[i]) if os.path.basename(paths[i]).startswith("regress-") else digest
        shutil.copyfile(paths[i], os.path.join(out_dir, name))
    total = set().union(*cov.values()) if cov else set()
    print(f"{len(seen_content)} files reach {len(covered)} of {len(total)} coverage points")
    return 0


if __name__ == "__main__":
    sys.exit(main())
