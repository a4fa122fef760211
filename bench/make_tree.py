#!/usr/bin/env python3
"""Builds a benchmark tree: the same tree for the same shape, size and seed.

The bushy tree (the default): directories hold 5 to 200 entries and go at
most 12 levels deep; about one name in fifty begins with a dot.

With --chain LENGTH: FILES / 10 directories of 10 files each, in chains
of LENGTH directories hanging from the root (the last chain may be
shorter); each directory holds its 10 files and the next one of its
chain. One chain as long as all the directories is a single deep chain.
Names are short (d, f0.dat .. f9.dat) so that deep paths stay short.

With --flat: FILES files in the root alone (f0.dat, f1.dat, ...), the
largest listing the walk holds.

Sizes are sparse, so a large tree costs inodes, not disk. Access and
write times are whole seconds spread evenly over 2000-01-01 .. 2026-12-31
UTC+9.
"""
import argparse
import collections
import os
import random
import sys

FIRST = 946652400  # 2000-01-01 00:00 UTC+9
LAST = 1798729199  # 2026-12-31 23:59:59 UTC+9
SIZES = (0, 1, 17, 512, 4096, 65536, 1234567, 5368709120)
SIZE_WEIGHTS = (10, 10, 20, 20, 20, 15, 4, 1)
MAX_DEPTH = 12
MIN_ENTRIES = 5
MAX_ENTRIES = 200
AVERAGE_ENTRIES = (MIN_ENTRIES + MAX_ENTRIES) // 2


def build(root, files, seed):
    rng = random.Random(seed)
    os.makedirs(root)
    pending = collections.deque([(root, 1)])
    made_files = made_dirs = 0
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL
    while pending:
        # Mostly breadth first, with deep runs now and then.
        directory, depth = pending.pop() if rng.random() < 0.3 else pending.popleft()
        # Every directory still waiting keeps MIN_ENTRIES files for itself.
        budget = files - made_files - MIN_ENTRIES * len(pending)
        entries = rng.randint(MIN_ENTRIES, MAX_ENTRIES)
        # New directories only while those made cannot hold the files left.
        growing = made_files + AVERAGE_ENTRIES * (len(pending) + 1) < files
        subdirs = rng.randint(2, 4) if growing and depth < MAX_DEPTH else 0
        if budget - MIN_ENTRIES * subdirs < MIN_ENTRIES:
            subdirs = 0
        own_files = min(entries - subdirs, budget - MIN_ENTRIES * subdirs)
        names = [("d", index) for index in range(subdirs)]
        names += [("f", index) for index in range(subdirs, subdirs + own_files)]
        for kind, index in names:
            dot = "." if rng.random() < 0.02 else ""
            if kind == "d":
                path = os.path.join(directory, f"{dot}d{index:03d}")
                os.mkdir(path)
                made_dirs += 1
                pending.append((path, depth + 1))
                continue
            path = os.path.join(directory, f"{dot}f{index:03d}.dat")
            fd = os.open(path, flags, 0o644)
            size = rng.choices(SIZES, SIZE_WEIGHTS)[0]
            if size:
                os.ftruncate(fd, size)
            access = rng.randint(FIRST, LAST)
            modify = rng.randint(FIRST, LAST)
            os.utime(fd, (access, modify))
            os.close(fd)
            made_files += 1
    if made_files != files:
        sys.exit(f"made {made_files} files, not {files}")
    return made_files, made_dirs


CHAIN_FILES = 10  # files in each directory of a chain


def write_file(directory_fd, name, rng):
    fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=directory_fd)
    size = rng.choices(SIZES, SIZE_WEIGHTS)[0]
    if size:
        os.ftruncate(fd, size)
    access = rng.randint(FIRST, LAST)
    modify = rng.randint(FIRST, LAST)
    os.utime(fd, (access, modify))
    os.close(fd)


def build_chains(root, files, length, seed):
    if files % CHAIN_FILES != 0 or length < 1:
        sys.exit(f"chains need a file count that is a multiple of {CHAIN_FILES} and a length")
    rng = random.Random(seed)
    os.makedirs(root)
    directories = files // CHAIN_FILES
    made = 0
    root_fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for chain in range(0, directories, length):
        # Chains are named c0, c1, ... at the root; every level below is
        # "d". Each is made relative to its parent: a deep chain's paths
        # pass the system's limit.
        parent, name = os.dup(root_fd), f"c{chain // length}"
        for _ in range(min(length, directories - chain)):
            os.mkdir(name, dir_fd=parent)
            directory = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=parent)
            os.close(parent)
            made += 1
            for index in range(CHAIN_FILES):
                write_file(directory, f"f{index}.dat", rng)
            parent, name = directory, "d"
        os.close(parent)
    os.close(root_fd)
    return files, made


def build_flat(root, files, seed):
    rng = random.Random(seed)
    os.makedirs(root)
    root_fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for index in range(files):
        write_file(root_fd, f"f{index}.dat", rng)
    os.close(root_fd)
    return files, 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("root", help="directory to create (must not exist)")
    parser.add_argument("files", type=int)
    parser.add_argument("--chain", type=int, metavar="LENGTH",
                        help="directories of 10 files in chains of LENGTH levels")
    parser.add_argument("--flat", action="store_true", help="every file in the root alone")
    parser.add_argument("--seed", type=int, default=20261220)
    args = parser.parse_args()
    if args.flat:
        made_files, made_dirs = build_flat(args.root, args.files, args.seed)
    elif args.chain is None:
        made_files, made_dirs = build(args.root, args.files, args.seed)
    else:
        made_files, made_dirs = build_chains(args.root, args.files, args.chain, args.seed)
    print(f"{args.root}: {made_files} files, {made_dirs} directories")


if __name__ == "__main__":
    main()
