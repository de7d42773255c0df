#!/usr/bin/env bash
# Kolvar-6R installed as users install it, checked with Debian's own tools:
# scripts/package.sh makes the packages; then cmake --install into a
# temporary prefix installs exactly the expected files, every relative link
# of the installed documents resolves there, and the program runs from
# there, opening no file of the tree; the Debian package passes lintian,
# holds the same files and runs unpacked, and its copyright file carries
# the MIT licence of LICENSE in Debian's machine-readable form; its desktop
# entry and AppStream file validate, the latter naming the licences; the
# manual page renders without warnings and lists the options of --help;
# the Windows zip holds the program, a CRLF read-me that names the licence
# and the licence itself, and the program starts under Wine. Every failed
# check is printed; the status is 1 when any failed.
set -u
cd "$(dirname "$0")/../.." || exit 1
tree=$PWD
tmp=$(mktemp -d /tmp/kolvar_pkg.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failed=0 checks=0
pass() { checks=$((checks + 1)); echo "ok: $*"; }
fail() { checks=$((checks + 1)) failed=$((failed + 1)); echo "FAIL: $*" >&2; }
# check WHAT COMMAND...: passes when the command succeeds.
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# Options of the manual page that another line of work adds to --help:
# until --help lists them they are reported as skipped, not failed.
pending_opts=(--view --paused --slow)

scripts/package.sh || { echo "FAIL: scripts/package.sh" >&2; exit 1; }
v=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/CMakeCache.txt)
deb=dist/kolvar6r_${v}_amd64.deb
zip=dist/kolvar6r-${v}-win64.zip
id=org.kolvar6r.kolvar6r

doc=share/doc/kolvar6r
# The files under the prefix that both cmake --install and the Debian
# package install, one a line: every file of docs/ goes with the README
# but the manual page's source.
expected_files() {
  printf '%s\n' bin/kolvar6r share/applications/kolvar6r.desktop $doc/README.md \
    share/man/man1/kolvar6r.1.gz share/metainfo/$id.metainfo.xml
  for n in 16 32 48 64 128 256; do echo "share/icons/hicolor/${n}x$n/apps/kolvar6r.png"; done
  (cd docs && find . -type f ! -name kolvar6r.1 ! -name '.*' | sed "s|^\./|$doc/docs/|")
}

# The licence's permission text and its holders, as LICENSE has them.
licence_text() { sed -n '/^Permission/,$p' LICENSE; }
licence_holders() { sed -n 's/^Copyright (c) //p' LICENSE; }

# same_list WHAT EXPECTED ACTUAL: the two sorted lists are equal, else the
# difference is printed.
same_list() {
  local d
  if d=$(diff <(sort <<<"$2") <(sort <<<"$3")); then
    pass "$1"
  else
    fail "$1 (< expected, > found):"
    echo "$d" >&2
  fi
}

# A headless session: the console's banner, the cube started and shot.
cat >"$tmp/session.txt" <<EOF
expect #0 "Kolvar-6R console"
type "run 3\n"
shot "#1 cube" $tmp/cube.png
text #0
EOF

# anchors FILE: the anchors of a Markdown page's headings, one a line, as
# GitHub makes them (lower case, blanks as hyphens, other punctuation
# dropped); headings inside fenced code are none.
anchors() {
  awk '/^```/ { code = !code; next } !code && /^#+ / { sub(/^#+ +/, ""); print }' "$1" |
    tr '[:upper:]' '[:lower:]' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}

