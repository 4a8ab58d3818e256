#!/usr/bin/python3
"""dunmarrow-dask on a local Dask cluster of two worker processes: the output is byte for
byte that of one `dunmarrow convert --discover-lines=all` run, with any output options and
with a column list of the user's, and a part that fails fails the run, keeping the old
output and leaving no temporary file.

    dask_driver_test.py DRIVER PROGRAM

Exits 77 (skipped) when Debian's python3-distributed is not installed. One cluster serves
every case (its start takes seconds); one more run starts a local cluster of its own.
"""

import os
import random
import subprocess
import sys
import tempfile

SKIPPED = 77

try:
    import logging

    from distributed import LocalCluster
except ImportError as e:
    print(f"skipped: python3-distributed is missing ({e})")
    sys.exit(SKIPPED)


def source_text(variant):
    """NDJSON of every kind of line: names in several letter cases and first met late, LF,
    CR LF and lone CR ends, blank lines, lines that are no object, a line longer than the
    reader's block, and a byte-order mark first."""
    rnd = random.Random(variant)
    names = ["id", "ID", "name", "Name", "tags", "user"]
    ends = ["\n", "\r\n", "\r"]
    lines = []
    for i in range(2000):
        r = rnd.random()
        if i == 1200:
            line = '{"long":"' + "L" * (300 * 1024) + '"}'
        elif r < 0.03:
            line = ""
        elif r < 0.05:
            line = "broken{\"a\":"
        else:
            pairs = [(rnd.choice(names) if i < 1500 else f"late{i % 5}", rnd.randint(0, 999)) for _ in range(3)]
            line = "{" + ",".join(f'"{n}":{v}' if v % 2 else f'"{n}":"v,\\"{v}"' for n, v in pairs) + "}"
        lines.append(line + rnd.choice(ends))
    return ("\ufeff" + "".join(lines)).encode("utf-8")


def run(args):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True, check=False)


def main():
    driver, program = (os.path.abspath(p) for p in sys.argv[1:3])
    failures = []

    def check(what, condition, detail=""):
        if not condition:
            failures.append(f"{what}: {detail}")
            print(f"FAILED {what}: {detail}")
        else:
            print(f"ok {what}")

    with tempfile.TemporaryDirectory(prefix="dunmarrow_dask_") as folder:
        source = os.path.join(folder, "events.ndjson")
        with open(source, "wb") as f:
            f.write(source_text(7))
        listed = os.path.join(folder, "list.txt")
        with open(listed, "w", encoding="utf-8") as f:
            f.write("user\nlate3\nnever\nid\n")

        def one_machine(options):
            out = os.path.join(folder, "one.csv")
            done = run([program, "convert", source, out, "-q"] + options)
            assert done.returncode == 0, done.stderr
            with open(out, "rb") as f:
                return f.read()

        def leftovers():
            return sorted(name for name in os.listdir(folder) if name.startswith("."))

        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                          silence_logs=logging.ERROR) as cluster:
            address = cluster.scheduler_address
            cases = [
                ("default options in 5 parts", ["--parts=5"], ["--discover-lines=all"]),
                ("header, mark, quotes, LF in 7 parts",
                 ["--parts", "7", "--header", "--bom", "--quote", "--eol", "unix"],
                 ["--discover-lines=all", "--header", "--bom", "--quote", "--eol=unix"]),
                ("one part", ["--parts=1", "--header"], ["--discover-lines=all", "--header"]),
                ("the user's column list in 3 parts", ["--parts=3", "--header", f"--columns-from={listed}"],
                 ["--header", f"--columns-from={listed}"]),
            ]
            for name, options, single in cases:
                out = os.path.join(folder, "dask.csv")
                done = run([driver, source, out, f"--scheduler={address}", "--quiet"] + options)
                check(name + ": exit 0", done.returncode == 0, done.stderr)
                if done.returncode == 0:
                    with open(out, "rb") as f:
                        check(name + ": the one-machine bytes", f.read() == one_machine(single))
                check(name + ": no temporary file left", leftovers() == [], leftovers())

            # A part fails (the long line breaks the limit): the run fails, naming the part
            # and the cause; the old output stays and no temporary file is left.
            out = os.path.join(folder, "kept.csv")
            with open(out, "wb") as f:
                f.write(b"old output")
            done = run([driver, source, out, f"--scheduler={address}", "--parts=6", "--max-line-size=100K"])
            check("failing part: exit 1", done.returncode == 1, done.stderr)
            check("failing part: named with its cause",
                  "failed (exit status 1)" in done.stderr and "longer than the line size limit" in done.stderr
                  and "The output was not replaced." in done.stderr, done.stderr)
            with open(out, "rb") as f:
                check("failing part: old output kept", f.read() == b"old output")
            check("failing part: no temporary file left", leftovers() == [], leftovers())

        # Without --scheduler: a local cluster of the driver's own.
        out = os.path.join(folder, "local.csv")
        done = run([driver, source, out, "--workers=2", "--parts=4", "--header"])
        check("own local cluster: exit 0", done.returncode == 0, done.stderr)
        if done.returncode == 0:
            with open(out, "rb") as f:
                check("own local cluster: the one-machine bytes",
                      f.read() == one_machine(["--discover-lines=all", "--header"]))
        check("own local cluster: summary", done.stderr.endswith(f'4 parts converted into "{out}".\n'), done.stderr)

        # Usage errors need no cluster.
        for options in (["--part=1/2"], ["--parts=0"], ["--discover-lines=5"], ["--settings"]):
            done = run([driver, source, os.path.join(folder, "u.csv")] + options)
            check(f"usage error {options}: exit 2", done.returncode == 2 and "Try 'dunmarrow-dask --help'" in done.stderr,
                  done.stderr)
        done = run([driver, "-", os.path.join(folder, "u.csv")])
        check("standard input refused", done.returncode == 2, done.stderr)
        # Parts are joined byte for byte: a workbook cannot be, whatever names it.
        for target in (["u.xlsx"], ["u.csv", "--to=xlsx"]):
            done = run([driver, source, os.path.join(folder, target[0])] + target[1:])
            check(f"workbook {target} refused", done.returncode == 2 and "workbook" in done.stderr, done.stderr)
            check(f"workbook {target} not written", not os.path.exists(os.path.join(folder, target[0])))

    if failures:
        print(f"{len(failures)} failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
