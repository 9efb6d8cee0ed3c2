#!/bin/sh
# `cmake --install` of this build: under the prefix it was configured for (staged with
# DESTDIR) it gives a whole tree, every path its files name being there; under any other
# prefix it is refused with the reason, and nothing is installed.
. "$(dirname "$0")/lib.sh"
build="$KESTRUN_BINARY_DIR"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
expect_eq "the build names its prefix" yes "$( [ -n "$prefix" ] && echo yes)"

# --- Another prefix: refused before anything is copied, saying why and what to do.
for other in /usr "$scratch/elsewhere"; do
  status=0
  (cd "$scratch" && DESTDIR="$scratch/refused" cmake --install "$build" --prefix "$other") > "$scratch/refused.out" 2>&1 ||
    status=$?
  expect_eq "--prefix $other is refused" "yes" "$( [ "$status" -ne 0 ] && echo yes)"
  # CMake wraps the message: one line of it, single blanks.
  tr -s ' \n' '  ' < "$scratch/refused.out" > "$scratch/refused.txt"
  expect_grep "--prefix $other: the reason" "configured for the prefix $prefix, " "$scratch/refused.txt"
  expect_grep "--prefix $other: what to do" "-DCMAKE_INSTALL_PREFIX=$other " "$scratch/refused.txt"
  expect_eq "--prefix $other installs nothing" "no" "$( [ -e "$scratch/refused" ] && echo yes || echo no)"
done

# --- The configured prefix, named again (with a trailing slash) or not: a whole tree.
for given in "" "$prefix/"; do
  root="$scratch/root"
  rm -rf "$root"
  (cd "$scratch" && DESTDIR="$root" cmake --install "$build" ${given:+--prefix "$given"}) > "$scratch/install.out" 2>&1
  expect_eq "install ${given:-without --prefix}" "0" "$?"
done

# present WHAT PATH [TEST]: the tree holds the path a file names (a test of test(1), -e by default).
present() {
  if [ -n "$2" ] && [ "${3:--e}" "$root$2" ]; then pass; else fail "$1 names '$2', which the tree lacks (${3:--e})"; fi
}
# The one installed file of that name.
installed() { find "$root" -name "$1" -type f | head -n 1; }

script=$(installed kestrun-instance)
present "the tree" "${script#"$root"}" -x
program=$(sed -n 's/^exec "\([^"]*\)".*/\1/p' "$script")
present "kestrun-instance" "$program" -x
confdir=$(sed -n 's/^\[ -e "$config" \] || config="\(.*\)\/kestrun.cfg"$/\1/p' "$script")
present "kestrun-instance" "$confdir/kestrun.cfg" -f
# The program reads the same installed configuration when none is named.
expect_eq "kestrun reads $confdir/kestrun.cfg" yes "$(grep -qF "$confdir/kestrun.cfg" "$root$program" && echo yes)"

for unit in kestrun@.service kestrun-web.service; do
  file=$(installed "$unit")
  present "the tree" "${file#"$root"}" -f
  present "$unit ExecStart" "$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$file")" -x
  for path in $(sed -n 's/^ReadWritePaths=//p' "$file"); do
    case "$path" in -*) continue ;; esac  # optional: the system's own (/run/lock)
    present "$unit ReadWritePaths" "$path" -d
  done
done
web=$(installed kestrun-web.service)
present "kestrun-web.service -c" "$(sed -n 's/^ExecStart=.* -c \([^ ]*\).*/\1/p' "$web")" -f

cfg="$root$confdir/kestrun.cfg"
value() { sed -n "s/^$1[[:blank:]]\+\([^[:blank:];]*\).*/\1/p" "$cfg"; }
for key in LogFile AONShortLog; do present "kestrun.cfg $key" "$(dirname "$(value $key)")" -d; done
present "kestrun.cfg VoiceInbound" "$(value VoiceInbound)" -d
for key in AnswerFile PhoneListFile BlackListFile; do present "kestrun.cfg $key" "$(value $key)" -f; done

rotate=$(find "$root" -path '*/logrotate.d/kestrun' -type f)
present "the tree" "${rotate#"$root"}" -f
present "logrotate.d/kestrun" "$(sed -n 's,^\(/.*\)/\*\.log {$,\1,p' "$rotate")" -d

# Nothing of it lies outside the prefix but the system's own folders for settings and data.
outside=$(cd "$root" && find . -type f | sed 's,^\.,,' | while read -r path; do
  case "$path" in "$prefix"/*|/etc/*|/var/*) ;; *) echo "$path" ;; esac
done)
expect_eq "files outside $prefix, /etc and /var" "" "$outside"

finish
