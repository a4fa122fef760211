#!/bin/sh
# Reads each manual page through man itself, as a reader gets it, from a
# manual hierarchy with a cache of its own that man may write to: in the C
# locale and then in C.UTF-8 (and the other way round) at 80 columns, the
# width man caches, and at 100. A reader in a UTF-8 locale must see the
# nine texts exactly, whatever man formatted and cached before; a reader in
# the C locale what it can show and where to see the rest. Each page is
# also formatted afresh (man -l) at both widths, failing on any warning of
# groff's, on any line wider than the page, on a result header that is not
# shown byte for byte, on a space between Japanese characters, on a path
# or a command (every bold span of the page) broken across two lines, and
# on a line that ends in an opening bracket or begins with a closing one;
# the Japanese page must also have no space after "。" or "、".
#   check_man_pages.sh MAN_DIRECTORY
# MAN_DIRECTORY is the source's man/ (kikan.1, ja/kikan.1), from which the
# hierarchy is made here as the build makes it, or an installed hierarchy
# (man1/, cat1/, ja/man1/, ja/cat1/). The system's manuals and their cache
# are never read or written. Exits 77 (skipped) where man is not installed.
set -u
if ! command -v man >/dev/null 2>&1; then
  echo "man is not installed: manual pages not checked"
  exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
pages=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "$*"
  status=1
}

tree=$work/share/man
mkdir -p "$tree"
if [ -d "$pages/man1" ]; then
  cp -Rp "$pages/." "$tree"
