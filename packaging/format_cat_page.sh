#!/bin/sh
# Formats a manual page as man-db keeps it in its cache: 80 columns on the
# UTF-8 device, compressed, and dated as the page. Installed as the page's
# cat page (cat1 beside man1), it is what man shows at that width to every
# reader, so man never formats the page itself and caches a rendering made
# where Japanese cannot be shown, to serve it later to a reader who could.
#   format_cat_page.sh MAN PAGE CAT_PAGE TEXT
# PAGE is the compressed page as installed; TEXT is a Japanese text that
# the formatted page must show.
set -eu
man=$1
page=$2
cat_page=$3
text=$4
formatted=$cat_page.txt
LC_ALL=C.UTF-8 MANWIDTH=80 MAN_KEEP_FORMATTING=1 MANPAGER=cat PAGER=cat MANOPT= MANROFFOPT= \
  "$man" -l "$page" >"$formatted"
backspace=$(printf '\b')
if ! LC_ALL=C.UTF-8 sed "s/.$backspace//g" "$formatted" | grep -qF -- "$text"; then
  echo "$page: man did not format it in UTF-8 (it needs the C.UTF-8 locale)"
  rm -f "$formatted"
  exit 1
fi
gzip -9nc "$formatted" >"$cat_page"
rm -f "$formatted"
# man-db takes a cat page that is not older than its page for that page.
touch -r "$page" "$cat_page"
