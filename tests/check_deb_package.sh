#!/bin/sh
# Makes the Debian package from the install rules of a build and checks
# its name, its fields and its files.
#   check_deb_package.sh BUILD_DIRECTORY VERSION HARDENED
# HARDENED is ON for a release build with the hardening flags (a sanitized
# build has none of them).
# Exits 77 (skipped) where dpkg-deb or dpkg-shlibdeps is missing.
set -u
build=$(cd "$1" && pwd)
version=$2
hardened=${3:-ON}
for tool in dpkg-deb dpkg-shlibdeps; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "$tool is not installed (Debian: dpkg-dev): package not checked"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "$*"
  status=1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
# Named for the machine's own architecture, as the README gives it.
architecture=$(dpkg --print-architecture)
name=kikan_${version}-1_${architecture}.deb
package="$work/$name"
[ -f "$package" ] || { ls "$work"; fail "no $name"; exit 1; }

field() { dpkg-deb -f "$package" "$1"; }
[ "$(field Package)" = kikan ] || fail "Package: $(field Package)"
[ "$(field Version)" = ${version}-1 ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$architecture" ] || fail "Architecture: $(field Architecture)"
case "$(field Depends)" in
  *libc6*) ;;
  *) fail "Depends does not name libc6: $(field Depends)" ;;
esac
[ -n "$(field Description)" ] || fail "no Description"

dpkg-deb -c "$package" | awk '{print $NF}' >"$work/files"
cat_pages=
command -v man >/dev/null 2>&1 && cat_pages="./usr/share/man/cat1/kikan.1.gz ./usr/share/man/ja/cat1/kikan.1.gz"
for file in ./usr/bin/kikan ./usr/share/man/man1/kikan.1.gz ./usr/share/man/ja/man1/kikan.1.gz \
  $cat_pages ./usr/share/doc/kikan/README.md ./usr/share/doc/kikan/copyright \
  ./usr/share/doc/kikan/changelog.Debian.gz ./usr/share/lintian/overrides/kikan; do
  grep -qx "$file" "$work/files" || fail "missing $file"
done
dpkg-deb -x "$package" "$work/root"
gzip -dc "$work/root/usr/share/man/man1/kikan.1.gz" | grep -q "^\.TH KIKAN 1" ||
  fail "man1/kikan.1.gz is no manual page"
gzip -dc "$work/root/usr/share/man/ja/man1/kikan.1.gz" | grep -q "ユーザーコマンド" ||
  fail "ja/man1/kikan.1.gz is not the Japanese page"
# The manual pages as man shows them from the package, in C and then in
# C.UTF-8 with man's cache in play.
if [ -n "$cat_pages" ]; then
  sh "$(dirname "$0")/check_man_pages.sh" "$work/root/usr/share/man" >"$work/man.log" ||
    { cat "$work/man.log"; fail "the packaged manual pages do not read right"; }
fi
if command -v file >/dev/null 2>&1; then
  file "$work/root/usr/bin/kikan" | grep -q "not stripped" && fail "kikan is not stripped"
fi
"$work/root/usr/bin/kikan" / >/dev/null || fail "the packaged kikan does not run"
head -1 "$work/root/usr/share/doc/kikan/copyright" | grep -q "^Format: .*copyright-format/1.0/" ||
  fail "the copyright file is not machine-readable"
grep -q "^License: Expat" "$work/root/usr/share/doc/kikan/copyright" || fail "no licence in copyright"
gzip -dc "$work/root/usr/share/doc/kikan/changelog.Debian.gz" | head -1 | grep -q "^kikan (${version}-1)" ||
  fail "changelog.Debian.gz does not name kikan ${version}-1"

# Hardened as Debian builds its packages, and without the compiler's notes.
if command -v readelf >/dev/null 2>&1; then
  binary="$work/root/usr/bin/kikan"
  if [ "$hardened" = ON ]; then
    readelf -d "$binary" | grep -q "BIND_NOW" || fail "kikan is not linked with -z now"
    readelf -l "$binary" | grep -q "GNU_RELRO" || fail "kikan has no read-only relocations"
    readelf -W --dyn-syms "$binary" | grep -q "__stack_chk_fail" || fail "kikan has no stack protector"
  fi
  readelf -S "$binary" | grep -q "\.comment" && fail "kikan keeps a .comment section"
fi

# lintian, where installed: no error and no warning but about the
# maintainer's address, which whoever publishes the package sets
# (KIKAN_MAINTAINER).
if command -v lintian >/dev/null 2>&1; then
  lintian -EvIL +pedantic "$package" >"$work/lintian.txt" 2>/dev/null
  grep -E "^[EW]: " "$work/lintian.txt" |
    grep -vE "^[EW]: kikan: (malformed-contact|bogus-mail-host|mail-address-loops-or-bounces)" \
      >"$work/lintian-faults.txt"
  if [ -s "$work/lintian-faults.txt" ]; then
    cat "$work/lintian-faults.txt"
    fail "lintian finds faults in the package"
  else
    echo "lintian: $(grep -c "^[A-Z]: " "$work/lintian.txt") tags, none an error or warning"
  fi
else
  echo "lintian is not installed: its checks skipped"
fi
[ $status -eq 0 ] && echo "$name: $(field Depends); $(wc -l <"$work/files") entries"
exit $status
