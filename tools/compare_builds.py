#!/usr/bin/env python3
"""Runs two builds of `dunmarrow convert` and `dunmarrow columns` on the same random
sources with the same options and lists every difference in output bytes, messages and
exit status.

Usage: compare_builds.py OLD_EXE NEW_EXE [--sources N] [--random N] [--keep DIR]

A refactoring must show no difference at all; a change of behaviour shows exactly the
cases it means to change. The sources are NDJSON (compact, with CR LF or lone CR line
ends, broken lines, non-object lines, escapes, nested arrays), the same records as a
JSON array, as pretty-printed documents and as an RS-separated sequence, a record path,
and gzip-compressed copies. Each source runs with a fixed table of option sets.
"""

import argparse
import gzip
import json
import os
import random
import subprocess
import sys
import tempfile

OPTION_SETS = [
    [],
    ["--header", "--quote"],
    ["--header", "--eol=unix", "--delimiter=;", "--quote-empty", "--quote"],
    ["--header", "--discover-lines=2"],
    ["--header", "--discover-lines=all", "--upper"],
    ["--header", "--arrays=columns"],
    ["--header", "--unwind=items"],
    ["--header", "--safe-formulas", "--bom"],
    ["--header", "--columns=id,#2=Second,nope", "--lower"],
    ["--header", "--strict"],
    ["--header", "--filter"],
    ["--header", "--input=ndjson"],
    ["--header", "--input=json"],
    ["--header", "--max-line-size=200"],
]
COLUMNS_SETS = [[], ["--stats"], ["--discover-lines=all", "--arrays=columns"], ["--unwind=items"]]

WORDS = ["id", "name", "user", "tags", "items", "Items", "value", "=cmd", "city", "a b", "sku", "ID"]
STRINGS = ["plain", "=1+2", "-3", "@x", "multi\nline", "quote\"d", "comma,here", "\u00e9t\u00e9",
           "\U0001F600", "tab\there", "", " lead", "back\\slash", "\x01ctl"]


def value(rng, depth):
    kind = rng.randrange(10 if depth < 3 else 6)
    if kind == 0:
        return rng.randrange(-1000, 100000)
    if kind == 1:
        return rng.choice([1.5, -0.25, 1e21, 3.0e-5])
    if kind == 2:
        return rng.choice([True, False, None])
    if kind < 6:
        return rng.choice(STRINGS)
    if kind < 8:
        return [value(rng, depth + 1) for _ in range(rng.randrange(4))]
    return record(rng, depth + 1)


def record(rng, depth=0):
    out = {}
    for _ in range(rng.randrange(1, 6)):
        out[rng.choice(WORDS)] = value(rng, depth)
    if depth == 0 and rng.random() < 0.5:
        out["items"] = [record(rng, 2) if rng.random() < 0.7 else rng.randrange(9)
                        for _ in range(rng.randrange(4))]
    return out


def write_sources(rng, folder, index):
    records = [record(rng) for _ in range(rng.randrange(1, 40))]
    # One spelling of the characters for every shape: arrays kept as text keep it.
    ascii_only = rng.random() < 0.5
    lines = [json.dumps(r, ensure_ascii=ascii_only, separators=(",", ":")) for r in records]
    sources = {}

    def put(name, data):
        path = os.path.join(folder, f"s{index}-{name}")
        with open(path, "wb") as f:
            f.write(data)
        sources[name] = path

    put("plain.ndjson", ("\n".join(lines) + "\n").encode())
    put("crlf.ndjson", ("\r\n".join(lines) + "\r\n").encode())
    put("cr.ndjson", ("\r".join(lines) + "\r").encode())
    broken = list(lines)
    for _ in range(rng.randrange(1, 4)):
        at = rng.randrange(len(broken))
        cut = rng.randrange(len(broken[at]))
        broken[at] = rng.choice([broken[at][:cut], "[1,2]", "\"text\"", "=SUM(4;5)", "{}", broken[at] + " x"])
    put("broken.ndjson", ("\n".join(broken) + "\n").encode())
    put("array.json", json.dumps(records, indent=rng.choice([None, 2]), ensure_ascii=ascii_only).encode())
    put("docs.json", "\n".join(json.dumps(r, indent=2, ensure_ascii=ascii_only) for r in records).encode())
    put("seq.json", "".join("\x1e" + l + "\n" for l in lines).encode())
    put("path.json", json.dumps({"meta": {"n": len(records)}, "data": records}, indent=1, ensure_ascii=ascii_only).encode())
    put("plain.ndjson.gz", gzip.compress(("\n".join(lines) + "\n").encode(), mtime=0))
    put("docs.json.gz", gzip.compress("\n".join(json.dumps(r, indent=2, ensure_ascii=ascii_only) for r in records).encode(), mtime=0))
    return sources


def run(exe, args, out_path):
    if os.path.exists(out_path):
        os.remove(out_path)
    proc = subprocess.run([exe] + args, capture_output=True, timeout=60)
    data = b""
    if os.path.exists(out_path):
        with open(out_path, "rb") as f:
            data = f.read()
    return proc.returncode, proc.stdout, proc.stderr, data


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--sources", type=int, default=12)
    parser.add_argument("--random", type=int, default=1, help="start of the random sources")
    parser.add_argument("--keep", help="write the sources here and keep them")
    args = parser.parse_args()
    rng = random.Random(args.random)
    folder = args.keep or tempfile.mkdtemp(prefix="dunmarrow-compare.")
    os.makedirs(folder, exist_ok=True)
    cases = differences = 0
    for index in range(args.sources):
        for name, path in write_sources(rng, folder, index).items():
            jobs = [("convert", opts + (["--records=data"] if name.startswith("path") else [])) for opts in OPTION_SETS]
            jobs += [("columns", opts) for opts in COLUMNS_SETS]
            for command, opts in jobs:
                cases += 1
                results = []
                for tag, exe in (("old", args.old), ("new", args.new)):
                    out = os.path.join(folder, f"out-{tag}.csv")
                    argv = [command, path] + ([out] if command == "convert" else []) + opts
                    results.append(run(exe, argv, out))
                old, new = results
                if old != new:
                    differences += 1
                    what = [k for k, a, b in zip(("exit", "stdout", "stderr", "output"), old, new) if a != b]
                    print(f"DIFF {command} {path} {' '.join(opts)}: {', '.join(what)}")
                    for k, a, b in zip(("exit", "stdout", "stderr", "output"), old, new):
                        if a != b:
                            print(f"  old {k}: {a!r:.300}")
                            print(f"  new {k}: {b!r:.300}")
    print(f"{cases} cases, {differences} with differences")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
