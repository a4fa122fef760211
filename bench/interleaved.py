#!/usr/bin/env python3
"""Times builds of kikan against floor.cc, interleaved, on the benchmark tree.

Where one run of the same program varies by more than the gap being
measured (a virtual machine, a busy one), timing each tool in its own
batch can show a difference that is only the machine's drift. This runs
every program once per round, round after round, and prints each one's
median wall time and its ratio to the floor's, for the narrow and the
wide period of bench/run.py. It uses the tree bench/run.py made (or
makes it) and floor.cc as run.py builds it.

    python3 bench/interleaved.py build-release/kikan OTHER_BUILD/kikan --runs 21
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


def wall_time(command):
    with open(os.devnull, "wb") as sink:
        begin = time.perf_counter()
        subprocess.run(command, stdout=sink, env=run.ENVIRONMENT, check=False)
        return time.perf_counter() - begin


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kikan", nargs="+", help="builds of kikan to time")
    parser.add_argument("--work", default="/tmp/kikan-bench")
    parser.add_argument("--files", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=21)
    args = parser.parse_args()
    tree = run.ensure_tree(os.path.abspath(args.work), args.files)
    floor = run.build_floor()
    print("| period | program | wall s | vs floor |")
    print("|---|---|---|---|")
    for name, code, _, _ in run.PERIODS:
        programs = {kikan: [kikan, "C:" + tree, code] for kikan in args.kikan}
        programs["floor"] = [floor, tree]
        for command in programs.values():
            wall_time(command)  # warm the cache
        walls = {program: [] for program in programs}
        for _ in range(args.runs):
            for program, command in programs.items():
                walls[program].append(wall_time(command))
        median = {program: statistics.median(values) for program, values in walls.items()}
        for program in programs:
            ratio = f"{median[program] / median['floor']:.2f}" if program != "floor" else ""
            print(f"| {name} | {program} | {median[program]:.3f} | {ratio} |", flush=True)


if __name__ == "__main__":
    main()
