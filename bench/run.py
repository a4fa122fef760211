#!/usr/bin/env python3
"""Times kikan against GNU find and bfs on the same trees, same queries.

For each tree (built by make_tree.py in the work folder when missing) and
each period, the three tools first must print the same set of lines; then
each runs once to warm the cache and RUNS times more, interleaved, with
standard output to /dev/null. Reported: median wall and CPU (user +
system) seconds, kikan's ratios to find, bfs and the floor with identity
(floor.cc, the least walk that can answer the query, with the one fstat
per directory kikan's walk makes; the bare floor is timed too), peak RSS
(GNU time) and system calls per file (`strace -c -f`, over the files
outside dot names, which every query reads). Needs find, bfs, strace, GNU
time and a C++ compiler (Debian: findutils, bfs, strace, time, g++).

Trees are named by shape and size: tree-N is the bushy tree of N files;
chains-N is N directories of 10 files each in chains of 100 levels;
chain-N is one chain of N directories of 10 files each. Every temporary
file lives in a folder of its own in the work folder and is removed at
the end, whatever the end; the trees stay there for the next run.
"""
import argparse
import contextlib
import datetime
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_WORK = "/tmp/kikan-bench"
# kikan's longest path on POSIX, in bytes, "C:" included.
KIKAN_LONGEST_PATH = 32767
CHAINS_LENGTH = 100  # levels of each chain of a chains-N tree
JAPAN = datetime.timezone(datetime.timedelta(hours=9))
FORMAT = "%10s %TY-%Tm-%Td %TH:%TM %p\n"
# (name, kikan period, first day, last day): about 0.3 % and 50 % of the files.
PERIODS = (
    ("narrow", "130301-130330", datetime.date(2013, 3, 1), datetime.date(2013, 3, 30)),
    ("wide", "000101-130702", datetime.date(2000, 1, 1), datetime.date(2013, 7, 2)),
)


def bound(day, clock):
    """A -newermt operand: the given second of `day` in UTC+9, as local
    time of the TZ the finds run under."""
    moment = datetime.datetime.combine(day, clock, JAPAN)
    return moment.strftime("%Y-%m-%dT%H:%M:%S")


@contextlib.contextmanager
def scratch_folder(work):
    """A folder of its own inside `work` for the run's temporary files,
    removed when the run ends, by an error or by SIGTERM or SIGHUP too."""
    os.makedirs(work, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="scratch-", dir=work)
    handlers = {}
    for number in (signal.SIGTERM, signal.SIGHUP):
        handlers[number] = signal.signal(number, lambda received, _: sys.exit(128 + received))
    try:
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        for number, handler in handlers.items():
            signal.signal(number, handler)


def build_floor(folder):
    """Compiles floor.cc, the least walk that answers the query, into
    `folder`."""
    binary = os.path.join(folder, "floor")
    # The compiler's own temporary files go in the folder too.
    subprocess.run(["c++", "-O2", "-std=c++17", "-o", binary, os.path.join(HERE, "floor.cc")],
                   env=dict(os.environ, TMPDIR=folder), check=True)
    return binary


def floors(floor, tree):
    """The bare floor, and the floor that reads each directory's identity
    as kikan's walk does: the one to compare kikan with."""
    return {"floor": [floor, tree], "floor+fstat": [floor, "--identity", tree]}


def floor_count(floor, tree):
    """The files outside dot names, counted by the floor: those every
    query visits and reads."""
    done = subprocess.run([floor, tree], stdout=subprocess.PIPE, check=False)
    if done.returncode != 0:
        sys.exit(f"the floor failed on {tree} (status {done.returncode})")
    return int(done.stdout.split()[0])


TREE_NAME = re.compile(r"(tree|chains|chain|flat)-([1-9][0-9]*)")


def parse_trees(text):
    names = [name for name in text.split(",") if name]
    for name in names:
        if not TREE_NAME.fullmatch(name):
            sys.exit(f"{name}: a tree is tree-N, chains-N, chain-N or flat-N")
    return names


def deepest_path(tree, name):
    """The length of the longest path kikan writes in the tree."""
    shape, size = TREE_NAME.fullmatch(name).groups()
    if shape == "flat":
        return len("C:" + tree) + len(f"/f{int(size)}.dat")
    levels = {"tree": 12, "chains": CHAINS_LENGTH, "chain": int(size)}[shape]
    if shape == "tree":
        return len("C:" + tree) + levels * len("/d000") + len("/f000.dat")
    return len("C:" + tree) + len(f"/c{int(size)}") + (levels - 1) * len("/d") + len("/f0.dat")


def ensure_tree(work, name):
    """The tree called `name` in `work`, built first if missing."""
    shape, size = TREE_NAME.fullmatch(name).groups()
    tree = os.path.join(work, name)
    if deepest_path(tree, name) > KIKAN_LONGEST_PATH:
        sys.exit(f"{name}: in {work} its paths pass kikan's {KIKAN_LONGEST_PATH} bytes;"
                 " choose a shorter --work or a shallower tree")
    if not os.path.isdir(tree):
        arguments = {"tree": [size],
                     "chains": [str(10 * int(size)), "--chain", str(CHAINS_LENGTH)],
                     "chain": [str(10 * int(size)), "--chain", size],
                     "flat": [size, "--flat"]}[shape]
        subprocess.run([sys.executable, os.path.join(HERE, "make_tree.py"), tree] + arguments,
                       check=True)
    return tree


