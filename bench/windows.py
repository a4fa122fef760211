#!/usr/bin/env python3
"""Times kikan.exe against the two floors of floor_win32.cc under Wine.

floor_win32.cc is the least walk Windows allows, printing nothing, in two
forms: the find floor, one wide find per directory, the least any walk
can do; and the handle floor, what kikan.exe does: each directory opened
as a handle, its file index read from it and its entries listed through
it. All three run in a prefix of their own whose drive B: is the work
folder, with a wineserver kept running, output to a file, once to warm up
and RUNS times more, interleaved. Reported: median wall and CPU seconds
and kikan.exe's ratios to both floors, for the narrow and the wide
period on each tree (named as for bench/run.py, made when missing) and
for start-up (an empty directory, four times as many runs). First, on
each tree, both floors must count as many files as the Linux floor, and
kikan.exe list as many as the Linux build. Needs wine, a C++ compiler and
a Windows build (build-windows, see the README).

The prefix (about 700 MB) and the trees stay in the work folder for the
next run; the output file, the Linux floor and the wineserver's socket
folder live in a temporary folder there, removed at the end.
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
import run  # noqa: E402  (the POSIX benchmark: periods, trees, floor)


def wine_environment(prefix, folder):
    # Debian's Wine makes its server's socket folder in TMPDIR.
    return dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", LANG="ja_JP.UTF-8",
                TMPDIR=folder)


def ensure_prefix(prefix, work, environment):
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


def timed(command, environment, output):
    with open(output, "wb") as sink:
        begin = time.perf_counter()
        process = subprocess.Popen(command, env=environment, stdout=sink, stderr=subprocess.DEVNULL)
        _, _, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - begin
    return wall, usage.ru_utime + usage.ru_stime


def listed(command, environment):
    output = subprocess.run(command, env=environment, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, check=False).stdout
    return max(len(output.split(b"\n")) - 4, 0)  # the header's three lines, the last line end


def counted(command, environment):
    """The file count a floor prints; None when it failed."""
    done = subprocess.run(command, env=environment, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, check=False)
    return int(done.stdout.split()[0]) if done.returncode == 0 and done.stdout else None


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--windows-build", default=os.path.join(HERE, "..", "build-windows"),
                        help="folder of kikan.exe and kikan_floor.exe (default: build-windows)")
    parser.add_argument("--kikan", default=os.path.join(HERE, "..", "build-release", "kikan"),
                        help="the Linux build to check kikan.exe's listing against"
                             " (default: build-release/kikan)")
    parser.add_argument("--work", default=run.DEFAULT_WORK,
                        help=f"folder of the trees, the prefix and the temporary files"
                             f" (default: {run.DEFAULT_WORK})")
    # Under Wine a walk's cost grows with the square of its depth: a run
    # on a chain of 500 levels takes some 6 s, on 1,000 some 20 s.
    parser.add_argument("--trees", default="tree-100000,chains-100000,chain-500",
                        help="comma-separated trees to time (default: %(default)s)")
    parser.add_argument("--runs", type=int, default=5,
                        help="timed runs of each program per tree and period (default: 5)")
    args = parser.parse_args()
    for tool in ("wine", "wineserver", "c++"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing")
    build = os.path.abspath(args.windows_build)
    exe = os.path.join(build, "kikan.exe")
    floor = os.path.join(build, "kikan_floor.exe")
    kikan = os.path.abspath(args.kikan)
    for program in (exe, floor, kikan):
        if not os.path.exists(program):
            sys.exit(f"{program} is missing: build it first (see the README)")
    work = os.path.abspath(args.work)
    trees = run.parse_trees(args.trees)

    with run.scratch_folder(work) as folder:
        environment = wine_environment(os.path.join(work, "wine-prefix"), folder)
        try:
            time_all(args, exe, floor, kikan, work, trees, folder, environment)
        finally:
            # The server, and with it its socket, goes before the folder.
            subprocess.run(["wineserver", "-k"], env=environment, check=False,
                           stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=environment, check=False,
                           stderr=subprocess.DEVNULL)


def time_all(args, exe, floor, kikan, work, trees, folder, environment):
    linux_floor = run.build_floor(folder)
    output = os.path.join(folder, "output.txt")
    paths = [run.ensure_tree(work, name) for name in trees]
    empty = os.path.join(work, "empty")
    os.makedirs(empty, exist_ok=True)
    ensure_prefix(os.path.join(work, "wine-prefix"), work, environment)
    print("| tree | period | listed | tool | wall s | CPU s | wall vs find floor"
          " | CPU vs find floor | wall vs handle floor | CPU vs handle floor |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    cases = []
    for name, tree in zip(trees, paths):
        drive_tree = "B:\\" + name
        native = run.floor_count(linux_floor, tree)
        for form in ([], ["--handle"]):
            files = counted(["wine", floor] + form + [drive_tree], environment)
            if files != native:
                sys.exit(f"kikan_floor.exe {' '.join(form)} counts {files} files of {name},"
                         f" the Linux floor {native}")
        cases += [(name, period, code, drive_tree) for period, code, _, _ in run.PERIODS]
    cases.append(("empty", "start-up", None, "B:\\empty"))
    for name, period, code, drive_path in cases:
        runs = {"kikan.exe": ["wine", exe, drive_path, code if code is not None else "-"],
                "find floor": ["wine", floor, drive_path],
                "handle floor": ["wine", floor, "--handle", drive_path]}
        if code is None:
            count = 0
        else:
            count = listed(runs["kikan.exe"], environment)
            native = listed([kikan, "C:" + os.path.join(work, name), code], run.ENVIRONMENT)
            if count != native:
                sys.exit(f"kikan.exe lists {count} files, the Linux build {native}"
                         f" ({name}, {period})")
        walls = {tool: [] for tool in runs}
        cpus = {tool: [] for tool in runs}
        for command in runs.values():
            timed(command, environment, output)  # warm the cache and the prefix
        # Start-up takes some 50 ms, which varies more from run to run.
        for _ in range(args.runs if code is not None else 4 * args.runs):
            for tool, command in runs.items():
                wall, cpu = timed(command, environment, output)
                walls[tool].append(wall)
                cpus[tool].append(cpu)
        wall = {tool: statistics.median(values) for tool, values in walls.items()}
        cpu = {tool: statistics.median(values) for tool, values in cpus.items()}
        for tool in runs:
            ratios = " | | | |"
            if tool == "kikan.exe":
                ratios = "".join(f" {wall[tool] / wall[floor_tool]:.2f} |"
                                 f" {cpu[tool] / cpu[floor_tool]:.2f} |"
                                 for floor_tool in ("find floor", "handle floor"))
            print(f"| {name} | {period} | {count} | {tool} | {wall[tool]:.3f} | {cpu[tool]:.3f} |"
                  f"{ratios}", flush=True)


if __name__ == "__main__":
    main()