# links_resolve WHERE DIR: every relative link (and picture) of every
# Markdown page under DIR names a file under DIR, and a heading of it
# when the link has an anchor.
links_resolve() {
  local page link target anchor dead=() n=0
  while IFS= read -r page; do
    while IFS= read -r link; do
      case $link in *://* | mailto:*) continue ;; esac
      n=$((n + 1))
      target=${link%%#*} anchor=
      [ "$target" = "$link" ] || anchor=${link#*#}
      if [ -z "$target" ]; then target=$page; else target=$(dirname "$page")/$target; fi
      if [ ! -f "$target" ]; then
        dead+=("${page#"$2"/}: $link (no such file)")
      elif [ -n "$anchor" ] && ! anchors "$target" | grep -qxF -- "$anchor"; then
        dead+=("${page#"$2"/}: $link (no such heading)")
      fi
    done < <(grep -o '](\([^) ]*\)' "$page" | sed 's/^](//')
  done < <(find "$2" -name '*.md')
  if [ ${#dead[@]} -eq 0 ] && [ $n -gt 0 ]; then pass "$1: the $n relative links of its pages resolve"; else
    fail "$1: of $n relative links, these are dead:"
    printf '  %s\n' "${dead[@]}" >&2
  fi
}

# crlf_file WHAT FILE: every line of the file ends in CR LF, the last too.
crlf_file() {
  local lines crlf
  lines=$(wc -l <"$2")
  crlf=$(grep -c $'\r$' "$2")
  check "$1 has Windows line endings ($crlf of $lines lines end in CR LF)" \
    [ "$lines" -gt 0 -a "$crlf" -eq "$lines" -a "$(tail -c 2 "$2" | od -An -c | tr -d ' ')" = '\r\n' ]
}

# runs_from WHERE PROGRAM: --version and the session, from outside the tree.
runs_from() {
  local out
  out=$(cd "$tmp" && "$2" --version 2>&1)
  if [ "$out" = "kolvar6r $v" ]; then pass "$1: --version says kolvar6r $v"; else
    fail "$1: --version said '$out', not 'kolvar6r $v'"; fi
  rm -f "$tmp/cube.png"
  out=$(cd "$tmp" && timeout 60 "$2" --headless --script "$tmp/session.txt" 2>&1)
  local st=$?
  if [ $st -eq 0 ] && grep -q "Kolvar-6R console" <<<"$out" &&
    [ "$(head -c 8 "$tmp/cube.png" 2>/dev/null | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ]; then
    pass "$1: a headless session runs and shoots the cube"
  else
    fail "$1: the headless session ended with status $st:"
    echo "$out" >&2
  fi
}

# opens_nothing_of_the_tree WHERE PROGRAM: the session, traced, opens no
# path of the source or build tree.
opens_nothing_of_the_tree() {
  if ! strace -o /dev/null true 2>/dev/null; then
    echo "skip: $1: strace cannot trace here; the files opened are not checked"
    return
  fi
  (cd "$tmp" && timeout 60 strace -f -qq -e trace=%file -o "$tmp/strace.log" \
    "$2" --headless --script "$tmp/session.txt" >/dev/null 2>&1)
  local hits
  hits=$(grep -F "\"$tree/" "$tmp/strace.log")
  if [ -z "$hits" ]; then pass "$1: opens no file of $tree"; else
    fail "$1: opens files of the tree:"
    echo "$hits" | head -5 >&2
  fi
}

echo "== cmake --install"
prefix=$tmp/prefix
if cmake --install build/package --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  same_list "cmake --install installs exactly the expected files" \
    "$(expected_files; echo $doc/LICENSE)" \
    "$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||')"
  check "the installed LICENSE is the tree's" cmp -s "$prefix/$doc/LICENSE" LICENSE
  links_resolve "the README installed in $prefix/$doc" "$prefix/$doc"
  runs_from "installed in $prefix" "$prefix/bin/kolvar6r"
  opens_nothing_of_the_tree "installed in $prefix" "$prefix/bin/kolvar6r"
else
  fail "cmake --install build/package:"
  cat "$tmp/install.log" >&2
fi

echo "== the Debian package $deb"
lint=$(lintian "$deb" 2>&1 | grep -v "running with root privileges")
if grep -qE '^[EW]:' <<<"$lint"; then
  fail "lintian reports errors or warnings:"
  grep -E '^[EW]:' <<<"$lint" >&2
else
  pass "lintian reports no error and no warning"
fi
grep -E '^[IP]:' <<<"$lint" | sed 's/^/  lintian: /'
same_list "dpkg-deb --contents lists the files, the copyright and the changelog" \
  "$(expected_files | sed 's|^|usr/|'; printf '%s\n' usr/$doc/copyright usr/$doc/changelog.gz)" \
  "$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }')"
ver=$(dpkg-deb -f "$deb" Version)
check "the package's version is the project's ($ver)" [ "$ver" = "$v" ]
deps=$(dpkg-deb -f "$deb" Depends)
missing=()
for lib in libc6 libstdc++6 libx11-6 libxext6 libpng16-16 libchafa0; do
  grep -q "\b$lib\b" <<<"$deps" || missing+=("$lib")
done
check "Depends names the libraries the program links: $deps" [ ${#missing[@]} -eq 0 ]
root=$tmp/root
dpkg-deb -x "$deb" "$root"
runs_from "unpacked from the package" "$root/usr/bin/kolvar6r"
links_resolve "the README unpacked from the package" "$root/usr/$doc"
# The copyright file in Debian's machine-readable format: its format line,
# every file under the Expat licence (Debian's name for the MIT licence)
# of LICENSE's holders, and a stand-alone License paragraph whose text,
# its lines unindented and " ." as empty ones, is LICENSE's.
copyright=$root/usr/$doc/copyright
check "the copyright file is in the machine-readable format" \
  [ "$(head -1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]
files_para=$(awk '/^Files: \*$/ { on = 1 } on && $0 == "" { exit } on' "$copyright")
check "the copyright file puts every file under the Expat licence" grep -qx 'License: Expat' <<<"$files_para"
check "the copyright file names LICENSE's holders ($(licence_holders))" \
  grep -qxF "Copyright: $(licence_holders)" <<<"$files_para"
dep5_text() {
  awk 'start && $0 == "License: Expat" { on = 1; next }
    on && /^ / { s = substr($0, 2); print (s == "." ? "" : s); next }
    { on = 0; start = ($0 == "") }
    BEGIN { start = 1 }' "$1"
}
licence_paragraph_is_licence() {
  local t
  t=$(dep5_text "$copyright")
  [ -n "$t" ] && [ "$t" = "$(licence_text)" ]
}
check "the copyright file's License paragraph is LICENSE's text" licence_paragraph_is_licence
desk=$root/usr/share/applications/kolvar6r.desktop
out=$(desktop-file-validate "$desk" 2>&1)
check "desktop-file-validate accepts the desktop entry${out:+: $out}" [ -z "$out" ]
check "the desktop entry starts kolvar6r in its own window" \
  grep -qx -e 'Exec=kolvar6r' "$desk"
check "the desktop entry runs no terminal" grep -qx 'Terminal=false' "$desk"
meta=$root/usr/share/metainfo/$id.metainfo.xml
if out=$(appstreamcli validate --no-net "$meta" 2>&1); then
  pass "appstreamcli validate accepts the AppStream file"
else
  fail "appstreamcli validate:"
  echo "$out" >&2
fi
check "the AppStream release is version $v" grep -q "<release version=\"$v\"" "$meta"
check "the AppStream file says the program's licence is MIT" \
  grep -qx '  <project_license>MIT</project_license>' "$meta"
check "the AppStream file says its own licence" grep -q '<metadata_license>[^<]' "$meta"

echo "== the manual page"
out=$(groff -ww -man -z docs/kolvar6r.1 2>&1)
check "groff -ww renders docs/kolvar6r.1 without warnings${out:+: $out}" [ -z "$out" ]
page=$root/usr/share/man/man1/kolvar6r.1.gz
out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
check "man --warnings renders the installed page without warnings${out:+: $out}" [ -z "$out" ]
check "the installed page is docs/kolvar6r.1" cmp -s <(zcat "$page") docs/kolvar6r.1

# The options of --help: each line that begins with "  -", up to the gap
# before its description; "-h, --help" is two.
help_opts() {
  "$1" --help | awk '/^  -/ { sub(/^  /, ""); sub(/  .*/, ""); print }' | sed 's/, /\n/g'
}
# The options of the page: the tag after each .TP or .TQ of its OPTIONS
# section, written with .B (arguments joined by blanks) or .BI, .BR
# (joined as they are), with roff's quotes, font changes and \- undone.
page_opts() {
  zcat "$1" | awk '
    /^\.SH/ { in_opts = ($0 ~ /^\.SH OPTIONS/); next }
    !in_opts { next }
    /^\.T[PQ]/ { tag = 1; next }
    tag {
      tag = 0
      macro = $1; line = substr($0, length(macro) + 2)
      sep = (macro == ".B" || macro == ".I") ? " " : ""
      out = ""; arg = ""; quoted = 0; n = 0
      for (i = 1; i <= length(line) + 1; i++) {
        c = substr(line, i, 1)
        if (c == "\"") { quoted = !quoted; continue }
        if ((c == " " && !quoted) || c == "") {
          if (arg != "") { out = out (n++ ? sep : "") arg; arg = "" }
          continue
        }
        arg = arg c
      }
      gsub(/\\f[BIRP]/, "", out); gsub(/\\-/, "-", out)
      print out
    }' | sed 's/, /\n/g'
}
hopts=$(help_opts "$root/usr/bin/kolvar6r")
popts=$(page_opts "$page")
for p in "${pending_opts[@]}"; do
  if ! grep -q -- "^$p\b" <<<"$hopts" && grep -q -- "^$p\b" <<<"$popts"; then
    echo "skip: $p: in the manual page, not yet in --help"
    popts=$(grep -v -- "^$p\b" <<<"$popts")
  fi
done
same_list "the page's OPTIONS are the options of --help" "$hopts" "$popts"

echo "== the Windows zip $zip"
top=kolvar6r-$v-win64
same_list "the zip holds kolvar6r.exe, README.txt and LICENSE.txt" \
  "$(printf '%s\n' "$top/kolvar6r.exe" "$top/README.txt" "$top/LICENSE.txt")" \
  "$(unzip -Z1 "$zip" | grep -v '/$')"
unzip -q "$zip" -d "$tmp/win"
readme=$tmp/win/$top/README.txt
crlf_file README.txt "$readme"
check "README.txt names version $v" grep -q "version $v" "$readme"
check "README.txt says the licence is MIT's, in LICENSE.txt" \
  grep -qzE 'MIT licence.*LICENSE\.txt' "$readme"
crlf_file LICENSE.txt "$tmp/win/$top/LICENSE.txt"
check "LICENSE.txt is LICENSE" cmp -s <(tr -d '\r' <"$tmp/win/$top/LICENSE.txt") LICENSE
out=$(scripts/wine-run.sh "$tmp/win/$top/kolvar6r.exe" --version 2>&1 | tr -d '\r')
check "kolvar6r.exe from the zip starts under Wine: --version says '$out'" [ "$out" = "kolvar6r $v" ]

echo "package: $checks checks, $failed failed"
[ $failed -eq 0 ]
