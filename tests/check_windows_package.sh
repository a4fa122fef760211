#!/bin/sh
# Makes the Windows zip from a MinGW-w64 build and checks what it holds:
# the stripped program with its version resource and its manifest, its
# guide in Shift-JIS for a Japanese console, and its licence.
#   check_windows_package.sh WINDOWS_BUILD_DIRECTORY VERSION
set -u
build=$(cd "$1" && pwd)
version=$2
status=0
fail() {
  printf '%s\n' "$*"  # dash's echo would take the "\b" of a path for a backspace
  status=1
}

cmake --build "$build" --target package >"$build/package.log" 2>&1 ||
  { cat "$build/package.log"; exit 1; }
zip="$build/kikan-${version}-windows-x64.zip"
[ -f "$zip" ] || { echo "no $zip"; exit 1; }
listing=$(cd "$build" && cmake -E tar tf "$zip")
for file in kikan.exe kikan.txt LICENSE.txt; do
  echo "$listing" | grep -qx "$file" || fail "the zip lacks $file"
done
echo "$listing" | grep -qx README.md && fail "the zip holds the developers' README"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip")
exe="$work/kikan.exe"

# The guide: Shift-JIS, every line ending in CR LF, at most 79 columns as
# a console shows it (a line of 80 wraps into an empty one on an
# 80-column console), Japanese first and then English, each saying to
# open it in Notepad on a UTF-8 console.
for text in kikan.txt LICENSE.txt; do
  if tr -d '\r' <"$work/$text" | cmp -s - "$work/$text"; then fail "$text has no CR LF"; fi
  [ "$(tr -cd '\n' <"$work/$text" | wc -c)" = "$(tr -cd '\r' <"$work/$text" | wc -c)" ] ||
    fail "$text has a line end that is not CR LF"
done
guide=$(iconv -f CP932 -t UTF-8 "$work/kikan.txt" | tr -d '\r') || fail "kikan.txt is not Shift-JIS"
width=$(printf '%s\n' "$guide" | LC_ALL=C.UTF-8 wc -L)
[ "$width" -le 79 ] || fail "kikan.txt is $width columns wide"
printf '%s\n' "$guide" | grep -q 'メモ帳で開く' || fail "kikan.txt does not say, in Japanese, to use Notepad"
printf '%s\n' "$guide" | grep -q 'open it in Notepad' || fail "kikan.txt does not say, in English, to use Notepad"
# The halves part at a rule of 79 dashes.
rule=$(printf '%s\n' "$guide" | grep -nx -- '-\{79\}' | head -1 | cut -d: -f1)
[ -n "$rule" ] || { echo "kikan.txt has no rule of 79 dashes between its halves"; exit 1; }
japanese_half=$(printf '%s\n' "$guide" | sed -n "1,$((rule - 1))p")
english_half=$(printf '%s\n' "$guide" | sed -n "$((rule + 1)),\$p")
printf '%s\n' "$japanese_half" | grep -qx '使い方' && printf '%s\n' "$english_half" | grep -qx 'Usage' ||
  fail "kikan.txt does not give Japanese first, then English"
