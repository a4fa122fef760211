#!/bin/sh
# Installs a build as the README says (cmake --install --strip) into a
# fresh prefix whose name holds a space, and checks that it holds the
# stripped program, both manual pages and their cat pages, and nothing else
# (nothing Debian-only); that the program runs from there; and that the
# README's uninstall commands remove every file and every directory the
# install made, but keep a directory that holds something of its own.
#   check_install.sh BUILD_DIRECTORY
set -u
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "$*"
  status=1
}

# The README's uninstall commands, for a prefix.
uninstall() {
  tr '\n' '\0' <"$build/install_manifest.txt" | xargs -0 rm -f --
  (cd "$1" && rmdir bin share/man/man1 share/man/cat1 share/man/ja/man1 share/man/ja/cat1 \
    share/man/ja share/man share) 2>"$work/rmdir.err"
}

prefix="$work/my prefix"
cmake --install "$build" --prefix "$prefix" --strip >/dev/null || exit 1
found=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
expected="./bin/kikan "
if command -v man >/dev/null 2>&1; then
  expected="$expected./share/man/cat1/kikan.1.gz ./share/man/ja/cat1/kikan.1.gz "
fi
expected="$expected./share/man/ja/man1/kikan.1.gz ./share/man/man1/kikan.1.gz "
if [ "$found" != "$expected" ]; then
  echo "installed: $found"
  echo "expected:  $expected"
  exit 1
fi
"$prefix/bin/kikan" / >/dev/null || fail "the installed kikan does not run"
# Stripped: no symbol table, and none of the compiler's notes.
if readelf -S "$prefix/bin/kikan" | grep -q '\.symtab'; then fail "the installed kikan is not stripped"; fi
if readelf -S "$prefix/bin/kikan" | grep -q '\.comment'; then fail "the installed kikan keeps a .comment section"; fi
if command -v file >/dev/null 2>&1; then
  file "$prefix/bin/kikan" | grep -q ', stripped' || fail "file does not call the installed kikan stripped"
fi
# man takes a cat page that is not older than its page.
for directory in "" ja/; do
  cat_page="$prefix/share/man/${directory}cat1/kikan.1.gz"
  if [ -f "$cat_page" ] && [ "$cat_page" -ot "$prefix/share/man/${directory}man1/kikan.1.gz" ]; then
    fail "${directory}cat1/kikan.1.gz is installed older than its page"
  fi
done

uninstall "$prefix"
[ -s "$work/rmdir.err" ] && { cat "$work/rmdir.err"; fail "rmdir complains after a fresh install"; }
left=$(cd "$prefix" && find . -mindepth 1)
[ -z "$left" ] || fail "left after uninstalling: $left"

# A prefix whose bin and share hold something else: those stay, as does
# what they hold; the directories only kikan used go.
prefix="$work/shared prefix"
mkdir -p "$prefix/bin" "$prefix/share/doc"
: >"$prefix/bin/other"
cmake --install "$build" --prefix "$prefix" --strip >/dev/null || exit 1
uninstall "$prefix"
left=$(cd "$prefix" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./bin ./bin/other ./share ./share/doc " ] || fail "left in a shared prefix: $left"

[ $status -eq 0 ] && echo "installs bin/kikan, stripped, and the manual pages, and uninstalls from a prefix with a space"
exit $status
