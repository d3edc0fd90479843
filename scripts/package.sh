#!/usr/bin/env bash
# Makes the Debian package of qpa, the portable launcher and the stand-in runtime, and a .tar.gz of
# the same tree for other distributions, in build-package/.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  cat <<'USAGE'
usage: scripts/package.sh
Builds qpa, the launcher and the stand-in in the portable build (scripts/build-portable.sh), then
writes
  build-package/korvel-launcher_VERSION_amd64.deb
  build-package/korvel-launcher_VERSION_amd64.tar.gz   (the same tree, below korvel-launcher-VERSION/)
VERSION is the one in the top CMakeLists.txt's project(). The man pages and the bash completion
are made from qpa's own --help. Runs as root (the portable build needs it); installs help2man and
dpkg-dev on the host when they are missing.
USAGE
  exit 0
fi
if [ $# -gt 0 ]; then
  echo "package: unknown argument $1 (see --help)" >&2
  exit 1
fi

fail() {
  echo "package: $*" >&2
  exit 1
}

name=korvel-launcher
out=build-package
version=$(sed -n 's/^project(korvel_launcher VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no VERSION in the project() of the top CMakeLists.txt"

[ "$(id -u)" -eq 0 ] || fail "must run as root: the portable build needs it"
mkdir -p "$out"

missing=()
for p in help2man dpkg-dev binutils; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"; } \
    >"$out/apt.log" 2>&1 || fail "cannot install ${missing[*]}; see $out/apt.log"
fi

scripts/build-portable.sh
qpa=build-portable/bin/qpa
launcher=build-portable/bin/launcher
standin=build-portable/bin/libqxzekztvrt.so

# A qpa of another version is a stale build, never one to ship under this version.
reported=$("$qpa" --version | head -n 1)
[ "$reported" = "qpa $version" ] || fail "$qpa says \"$reported\", the project is $version"

# The dates in the changelog, the man pages and the archives are the last commit's, so that the
# same sources make the same files.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH

work=$out/work
tree=$work/debian/$name
rm -rf "$work"
mkdir -p "$work/debian" "$tree/DEBIAN" "$tree/usr/bin" "$tree/usr/lib/$name/standin" "$tree/usr/share/man/man1" \
  "$tree/usr/share/bash-completion/completions" "$tree/usr/share/doc/$name" \
  "$tree/usr/share/lintian/overrides"

# Stripped as dh_strip strips: the symbols, the .comment and .note sections.
strip_into() {
  install -m "$1" "$2" "$3"
  strip --remove-section=.comment --remove-section=.note "$4" "$3"
}
strip_into 0755 "$qpa" "$tree/usr/bin/qpa" --strip-all
strip_into 0755 "$launcher" "$tree/usr/lib/$name/launcher" --strip-all
strip_into 0644 "$standin" "$tree/usr/lib/$name/standin/libqxzekztvrt.so" --strip-unneeded
# The stand-in also answers as the version-specific runtime library, so that one LD_LIBRARY_PATH
# entry starts an application with it.
ln -s libqxzekztvrt.so "$tree/usr/lib/$name/standin/libqxzekztvrt.so.7.14.1"
install -m 0644 standin/README.md "$tree/usr/lib/$name/standin/README.md"

# The subcommands and their one-line summaries, as qpa --help lists them.
subcommands() {
  "$qpa" --help | awk '/^Subcommands:$/ { on = 1; next } on && /^  [a-z]/ { print } on && /^$/ { exit }'
}
# The option names that qpa [SUBCOMMAND] --help lists.
options_of() {
  "$qpa" "$@" --help | awk '/^Options:$/ { on = 1; next } on && /^  -/ { print $1 } on && /^$/ { exit }' |
    tr ',' '\n' | tr '\n' ' ' | sed 's/ $//'
}

# Man pages: help2man reads the same --help text that qpa prints. Each subcommand's page is made
# through a script of its name, which help2man takes for the program.
pages=$work/man
mkdir "$pages"
see_also=""
while read -r command summary; do
  see_also+="${see_also:+,
}.BR qpa\\-$command (1)"
done < <(subcommands)
printf '[SEE ALSO]\n%s\n' "$see_also" >"$pages/qpa.h2m"
printf '[SEE ALSO]\n.BR qpa (1)\n' >"$pages/subcommand.h2m"
man_page() { # NAME SUMMARY PROGRAM INCLUDE
  help2man --no-info --no-discard-stderr --section=1 --version-string="$version" \
    --name="$2" --include="$4" --output="$pages/$1.1" "$3" >>"$out/man.log" 2>&1 ||
    fail "help2man failed on $1; see $out/man.log"
}
: >"$out/man.log"
top_summary=$("$qpa" --help | head -n 1)
man_page qpa "${top_summary%.}" "$qpa" "$pages/qpa.h2m"
while read -r command summary; do
  printf '#!/bin/sh\nexec "%s" %s "$@"\n' "$(realpath "$qpa")" "$command" >"$pages/qpa-$command"
  chmod +x "$pages/qpa-$command"
  man_page "qpa-$command" "${summary%.}" "$pages/qpa-$command" "$pages/subcommand.h2m"
done < <(subcommands)
for page in "$pages"/*.1; do
  gzip -9n <"$page" >"$tree/usr/share/man/man1/$(basename "$page").gz"
done

# Bash completion: the subcommands after qpa, each one's options after a dash; file names
# otherwise, through bash's default completion.
{
  echo "# bash completion for qpa, made from qpa's --help by scripts/package.sh"
  echo "_qpa() {"
  echo '  local cur=${COMP_WORDS[COMP_CWORD]} command="" words i'
  echo '  for ((i = 1; i < COMP_CWORD; i++)); do'
  echo '    if [[ ${COMP_WORDS[i]} != -* ]]; then command=${COMP_WORDS[i]}; break; fi'
  echo '  done'
  echo '  case $command in'
  echo "    \"\") words=\"$(options_of)\" ;;"
  while read -r command summary; do
    echo "    $command) words=\"$(options_of "$command")\" ;;"
  done < <(subcommands)
  echo '    *) return ;;'
  echo '  esac'
  echo '  if [[ $cur == -* ]]; then'
  echo '    mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")'
  echo '  elif [[ -z $command ]]; then'
  echo "    mapfile -t COMPREPLY < <(compgen -W \"$(subcommands | awk '{ print $1 }' | tr '\n' ' ' | sed 's/ $//')\" -- \"\$cur\")"
  echo '  fi'
  echo '}'
  echo 'complete -o default -F _qpa qpa'
} >"$tree/usr/share/bash-completion/completions/qpa"
chmod 0644 "$tree/usr/share/bash-completion/completions/qpa"

install -m 0644 packaging/copyright "$tree/usr/share/doc/$name/copyright"
install -m 0644 packaging/lintian-overrides "$tree/usr/share/lintian/overrides/$name"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -R -u -d "@$SOURCE_DATE_EPOCH")/" \
  packaging/changelog >"$work/debian/changelog"
gzip -9n <"$work/debian/changelog" >"$tree/usr/share/doc/$name/changelog.gz"
cp packaging/control "$work/debian/control"

# The package's dependencies are what the dynamic loader needs for qpa and the stand-in; the
# launcher's proxy library is the application's own, so its needs are read with the stand-in's
# directory as a private library directory of the package.
(
  cd "$work"
  dpkg-shlibdeps -Tdebian/$name.substvars -ldebian/$name/usr/lib/$name/standin \
    debian/$name/usr/bin/qpa debian/$name/usr/lib/$name/launcher \
    debian/$name/usr/lib/$name/standin/libqxzekztvrt.so &&
    dpkg-gencontrol -p$name -Tdebian/$name.substvars -Pdebian/$name
) >"$out/control.log" 2>&1 || fail "dpkg-shlibdeps or dpkg-gencontrol failed; see $out/control.log"
find "$tree" -newermt "@$SOURCE_DATE_EPOCH" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
(cd "$tree" && find usr -type f | LC_ALL=C sort | xargs md5sum >DEBIAN/md5sums)
chmod 0644 "$tree/DEBIAN/md5sums"

deb=$out/${name}_${version}_amd64.deb
tarball=$out/${name}_${version}_amd64.tar.gz
rm -f "$deb" "$tarball"
dpkg-deb --root-owner-group -Zxz --build "$tree" "$deb.partial" >"$out/deb.log" 2>&1 ||
  fail "dpkg-deb failed; see $out/deb.log"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
  -C "$tree/usr" --transform "s|^\\.|$name-$version|" -cf - . | gzip -9n >"$tarball.partial"
mv "$deb.partial" "$deb"
mv "$tarball.partial" "$tarball"
echo "package: wrote $deb and $tarball" >&2
