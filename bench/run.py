#!/usr/bin/env python3
"""Times kikan against GNU find and bfs on the same trees, same queries.

For each tree (built by make_tree.py when missing) and each period, the
three tools first must print the same set of lines; then each runs once to
warm the cache and RUNS times more, interleaved, with standard output to
/dev/null. Reported: median wall and CPU (user + system) seconds, kikan's
ratios to find and bfs (and those of floor.cc, the least walk that can
answer the query, which shows how far any single-threaded tool can go),
peak RSS (GNU time) and system calls per file
(`strace -c -f`, over the files outside dot names, which every query
reads). Needs find, bfs, strace and GNU time (Debian: findutils,
bfs, strace, time).
"""
import argparse
import datetime
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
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


def build_floor():
    """Compiles floor.cc, the least walk that answers the query."""
    binary = "/tmp/kikan-bench-floor"
    subprocess.run(["c++", "-O2", "-std=c++17", "-o", binary, os.path.join(HERE, "floor.cc")],
                   check=True)
    return binary


def commands(kikan, floor, tree, period):
    _, code, first, last = period
    # -newermt is strictly newer: the second before the first day, and not
    # newer than the last second of the last day (times are whole seconds).
    start = bound(first - datetime.timedelta(days=1), datetime.time(23, 59, 59))
    end = bound(last, datetime.time(23, 59, 59))
    query = ["-name", ".*", "-prune", "-o", "-type", "f", "-newermt", start, "!", "-newermt", end,
             "-printf", FORMAT]
    return {
        "kikan": [kikan, "C:" + tree, code],
        "find": ["find", tree] + query,
        "bfs": ["bfs", tree] + query,
        "floor": [floor, tree],
    }


ENVIRONMENT = dict(os.environ, TZ="Asia/Tokyo", LC_ALL="C")


def listed_lines(name, command):
    output = subprocess.run(command, env=ENVIRONMENT, stdout=subprocess.PIPE, check=False).stdout
    lines = output.split(b"\n")[:-1]
    if name == "kikan":
        # The header (a blank line, its title, a blank line) goes; paths
        # lose the drive that the others do not print.
        lines = [line.replace(b" C:/", b" /", 1) for line in lines[3:]]
    return sorted(lines)


def timed_run(command):
    # A child's peak RSS counts the memory of the process it was forked
    # from, so GNU time, small itself, forks the tool and reports its peak.
    # Its own CPU time is a few milliseconds, the same for every tool.
    report = "/tmp/kikan-bench-time.txt"
    with open(os.devnull, "wb") as sink:
        begin = time.perf_counter()
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report] + command,
                                   env=ENVIRONMENT, stdout=sink)
        _, _, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - begin
    with open(report) as peak:
        return wall, usage.ru_utime + usage.ru_stime, int(peak.read().split()[-1])


def system_calls(command):
    log = "/tmp/kikan-bench-strace.txt"
    with open(os.devnull, "wb") as sink:
        subprocess.run(["strace", "-c", "-f", "-o", log] + command, env=ENVIRONMENT, stdout=sink,
                       check=True)
    with open(log) as report:
        for line in report:
            fields = line.split()
            if fields and fields[-1] == "total":
                return int(fields[3])
    raise RuntimeError("no total in strace's summary")


def reached_files(tree):
    """Files outside dot names: those every query visits and reads."""
    count = 0
    for _, directories, names in os.walk(tree):
        directories[:] = [name for name in directories if not name.startswith(".")]
        count += sum(1 for name in names if not name.startswith("."))
    return count


def ensure_tree(work, files):
    tree = os.path.join(work, f"tree-{files}")
    if not os.path.isdir(tree):
        subprocess.run([sys.executable, os.path.join(HERE, "make_tree.py"), tree, str(files)],
                       check=True)
    return tree


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--kikan", default=os.path.join(HERE, "..", "build-release", "kikan"))
    parser.add_argument("--work", default="/tmp/kikan-bench")
    parser.add_argument("--files", default="100000,1000000")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    kikan = os.path.abspath(args.kikan)
    for tool in ("find", "bfs", "strace", "/usr/bin/time", "c++"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing")
    floor = build_floor()

    print("| files | period | listed | tool | wall s | CPU s | RSS MB | calls/file"
          " | wall vs find | wall vs bfs | CPU vs find | CPU vs bfs | wall vs floor |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for files in (int(count) for count in args.files.split(",")):
        tree = ensure_tree(args.work, files)
        reached = reached_files(tree)
        for period in PERIODS:
            runs = commands(kikan, floor, tree, period)
            expected = None
            for name, command in runs.items():
                if name == "floor":
                    continue
                lines = listed_lines(name, command)
                if expected is None:
                    expected = lines
                elif lines != expected:
                    sys.exit(f"{name} lists other files than kikan ({files}, {period[0]})")
            walls = {name: [] for name in runs}
            cpus = {name: [] for name in runs}
            rss = {name: 0 for name in runs}
            for name, command in runs.items():
                timed_run(command)  # warm the cache
            for _ in range(args.runs):
                for name, command in runs.items():
                    wall, cpu, peak = timed_run(command)
                    walls[name].append(wall)
                    cpus[name].append(cpu)
                    rss[name] = max(rss[name], peak)
            wall = {name: statistics.median(values) for name, values in walls.items()}
            cpu = {name: statistics.median(values) for name, values in cpus.items()}
            for name, command in runs.items():
                calls = system_calls(command) / reached
                ratios = ""
                if name == "kikan":
                    ratios = (f" {wall['kikan'] / wall['find']:.2f} | {wall['kikan'] / wall['bfs']:.2f}"
                              f" | {cpu['kikan'] / cpu['find']:.2f} | {cpu['kikan'] / cpu['bfs']:.2f}"
                              f" | {wall['kikan'] / wall['floor']:.2f} |")
                elif name == "floor":
                    ratios = (f" {wall['floor'] / wall['find']:.2f} | {wall['floor'] / wall['bfs']:.2f}"
                              f" | {cpu['floor'] / cpu['find']:.2f} | {cpu['floor'] / cpu['bfs']:.2f}"
                              " | |")
                else:
                    ratios = " | | | | |"
                print(f"| {files} | {period[0]} | {len(expected)} | {name} | {wall[name]:.3f}"
                      f" | {cpu[name]:.3f} | {rss[name] / 1024:.1f} | {calls:.2f} |{ratios}",
                      flush=True)


if __name__ == "__main__":
    main()
