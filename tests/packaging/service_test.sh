#!/bin/sh
# The service's start script and the package's maintainer scripts, run against a scratch
# tree with the programs they call (kestrun, adduser, chown, ...) replaced by recorders.
. "$(dirname "$0")/lib.sh"
src="$KESTRUN_SOURCE_DIR/packaging"
mkdir -p "$scratch/etc" "$scratch/bin" "$scratch/fake"

# configure IN OUT: the file with the install paths of the scratch tree filled in.
configure() {
  sed -e "s,@KESTRUN_CONFDIR@,$scratch/etc,g" -e "s,@KESTRUN_BINDIR@,$scratch/bin,g" \
      -e "s,@KESTRUN_RUNDIR@,$scratch/run,g" -e "s,/run/systemd/system,$scratch/systemd,g" \
      -e "s,@KESTRUN_SPOOLDIR@,$scratch/spool,g" -e "s,@KESTRUN_LOGDIR@,$scratch/log,g" \
      -e "s,@KESTRUN_STATEDIR@,$scratch/state,g" -e "s,@KESTRUN_DATADIR@,$scratch/data,g" \
      "$1" > "$2"
  chmod +x "$2"
}

# recorder NAME [SCRIPT]: a program that appends its name and arguments as one line to
# fake/calls, then runs SCRIPT. query NAME SCRIPT: one that only runs SCRIPT.
recorder() {
  printf '#!/bin/sh\necho "%s $*" >> "%s/fake/calls"\n%s\n' "$1" "$scratch" "${2:-}" > "$scratch/fake/$1"
  chmod +x "$scratch/fake/$1"
}
query() {
  printf '#!/bin/sh\n%s\n' "$2" > "$scratch/fake/$1"
  chmod +x "$scratch/fake/$1"
}

# --- kestrun-instance: which configuration and device each instance gets.
configure "$src/kestrun-instance.in" "$scratch/kestrun-instance"
recorder kestrun && mv "$scratch/fake/kestrun" "$scratch/bin/kestrun"
: > "$scratch/etc/kestrun.cfg"
: > "$scratch/etc/ttyUSB1.cfg"
while IFS='|' read -r instance expected; do
  rm -f "$scratch/fake/calls"
  "$scratch/kestrun-instance" "$instance" 2>/dev/null
  status=$?
  expect_eq "kestrun@$instance" "$expected" "$status $(cat "$scratch/fake/calls" 2>/dev/null)"
done <<CASES
ttyUSB0|0 kestrun -c $scratch/etc/kestrun.cfg --port /dev/ttyUSB0
ttyUSB1|0 kestrun -c $scratch/etc/ttyUSB1.cfg --port /dev/ttyUSB1
serial/by-id/usb-modem|0 kestrun -c $scratch/etc/kestrun.cfg --port /dev/serial/by-id/usb-modem
|2 
../etc/shadow|2 
ttyS0/..|2 
CASES
rm -f "$scratch/fake/calls"
"$scratch/kestrun-instance" ttyS0 ttyS1 2>/dev/null
expect_eq "two instance names refused" "2 no run" "$? $( [ -e "$scratch/fake/calls" ] && echo run || echo no run)"

# Kestrun's pid (the script becomes it) in the run folder, when there is one to write.
recorder kestrun 'echo "pid $$" >> "'"$scratch"'/fake/calls"' && mv "$scratch/fake/kestrun" "$scratch/bin/kestrun"
mkdir "$scratch/run"
for instance in ttyUSB0 serial/by-id/usb-modem; do
  rm -f "$scratch/fake/calls"
  "$scratch/kestrun-instance" "$instance"
  name=$(printf '%s' "$instance" | tr / -)
  expect_eq "kestrun@$instance leaves its pid" "$(sed -n 's/^pid //p' "$scratch/fake/calls")" \
    "$(cat "$scratch/run/$name.pid" 2>/dev/null)"
done
rm -r "$scratch/run"
rm -f "$scratch/fake/calls"
"$scratch/kestrun-instance" ttyUSB0
expect_eq "without a run folder kestrun starts all the same" "0 no" \
  "$? $( [ -e "$scratch/run" ] && echo yes || echo no)"

# --- The log rotation's signal: each live kestrun of the pid files, and only such; systemd's
# instances when there is none.
configure "$src/kestrun.logrotate.in" "$scratch/logrotate"
sed -n '/^[[:blank:]]*postrotate$/,/^[[:blank:]]*endscript$/p' "$scratch/logrotate" | sed '1d;$d' > "$scratch/postrotate"
recorder systemctl
mkdir -p "$scratch/run" "$scratch/procs"
cp "$(command -v sleep)" "$scratch/procs/kestrun"
"$scratch/procs/kestrun" 30 & live=$!
sleep 30 & other=$!
sh -c 'exit 0' & wait $!; ended=$!
printf '%s\n' "$live" > "$scratch/run/ttyUSB0.pid"
printf '%s\n' "$other" > "$scratch/run/ttyUSB1.pid"
printf '%s\n' "$ended" > "$scratch/run/ttyUSB2.pid"
printf '1 2\n' > "$scratch/run/ttyUSB3.pid"
ln -s ttyUSB0.pid "$scratch/run/link.pid"
mkdir -p "$scratch/systemd"
# postrotate [WHAT]: runs the snippet; the systemctl calls it made, on one line.
postrotate() {
  rm -f "$scratch/fake/calls"
  PATH="$scratch/fake:$PATH" sh -e "$scratch/postrotate"
  status=$?
  calls=$(cat "$scratch/fake/calls" 2>/dev/null)
}
postrotate
wait "$live"
expect_eq "the live kestrun gets SIGUSR1, systemd is not asked" "0 138 " "$status $? $calls"
expect_eq "a pid that is no kestrun is left alone" "alive" "$(kill -0 "$other" 2>/dev/null && echo alive)"
kill "$other"
postrotate
expect_eq "no live kestrun of a pid file: systemd's instances" \
  "0 systemctl kill --kill-whom=main --signal=USR1 kestrun@*.service" "$status $calls"