# Installing and uninstalling, in each half, step by step: each step
# (a command as it is typed, or what to choose) under its heading, before
# the next heading.
steps() { # HALF INSTALL_HEADING UNINSTALL_HEADING STEPS...: each "heading|text"
  half=$1
  install=$2
  uninstall=$3
  shift 3
  eval "text=\$${half}_half"
  for step in "$@"; do
    # Through the environment: awk -v would take each "\b" for a backspace.
    heading=$install
    [ "${step%%|*}" = install ] || heading=$uninstall
    printf '%s\n' "$text" | heading=$heading wanted=${step#*|} awk '
      /^[^ ]/ { section = $0 }
      section == ENVIRON["heading"] && index($0, ENVIRON["wanted"]) { found = 1 }
      END { exit !found }' || fail "kikan.txt ($half) lacks, under ${step%%|*}: ${step#*|}"
  done
}
commands='install|       mkdir "%USERPROFILE%\bin"
install|       explorer "%USERPROFILE%\bin"
install|       rundll32 sysdm.cpl,EditEnvironmentVariables
install|echo %USERPROFILE%\bin
install|Windows 7
install|where kikan
uninstall|       del "%USERPROFILE%\bin\kikan.exe"
uninstall|       del "%USERPROFILE%\bin\kikan.txt"
uninstall|       del "%USERPROFILE%\bin\LICENSE.txt"
uninstall|       rmdir "%USERPROFILE%\bin"'
old_ifs=$IFS
IFS='
'
# shellcheck disable=SC2086
steps japanese インストール アンインストール $commands 'install|「すべて展開」' \
  'install|Path を選んで「編集」' 'install|「新規」' 'install|変数値の最後に ;' \
  'install|コマンド プロンプトを新しく開く' 'uninstall|Path からそのフォルダーを外し'
# shellcheck disable=SC2086
steps english Installing Uninstalling $commands 'install|Extract All' \
  'install|select Path and choose Edit' 'install|choose New' 'install|at the end of the value' \
  'install|Open a new Command Prompt' 'uninstall|take it off Path'
IFS=$old_ifs
# Every message, in each half, exactly as the tool writes it between
# quotes, followed within its entry by its %ERRORLEVEL%.
for entry in '!! 期間指定が必要|-1' '!! PATH の指定はドライブ名から|-1' '!! 存在しないドライブ|-1' \
  '  !! 始月が正しくない|1' '  !! 始日が正しくない|1' '  !! 終月が正しくない|1' \
  '  !! 終日が正しくない|1' '  !!  期間を正しく指定しなさい|1' '  該当するファイルはありませんでした|1'; do
  message=${entry%|*}
  level=${entry##*|}
  for half in japanese english; do
    eval "text=\$${half}_half"
    printf '%s\n' "$text" | awk -v quoted="  \"$message\"" -v level="$level" '
      $0 == quoted { found = NR }
      found && NR > found && NR <= found + 5 && index($0, "      %ERRORLEVEL%: " level) == 1 {
        shown = 1
      }
      END { exit !shown }' ||
      fail "kikan.txt ($half) does not give \"$message\" with %ERRORLEVEL% $level"
  done
done
# The rules that surprise: a period read by its bytes' values, the
# header's spaces, the usage screen's trailing spaces and its "change".
for half in japanese english; do
  eval "text=\$${half}_half"
  for rule in 'kikan C:\data 10/=24' '      " ....bytes yyyy-mm-dd hh:mm ... path list ... "' \
    'access  modify  change' 'change' 'kikan /x' \
    '      " このソフトウェアは当年還暦の岩城洋平が作製したものです｡"' \
    'kikan C:\data 240301 - 240331' '260' 'OneDrive' 'CR LF' '65001' 'ANSI'; do
    printf '%s\n' "$text" | grep -qF -- "$rule" || fail "kikan.txt ($half) does not say: $rule"
  done
done
grep -q "MIT License" "$work/LICENSE.txt" || fail "LICENSE.txt is not the MIT License"
x86_64-w64-mingw32-nm "$exe" 2>&1 | grep -q "no symbols" || fail "kikan.exe is not stripped"
if x86_64-w64-mingw32-objdump -h "$exe" | grep -q "\.debug"; then fail "kikan.exe has debug sections"; fi

x86_64-w64-mingw32-windres -J coff -O rc -i "$exe" >"$work/resources.rc" 2>&1 ||
  { cat "$work/resources.rc"; exit 1; }
expect() {
  grep -qF -- "$1" "$work/resources.rc" || fail "the resources lack: $1"
}
expect '1 VERSIONINFO'
expect 'FILEVERSION 2, 0, 0, 0'
expect 'VALUE "ProductName", "KIKAN"'
expect 'VALUE "CompanyName", "KIKAN developers"'
expect 'VALUE "LegalCopyright", "Copyright (c) 2026 KIKAN developers"'
expect "VALUE \"ProductVersion\", \"${version}\""
expect "VALUE \"FileVersion\", \"${version}\""
expect 'BLOCK "041104B0"'
# "指定期間に作成または更新されたファイルを探す" in UTF-16.
expect 'VALUE "FileDescription", L"\x6307\x5b9a\x671f\x9593\x306b\x4f5c\x6210\x307e\x305f\x306f\x66f4\x65b0\x3055\x308c\x305f\x30d5\x30a1\x30a4\x30eb\x3092\x63a2\x3059"'
expect '1 24 /* RT_MANIFEST */'
expect 'supportedOS Id=""{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}""'
expect 'supportedOS Id=""{35138b9a-5d96-4fbd-8e2d-a2440225f93a}""'
expect '>true</longPathAware>'
expect 'requestedExecutionLevel level=""asInvoker""'
if grep -q activeCodePage "$work/resources.rc"; then fail "the manifest changes the code page"; fi
[ $status -eq 0 ] && echo "$zip: $(echo "$listing" | tr '\n' ' ')"
exit $status
