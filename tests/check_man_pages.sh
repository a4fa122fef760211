#!/bin/sh
# Renders each manual page as man shows it at 80 and at 100 columns and
# fails on any warning of groff's, on any line wider than the page, on a
# result header that is not shown byte for byte, and on a space between
# Japanese characters. The Japanese page must also have no space after
# "。" or "、". The English page must read in any locale, the Japanese one
# in a UTF-8 locale.
#   check_man_pages.sh MAN_DIRECTORY
# Exits 77 (skipped) where man is not installed.
set -u
pages=$1
if ! command -v man >/dev/null 2>&1; then
  echo "man is not installed: manual pages not checked"
  exit 77
fi
status=0
fail() {
  echo "$*"
  status=1
}
japanese='[\x{3000}-\x{30FF}\x{4E00}-\x{9FFF}\x{FF00}-\x{FFEF}]'
check() {
  page=$1
  locale=$2
  columns=$3
  out=$(mktemp)
  err=$(mktemp)
  LC_ALL=$locale MANWIDTH=$columns MANPAGER=cat PAGER=cat man --warnings -l "$page" >"$out" 2>"$err"
  if [ -s "$err" ]; then
    fail "$page ($locale, $columns columns) warns:"
    cat "$err"
  fi
  width=$(LC_ALL=$locale wc -L <"$out")
  lines=$(wc -l <"$out")
  echo "$page ($locale): $lines lines, $width columns at most of $columns"
  [ "$width" -le "$columns" ] || fail "$page ($locale) is wider than $columns columns"
  [ "$lines" -ge 40 ] || fail "$page ($locale) rendered to almost nothing"
  # The header as the tool writes it, its single spaces kept.
  grep -q '^ *\.\.\.\.bytes yyyy-mm-dd hh:mm \.\.\. path list \.\.\. *$' "$out" ||
    fail "$page ($locale, $columns columns) does not show the result header exactly"
  # A source line break inside Japanese text renders as a space; the
  # synopsis and the terms of a list stand apart from their text on purpose.
  if LC_ALL=C.UTF-8 grep -v '^       kikan ' "$out" | sed -E 's/^ {7}[^ ]+ +//' |
    LC_ALL=C.UTF-8 grep -P "$japanese +$japanese"; then
    fail "$page ($locale, $columns columns) has a space between Japanese characters"
  fi
  rm -f "$out" "$err"
}
check_japanese_punctuation() {
  page=$1
  columns=$2
  if LC_ALL=C.UTF-8 MANWIDTH=$columns MANPAGER=cat PAGER=cat man -l "$page" 2>/dev/null |
    LC_ALL=C.UTF-8 grep -P '[。、] +\S'; then
    fail "$page ($columns columns) has a space after 。 or 、"
  fi
}
for columns in 80 100; do
  check "$pages/kikan.1" C $columns
  check "$pages/kikan.1" C.UTF-8 $columns
  check "$pages/ja/kikan.1" C.UTF-8 $columns
  check_japanese_punctuation "$pages/ja/kikan.1" $columns
done
exit $status