rmdir "$scratch/systemd"
rm "$scratch"/run/*.pid
postrotate
expect_eq "neither: nothing to do" "0 " "$status $calls"

# --- postinst, prerm, postrm: what they ask of the system in each case.
for script in postinst prerm postrm; do configure "$src/debian/$script.in" "$scratch/$script"; done
mkdir -p "$scratch/spool/messages" "$scratch/log" "$scratch/state"
# state: "user" when the kestrun user exists, "dialout" when it is in that group,
# "override" when the admin set an owner for the spool folder with dpkg-statoverride.
fakes() {
  query getent "case \"\$STATE\" in *user*) exit 0;; *) exit 2;; esac"
  query id "case \"\$STATE\" in *dialout*) echo kestrun dialout;; *) echo kestrun;; esac"
  query dpkg-statoverride "case \"\$STATE:\$2\" in *override*:*/spool) echo root root 0755 \$2;; *) exit 1;; esac"
  for p in adduser chown chmod install systemctl; do recorder $p; done
}
fakes
# run_script SCRIPT STATE ARGS...: the calls the script made, on one line.
run_script() {
  script=$1 state=$2; shift 2
  rm -f "$scratch/fake/calls"
  STATE=$state PATH="$scratch/fake:$PATH" sh -e "$scratch/$script" "$@"
  status=$?
  calls=$(cat "$scratch/fake/calls" 2>/dev/null)
}
S=$scratch/spool L=$scratch/log V=$scratch/state D=$scratch/data E=$scratch/etc
run_script postinst "" configure
expect_eq "first install" "0
adduser --system --group --quiet --home $S --no-create-home --gecos Kestrun telephone attendant kestrun
adduser --quiet kestrun dialout
chown kestrun:kestrun $S $S/messages
chmod 0750 $S $S/messages
chown kestrun:adm $L
chmod 2750 $L
chown kestrun:kestrun $V
chmod 0750 $V
install -o kestrun -g kestrun -m 0640 $D/lists/phones.lst $V/phones.lst
install -o kestrun -g kestrun -m 0640 $D/lists/black.lst $V/black.lst" "$status
$calls"
# An upgrade keeps the lists there are (edited or not); one that an older package kept in
# the configuration folder is taken from there.
: > "$V/phones.lst"
: > "$E/black.lst"
run_script postinst "user dialout" configure 2.0-1
expect_eq "upgrade, user in dialout" "0
chown kestrun:kestrun $S $S/messages
chmod 0750 $S $S/messages
chown kestrun:adm $L
chmod 2750 $L
chown kestrun:kestrun $V
chmod 0750 $V
install -o kestrun -g kestrun -m 0640 $E/black.lst $V/black.lst" "$status
$calls"
: > "$V/black.lst"
run_script postinst "user" configure
expect_eq "user not yet in dialout" "0
adduser --quiet kestrun dialout" "$status
$(printf '%s\n' "$calls" | grep adduser)"
run_script postinst "user dialout override" configure
expect_eq "the admin's owner of the spool folder stays" "0
chown kestrun:adm $L
chmod 2750 $L
chown kestrun:kestrun $V
chmod 0750 $V" "$status
$calls"
for args in abort-upgrade abort-remove; do
  run_script postinst "" $args
  expect_eq "postinst $args does nothing" "0 " "$status $calls"
done
# Without systemd running (as here) prerm and postrm leave the units alone.
run_script prerm "user" remove
expect_eq "prerm remove" "0 " "$status $calls"
touch "$S/messages/12251030.GSM" "$L/kestrun.log"
run_script postrm "user" remove
expect_eq "remove keeps logs and messages" "0 yes yes" "$status $( [ -e "$L/kestrun.log" ] && echo yes) $( [ -e "$S/messages/12251030.GSM" ] && echo yes)"
run_script postrm "user" purge
expect_eq "purge removes the logs and the lists, keeps the messages" "0 no no yes" "$status $( [ -e "$L" ] && echo yes || echo no) $( [ -e "$V" ] && echo yes || echo no) $( [ -e "$S/messages/12251030.GSM" ] && echo yes)"
rm "$S/messages/12251030.GSM"
run_script postrm "user" purge
expect_eq "purge removes empty spool folders" "0 no" "$status $( [ -e "$S" ] && echo yes || echo no)"

finish
