#!/bin/sh
# Renders each manual page as man shows it at 80 columns and fails on any
# warning of groff's and on any line wider than 80 columns. The English
# page must read in any locale, the Japanese one in a UTF-8 locale.
#   check_man_pages.sh MAN_DIRECTORY
# Exits 77 (skipped) where man is not installed.
set -u
pages=$1
if ! command -v man >/dev/null 2>&1; then
  echo "man is not installed: manual pages not checked"
  exit 77
fi
status=0
check() {
  page=$1
  locale=$2
  out=$(mktemp)
  err=$(mktemp)
  LC_ALL=$locale MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings -l "$page" >"$out" 2>"$err"
  if [ -s "$err" ]; then
    echo "$page ($locale) warns:"
    cat "$err"
    status=1
  fi
  width=$(LC_ALL=$locale wc -L <"$out")
  lines=$(wc -l <"$out")
  echo "$page ($locale): $lines lines, $width columns at most"
  if [ "$width" -gt 80 ]; then
    echo "$page ($locale) is wider than 80 columns"
    status=1
  fi
  if [ "$lines" -lt 40 ]; then
    echo "$page ($locale) rendered to almost nothing"
    status=1
  fi
  # A source line break inside Japanese text renders as a space; the
  # synopsis and the terms of a list stand apart from their text on purpose.
  japanese='[\x{3000}-\x{30FF}\x{4E00}-\x{9FFF}\x{FF00}-\x{FFEF}]'
  if LC_ALL=C.UTF-8 grep -v '^       kikan ' "$out" | sed -E 's/^ {7}[^ ]+ +//' |
    LC_ALL=C.UTF-8 grep -P "$japanese +$japanese"; then
    echo "$page ($locale) has a space between Japanese characters"
    status=1
  fi
  rm -f "$out" "$err"
}
check "$pages/kikan.1" C
check "$pages/kikan.1" C.UTF-8
check "$pages/ja/kikan.1" C.UTF-8
exit $status