else
  for page in man1/kikan.1:kikan.1:期間指定が必要 ja/man1/kikan.1:ja/kikan.1:該当するファイルはありませんでした; do
    installed=${page%%:*}
    rest=${page#*:}
    source=${rest%%:*}
    text=${rest#*:}
    cat_page=$(echo "$installed" | sed 's/man1/cat1/')
    mkdir -p "$tree/$(dirname "$installed")" "$tree/$(dirname "$cat_page")"
    gzip -9nc "$pages/$source" >"$tree/$installed.gz"
    sh "$here/../packaging/format_cat_page.sh" "$(command -v man)" "$tree/$installed.gz" \
      "$tree/$cat_page.gz" "$text" || exit 1
  done
fi
for directory in "" ja/; do
  page=$tree/${directory}man1/kikan.1.gz
  cat_page=$tree/${directory}cat1/kikan.1.gz
  [ -f "$page" ] || { echo "no ${directory}man1/kikan.1.gz"; exit 1; }
  [ -f "$cat_page" ] || fail "no ${directory}cat1/kikan.1.gz beside ${directory}man1/kikan.1.gz"
  [ "$cat_page" -ot "$page" ] && fail "${directory}cat1/kikan.1.gz is older than its page"
done

# man's cache for the hierarchy, as /var/cache/man is for /usr/share/man.
cache=$work/cache
mkdir -p "$cache/cat1" "$cache/ja/cat1"
echo "MANDB_MAP $tree $cache" >"$work/manpath.config"
read_page() { # LOCALE COLUMNS [man's options]: the page as man shows it
  locale=$1
  columns=$2
  shift 2
  env -u MANOPT -u MANROFFSEQ LC_ALL=$locale MANWIDTH=$columns MANPAGER=cat PAGER=cat \
    MANPATH=$tree man -C "$work/manpath.config" "$@" kikan 2>"$work/read.err"
  if [ -s "$work/read.err" ]; then
    fail "man kikan $* ($locale, $columns columns) says:"
    cat "$work/read.err"
  fi
}
# Lines joined into one, hyphenated words made whole.
joined() {
  tr '\n' ' ' | tr -s ' ' | LC_ALL=C.UTF-8 sed -E 's/([[:alpha:]])[-‐] ([[:alpha:]])/\1\2/g'
}

# The texts as the tool writes them, and as a locale without Japanese
# shows them, each Japanese character a "?".
texts='!! 期間指定が必要
!! PATH の指定はドライブ名から
!! 存在しないドライブ
  !! 始月が正しくない
  !! 始日が正しくない
  !! 終月が正しくない
  !! 終日が正しくない
  !!  期間を正しく指定しなさい
  該当するファイルはありませんでした'
shows_texts() { # FILE INDENT LOCALE: every text on a line of its own
  printf '%s\n' "$texts" | while IFS= read -r text; do
    if [ "$3" = C ]; then
      text=$(printf '%s' "$text" | LC_ALL=C.UTF-8 sed 's/[^ -~]/?/g')
    fi
    grep -qxF -- "$2$text" "$1" || echo "$text"
  done
}
# The author's line, as kikan /x writes it.
author=' このソフトウェアは当年還暦の岩城洋平が作製したものです｡'
shows_author() { # FILE LOCALE
  line=$author
  [ "$2" = C ] && line=$(printf '%s' "$author" | LC_ALL=C.UTF-8 sed 's/[^ -~]/?/g')
  grep -qF -- "$line" "$1"
}
english_reader() { # LOCALE COLUMNS
  read_page "$1" "$2" >"$work/page.txt"
  shows_author "$work/page.txt" "$1" || fail "man kikan ($1, $2 columns) does not show the author's line"
  missing=$(shows_texts "$work/page.txt" "              " "$1")
  [ -z "$missing" ] || fail "man kikan ($1, $2 columns) does not show:
$missing"
  if [ "$1" = C ]; then
    joined <"$work/page.txt" |
      grep -qF 'In a locale whose character set has no Japanese, such as C, each Japanese character of a text shows as "?"; LC_ALL=C.UTF-8 man kikan shows the texts.' ||
      fail "man kikan (C, $2 columns) does not say why it cannot show the texts"
  fi
}
japanese_reader() { # LOCALE COLUMNS
  read_page "$1" "$2" -L ja >"$work/page.txt"
  if [ "$1" = C ]; then
    # Nothing of the page but the commands can be shown.
    grep -qF 'man -L en kikan' "$work/page.txt" ||
      fail "man -L ja kikan (C, $2 columns) does not say where to read it"
  else
    shows_author "$work/page.txt" "$1" || fail "man -L ja kikan ($1, $2 columns) does not show the author's line"
    missing=$(shows_texts "$work/page.txt" "       " "$1")
    [ -z "$missing" ] || fail "man -L ja kikan ($1, $2 columns) does not show:
$missing"
  fi
}
for order in "C C.UTF-8" "C.UTF-8 C"; do
  rm -rf "$cache/cat1/"* "$cache/ja/cat1/"*
  for columns in 80 100; do
    for locale in $order; do
      english_reader "$locale" $columns
      japanese_reader "$locale" $columns
    done
  done
  cached=$(cd "$cache" && find . -type f)
  [ -z "$cached" ] || fail "man cached a rendering of its own ($order): $cached"
  echo "man kikan and man -L ja kikan read in $order, at 80 and 100 columns"
done
# The cat pages are the pages as they stand.
for lang in "" "-L ja"; do
  # shellcheck disable=SC2086
  read_page C.UTF-8 80 $lang >"$work/cached.txt"
  page=$tree/man1/kikan.1.gz
  [ -n "$lang" ] && page=$tree/ja/man1/kikan.1.gz
  env -u MANOPT LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$page" >"$work/fresh.txt" 2>/dev/null
  cmp -s "$work/cached.txt" "$work/fresh.txt" || fail "the cat page of man $lang kikan is not its page formatted"
done

japanese='[\x{3000}-\x{30FF}\x{4E00}-\x{9FFF}\x{FF00}-\x{FFEF}]'
check() { # PAGE LOCALE COLUMNS: the page formatted afresh
  page=$1
  name=${page#"$tree"/}
  name=${name#"$work"/}
  locale=$2
  columns=$3
  out=$work/formatted.txt
  err=$work/formatted.err
  env -u MANOPT LC_ALL=$locale MANWIDTH=$columns MANPAGER=cat PAGER=cat man --warnings -l "$page" >"$out" 2>"$err"
  if [ -s "$err" ]; then
    fail "$name ($locale, $columns columns) warns:"
    cat "$err"
  fi
  width=$(LC_ALL=$locale wc -L <"$out")
  lines=$(wc -l <"$out")
  echo "$name ($locale): $lines lines, $width columns at most of $columns"
  [ "$width" -le "$columns" ] || fail "$name ($locale) is wider than $columns columns"
  [ "$lines" -ge 40 ] || fail "$name ($locale) rendered to almost nothing"
  # The header as the tool writes it, its single spaces kept.
  grep -q '^ *\.\.\.\.bytes yyyy-mm-dd hh:mm \.\.\. path list \.\.\. *$' "$out" ||
    fail "$name ($locale, $columns columns) does not show the result header exactly"
  # A source line break inside Japanese text renders as a space; the
  # synopsis and the terms of a list stand apart from their text on purpose.
  if LC_ALL=C.UTF-8 grep -v '^       kikan ' "$out" | sed -E 's/^ {7}[^ ]+ +//' |
    LC_ALL=C.UTF-8 grep -P "$japanese +$japanese"; then
    fail "$name ($locale, $columns columns) has a space between Japanese characters"
  fi
  unbroken_spans "$page" "$out" "$name ($locale, $columns columns)"
}
# Every bold span of a page's source (a path, a command, a name), one a
# line, as the page shows it: spaces collapsed, escapes resolved. The
# texts of .JA, in two renderings, are checked as texts above; in the
# Japanese page, the note for a device without Japanese is left out.
bold_spans() { # PAGE
  gzip -dc "$1" | LC_ALL=C.UTF-8 perl -CSD -ne '
    BEGIN { $body = 1 }
    if (/^\.if !.\\\*\(\.T.utf8. \\\{/) { $body = 0; next }
    if (!$body) { $body = 1 if /^\.\\\}/; next }
    next if /^[.\x27]\\"/ || /^\.(JA|de|ie|el|if|TH)\b/;
    chomp;
    my @spans;
    if (/^\.(B|BR|RB|BI|IB)\s+(.*)$/) {
      my ($macro, $rest) = ($1, $2);
      my @arguments;
      push @arguments, defined $1 ? $1 : $2 while $rest =~ /"((?:[^"\\]|\\.)*)"|((?:[^\s\\]|\\.)+)/g;
      # The alternating macros set their pieces side by side.
      push @spans, join($macro eq "B" ? " " : "", @arguments);
    }
    push @spans, $1 while /\\fB(.*?)\\f[PR]/g;
    for (@spans) {
      s/\\[ ~]/ /g;
      s/\\-/-/g;
      s/\\\(mu/\x{D7}/g;
      s/\\[%:&c]//g;
      s/\\e/\x{1}/g;
      next if /\\/;  # an escape this does not resolve
      s/\x{1}/\\/g;
      s/ +/ /g;
      s/^ | $//g;
      print "$_\n" if length;
    }'
}
# Each span as often on one line as the source has it, so none is broken.
unbroken_spans() { # PAGE FORMATTED NAME
  bold_spans "$1" >"$work/spans.txt"
  LC_ALL=C.UTF-8 perl -CSD -e '
    open my $spans, "<", $ARGV[0] or die;
    my %wanted;
    while (<$spans>) { chomp; $wanted{$_}++ }
    open my $page, "<", $ARGV[1] or die;
    my @lines;
    while (<$page>) { chomp; s/ +/ /g; s/^ //; push @lines, $_ }
    for my $span (sort keys %wanted) {
      my $shown = 0;
      for (@lines) { my $at = 0; while (($at = index($_, $span, $at)) >= 0) { $shown++; $at += length $span } }
      print "$span\n" if $shown < $wanted{$span};
    }' "$work/spans.txt" "$2" >"$work/broken.txt"
  [ -s "$work/spans.txt" ] || fail "$3: no bold span found in the source"
  if [ -s "$work/broken.txt" ]; then
    fail "$3 breaks across lines:"
    cat "$work/broken.txt"
  fi
  if LC_ALL=C.UTF-8 grep -nP '[(（「\[] *$|^ *[)）」\]、。]' "$2"; then
    fail "$3 ends a line in an opening bracket or begins one with a closing bracket (above)"
  fi
}
check_japanese_punctuation() {
  page=$1
  columns=$2
  if env -u MANOPT LC_ALL=C.UTF-8 MANWIDTH=$columns MANPAGER=cat PAGER=cat man -l "$page" 2>/dev/null |
    LC_ALL=C.UTF-8 grep -P '[。、] +\S'; then
    name=${page#"$tree"/}
    fail "${name#"$work"/} ($columns columns) has a space after 。 or 、"
  fi
}
# man formats a page of a hierarchy's ja/ with groff's Japanese rules,
# which break lines between any two Japanese characters; a page read by
# its path alone (man -l man/ja/kikan.1) without them. Both are read, in
# C.UTF-8 and, where it is installed, in ja_JP.UTF-8.
mkdir -p "$work/alone/ja" "$work/alone/en"
cp "$tree/ja/man1/kikan.1.gz" "$work/alone/ja/kikan.1.gz"
cp "$tree/man1/kikan.1.gz" "$work/alone/en/kikan.1.gz"
utf8_locales=C.UTF-8
if locale -a 2>/dev/null | grep -qix 'ja_JP.utf-\{0,1\}8'; then utf8_locales="C.UTF-8 ja_JP.UTF-8"; fi
for columns in 80 100; do
  check "$tree/man1/kikan.1.gz" C $columns
  check "$work/alone/en/kikan.1.gz" C $columns
  for locale in $utf8_locales; do
    check "$tree/man1/kikan.1.gz" $locale $columns
    check "$work/alone/en/kikan.1.gz" $locale $columns
    check "$tree/ja/man1/kikan.1.gz" $locale $columns
    check "$work/alone/ja/kikan.1.gz" $locale $columns
  done
  check_japanese_punctuation "$tree/ja/man1/kikan.1.gz" $columns
  check_japanese_punctuation "$work/alone/ja/kikan.1.gz" $columns
done
exit $status
