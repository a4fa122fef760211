#!/usr/bin/env python3
"""Times kikan.exe against floor_win32.cc under Wine on the benchmark tree.

floor_win32.cc is the least walk the wide find calls allow: one find per
directory, printing nothing. Both run in a prefix of their own whose drive
B: is the benchmark's work folder, with a wineserver kept running, output
to a file, once to warm up and RUNS times more, interleaved. Reported:
median wall and CPU seconds and kikan.exe's ratio to the floor, for the
narrow and the wide period and for start-up (an empty directory, four
times as many runs). First,
kikan.exe must list as many files as the Linux build does. Needs wine and
a Windows build (build-windows, see the README).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run  # noqa: E402  (the POSIX benchmark: periods, trees)


def wine_environment(prefix):
    return dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", LANG="ja_JP.UTF-8")


def ensure_prefix(prefix, work):
    environment = wine_environment(prefix)
    if not os.path.isdir(prefix):
        subprocess.run(["wine", "cmd", "/c", "exit"], env=environment, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    devices = os.path.join(prefix, "dosdevices")
    # Z: is the whole disk; B: is the work folder, and nothing else is walked.
    for name in ("z:", "b:"):
        if os.path.lexists(os.path.join(devices, name)):
            os.remove(os.path.join(devices, name))
    os.symlink(work, os.path.join(devices, "b:"))
    # A server that stays between runs, so that no run pays for starting one;
    # it may be running already.
    subprocess.run(["wineserver", "-p"], env=environment, check=False)
    return environment


def timed(command, environment):
    with open(os.path.join("/tmp", "kikan-bench-windows.out"), "wb") as sink:
        begin = time.perf_counter()
        process = subprocess.Popen(command, env=environment, stdout=sink, stderr=subprocess.DEVNULL)
        _, _, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - begin
    return wall, usage.ru_utime + usage.ru_stime


def listed(command, environment):
    output = subprocess.run(command, env=environment, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, check=False).stdout
    return max(len(output.split(b"\n")) - 4, 0)  # the header's three lines, the last line end


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--windows-build", default=os.path.join(HERE, "..", "build-windows"))
    parser.add_argument("--kikan", default=os.path.join(HERE, "..", "build-release", "kikan"))
    parser.add_argument("--work", default="/tmp/kikan-bench")
    parser.add_argument("--files", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if shutil.which("wine") is None:
        sys.exit("wine is missing")
    build = os.path.abspath(args.windows_build)
    exe = os.path.join(build, "kikan.exe")
    floor = os.path.join(build, "kikan_floor.exe")
    for program in (exe, floor, args.kikan):
        if not os.path.exists(program):
            sys.exit(f"{program} is missing: build it first (see the README)")

    work = os.path.abspath(args.work)
    tree = run.ensure_tree(work, args.files)
    empty = os.path.join(work, "empty")
    os.makedirs(empty, exist_ok=True)
    environment = ensure_prefix(os.path.join(work, "wine-prefix"), work)
    drive_tree = "B:\\" + os.path.basename(tree)
    try:
        print("| files | period | listed | tool | wall s | CPU s | wall vs floor | CPU vs floor |")
        print("|---|---|---|---|---|---|---|---|")
        cases = [(name, code) for name, code, _, _ in run.PERIODS] + [("start-up", None)]
        for name, code in cases:
            if code is None:
                runs = {"kikan.exe": ["wine", exe, "B:\\empty", "-"],
                        "floor": ["wine", floor, "B:\\empty"]}
                count = 0
            else:
                runs = {"kikan.exe": ["wine", exe, drive_tree, code],
                        "floor": ["wine", floor, drive_tree]}
                count = listed(runs["kikan.exe"], environment)
                native = listed([args.kikan, "C:" + tree, code], run.ENVIRONMENT)
                if count != native:
                    sys.exit(f"kikan.exe lists {count} files, the Linux build {native} ({name})")
            walls = {tool: [] for tool in runs}
            cpus = {tool: [] for tool in runs}
            for command in runs.values():
                timed(command, environment)  # warm the cache and the prefix
            # Start-up takes some 50 ms, which varies more from run to run.
            for _ in range(args.runs if code is not None else 4 * args.runs):
                for tool, command in runs.items():
                    wall, cpu = timed(command, environment)
                    walls[tool].append(wall)
                    cpus[tool].append(cpu)
            wall = {tool: statistics.median(values) for tool, values in walls.items()}
            cpu = {tool: statistics.median(values) for tool, values in cpus.items()}
            files = args.files if code is not None else 0
            for tool in runs:
                ratios = " | |"
                if tool == "kikan.exe":
                    ratios = (f" {wall[tool] / wall['floor']:.2f} | {cpu[tool] / cpu['floor']:.2f} |")
                print(f"| {files} | {name} | {count} | {tool} | {wall[tool]:.3f} | {cpu[tool]:.3f} |"
                      f"{ratios}", flush=True)
    finally:
        subprocess.run(["wineserver", "-k"], env=environment, check=False)


if __name__ == "__main__":
    main()
