#!/bin/sh
# Installs a build into a fresh prefix as the README says, and checks that
# it holds the program and both manual pages and nothing else (nothing
# Debian-only), that the program runs from there, and that removing what
# the install manifest lists leaves nothing behind.
#   check_install.sh BUILD_DIRECTORY
set -u
build=$(cd "$1" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || exit 1
found=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
expected="./bin/kikan ./share/man/ja/man1/kikan.1.gz ./share/man/man1/kikan.1.gz "
if [ "$found" != "$expected" ]; then
  echo "installed: $found"
  echo "expected:  $expected"
  exit 1
fi
"$prefix/bin/kikan" / >/dev/null || { echo "the installed kikan does not run"; exit 1; }
# Uninstalling: every file the manifest names.
xargs rm -f <"$build/install_manifest.txt"
left=$(find "$prefix" -type f)
[ -z "$left" ] || { echo "left after removing the manifest's files: $left"; exit 1; }
echo "installs bin/kikan and both manual pages, and nothing else"