def commands(kikan, floor, tree, period):
    _, code, first, last = period
    # -newermt is strictly newer: the second before the first day, and not
    # newer than the last second of the last day (times are whole seconds).
    start = bound(first - datetime.timedelta(days=1), datetime.time(23, 59, 59))
    end = bound(last, datetime.time(23, 59, 59))
    query = ["-name", ".*", "-prune", "-o", "-type", "f", "-newermt", start, "!", "-newermt", end,
             "-printf", FORMAT]
    return dict({
        "kikan": [kikan, "C:" + tree, code],
        "find": ["find", tree] + query,
        "bfs": ["bfs", tree] + query,
    }, **floors(floor, tree))


ENVIRONMENT = dict(os.environ, TZ="Asia/Tokyo", LC_ALL="C")


def listed_lines(name, command):
    output = subprocess.run(command, env=ENVIRONMENT, stdout=subprocess.PIPE, check=False).stdout
    lines = output.split(b"\n")[:-1]
    if name == "kikan":
        # The header (a blank line, its title, a blank line) goes; paths
        # lose the drive that the others do not print.
        lines = [line.replace(b" C:/", b" /", 1) for line in lines[3:]]
    return sorted(lines)


def timed_run(command, folder):
    # A child's peak RSS counts the memory of the process it was forked
    # from, so GNU time, small itself, forks the tool and reports its peak.
    # Its own CPU time is a few milliseconds, the same for every tool.
    report = os.path.join(folder, "time.txt")
    with open(os.devnull, "wb") as sink:
        begin = time.perf_counter()
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report] + command,
                                   env=ENVIRONMENT, stdout=sink)
        _, _, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - begin
    with open(report) as peak:
        return wall, usage.ru_utime + usage.ru_stime, int(peak.read().split()[-1])


def system_calls(command, folder):
    log = os.path.join(folder, "strace.txt")
    with open(os.devnull, "wb") as sink:
        subprocess.run(["strace", "-c", "-f", "-o", log] + command, env=ENVIRONMENT, stdout=sink,
                       check=True)
    with open(log) as report:
        for line in report:
            fields = line.split()
            if fields and fields[-1] == "total":
                return int(fields[3])
    raise RuntimeError("no total in strace's summary")


# Programs whose times are set against find's and bfs's.
MEASURED = ("kikan", "floor", "floor+fstat")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kikan", default=os.path.join(HERE, "..", "build-release", "kikan"),
                        help="the build of kikan to time (default: build-release/kikan)")
    parser.add_argument("--work", default=DEFAULT_WORK,
                        help=f"folder of the trees and the temporary files"
                             f" (default: {DEFAULT_WORK})")
    parser.add_argument("--trees", default="tree-100000,tree-1000000,chains-100000,chain-2000",
                        help="comma-separated trees to time (default: %(default)s)")
    parser.add_argument("--runs", type=int, default=5,
                        help="timed runs of each tool per tree and period (default: 5)")
    args = parser.parse_args()
    kikan = os.path.abspath(args.kikan)
    work = os.path.abspath(args.work)
    trees = parse_trees(args.trees)
    for tool in ("find", "bfs", "strace", "/usr/bin/time", "c++"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing")
    if not os.access(kikan, os.X_OK):
        sys.exit(f"{kikan} is missing: build it first (see bench/README.md)")
    with scratch_folder(work) as folder:
        floor = build_floor(folder)
        print("| tree | period | listed | tool | wall s | CPU s | RSS MB | calls/file"
              " | wall vs find | wall vs bfs | CPU vs find | CPU vs bfs | wall vs floor+fstat |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        for name in trees:
            time_tree(kikan, floor, ensure_tree(work, name), name, args.runs, folder)


def time_tree(kikan, floor, tree, tree_name, runs, folder):
    reached = floor_count(floor, tree)
    for period in PERIODS:
        programs = commands(kikan, floor, tree, period)
        expected = None
        for name, command in programs.items():
            if name.startswith("floor"):
                continue
            lines = listed_lines(name, command)
            if expected is None:
                expected = lines
            elif lines != expected:
                sys.exit(f"{name} lists other files than kikan ({tree_name}, {period[0]})")
        walls = {name: [] for name in programs}
        cpus = {name: [] for name in programs}
        rss = {name: 0 for name in programs}
        for command in programs.values():
            timed_run(command, folder)  # warm the cache
        for _ in range(runs):
            for name, command in programs.items():
                wall, cpu, peak = timed_run(command, folder)
                walls[name].append(wall)
                cpus[name].append(cpu)
                rss[name] = max(rss[name], peak)
        wall = {name: statistics.median(values) for name, values in walls.items()}
        cpu = {name: statistics.median(values) for name, values in cpus.items()}
        for name, command in programs.items():
            calls = system_calls(command, folder) / reached
            ratios = " | | | | |"
            if name in MEASURED:
                ratios = (f" {wall[name] / wall['find']:.2f} | {wall[name] / wall['bfs']:.2f}"
                          f" | {cpu[name] / cpu['find']:.2f} | {cpu[name] / cpu['bfs']:.2f} |")
                like = wall[name] / wall["floor+fstat"]
                ratios += f" {like:.2f} |" if name != "floor+fstat" else " |"
            print(f"| {tree_name} | {period[0]} | {len(expected)} | {name} | {wall[name]:.3f}"
                  f" | {cpu[name]:.3f} | {rss[name] / 1024:.1f} | {calls:.2f} |{ratios}",
                  flush=True)


if __name__ == "__main__":
    main()
