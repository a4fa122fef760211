#!/usr/bin/env python3
"""Times builds of kikan against floor.cc, interleaved, on benchmark trees.

Where one run of the same program varies by more than the gap being
measured (a virtual machine, a busy one), timing each tool in its own
batch can show a difference that is only the machine's drift. This runs
every program once per round, round after round, and prints each one's
median wall time and its ratio to the floor with identity (floor.cc
--identity: the least walk, with the one fstat per directory that kikan's
walk makes), for the narrow and the wide period of bench/run.py, on each
tree. The bare floor is timed too. Trees are named as for bench/run.py
and made in the work folder when missing; the floor is compiled into a
temporary folder there, removed at the end. Before timing, each build
must list every file the floor counts.

    python3 bench/interleaved.py build-release/kikan BEFORE/build-release/kikan --runs 21
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run  # noqa: E402  (the POSIX benchmark: periods, trees, floor)

# Every file of a benchmark tree was written in 2000-2026.
EVERY_DAY = "000101-261231"


def wall_time(command):
    with open(os.devnull, "wb") as sink:
        begin = time.perf_counter()
        subprocess.run(command, stdout=sink, env=run.ENVIRONMENT, check=False)
        return time.perf_counter() - begin


def check_whole_walk(kikan, floor, tree):
    """A build that leaves part of the tree out is not comparable."""
    listing = subprocess.run([kikan, "C:" + tree, EVERY_DAY], stdout=subprocess.PIPE,
                             env=run.ENVIRONMENT, check=False).stdout
    listed = max(listing.count(b"\n") - 3, 0)  # the header's three lines
    counted = run.floor_count(floor, tree)
    if listed != counted:
        sys.exit(f"{kikan} lists {listed} files of {tree}, the floor counts {counted}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kikan", nargs="+", help="builds of kikan to time")
    parser.add_argument("--work", default=run.DEFAULT_WORK,
                        help=f"folder of the trees and the temporary files"
                             f" (default: {run.DEFAULT_WORK})")
    parser.add_argument("--trees", default="tree-100000,chains-100000,chain-2000",
                        help="comma-separated trees to time (default: %(default)s)")
    parser.add_argument("--runs", type=int, default=21,
                        help="rounds per tree and period (default: 21)")
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    trees = run.parse_trees(args.trees)
    builds = [os.path.abspath(kikan) for kikan in args.kikan]
    for kikan in builds:
        if not os.access(kikan, os.X_OK):
            sys.exit(f"{kikan} is missing: build it first (see bench/README.md)")
    with run.scratch_folder(work) as folder:
        floor = run.build_floor(folder)
        print("| tree | period | program | wall s | vs floor+fstat |")
        print("|---|---|---|---|---|")
        for tree_name in trees:
            tree = run.ensure_tree(work, tree_name)
            for kikan in builds:
                check_whole_walk(kikan, floor, tree)
            for name, code, _, _ in run.PERIODS:
                programs = {kikan: [kikan, "C:" + tree, code] for kikan in builds}
                programs.update(run.floors(floor, tree))
                for command in programs.values():
                    wall_time(command)  # warm the cache
                walls = {program: [] for program in programs}
                for _ in range(args.runs):
                    for program, command in programs.items():
                        walls[program].append(wall_time(command))
                median = {program: statistics.median(values) for program, values in walls.items()}
                for program in programs:
                    ratio = median[program] / median["floor+fstat"]
                    shown = f"{ratio:.2f}" if program != "floor+fstat" else ""
                    label = os.path.relpath(program) if program in builds else program
                    print(f"| {tree_name} | {name} | {label} | {median[program]:.3f} | {shown} |",
                          flush=True)


if __name__ == "__main__":
    main()
