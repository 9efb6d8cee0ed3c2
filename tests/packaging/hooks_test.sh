#!/bin/sh
# The contrib event hooks, run as Kestrun runs them: facts in KESTRUN_* variables, hostile
# caller data included, with sendmail and notify-send replaced by programs that record what
# they were given.
. "$(dirname "$0")/lib.sh"
contrib="$KESTRUN_SOURCE_DIR/contrib"
export SONDREL="$KESTRUN_BINARY_DIR/sondrel"

mkdir -p "$scratch/bin" "$scratch/spool dir" "$scratch/hookdir"
cat > "$scratch/bin/sendmail" <<'FAKE'
#!/bin/sh
printf '%s\n' "$@" > "$FAKE_OUT/sendmail.args"
cat > "$FAKE_OUT/sendmail.mail"
FAKE
cat > "$scratch/bin/notify-send" <<'FAKE'
#!/bin/sh
printf '%s\n' "$@" > "$FAKE_OUT/notify.args"
FAKE
chmod +x "$scratch/bin/sendmail" "$scratch/bin/notify-send"
export SENDMAIL="$scratch/bin/sendmail" NOTIFY_SEND="$scratch/bin/notify-send" FAKE_OUT="$scratch/hookdir"

# A recorded message in a folder whose name has a blank, made from the demo greeting.
message="$scratch/spool dir/12251030.GSM"
"$SONDREL" /c "$KESTRUN_SOURCE_DIR/demo/greeting.wav" "$message" >/dev/null
"$SONDREL" /2 "$message" "$scratch/expected.wav" >/dev/null

hostile='Иванов $(touch pwned) `touch pwned2` "q" <b>&amp;</b>
Subject: injected'

# run HOOK ARGS...: runs the hook in the work folder with a fresh record; sets $status.
run() {
  rm -f "$scratch/hookdir/"*.args "$scratch/hookdir/"*.mail
  (cd "$scratch/hookdir" && "$@") > "$scratch/out" 2> "$scratch/err"
  status=$?
}

# The body part (base64) and the attachment (base64) of the recorded mail, decoded.
part() {  # part N OUT: the Nth MIME part's body
  awk -v n="$1" '
    /^--kestrun-/ { part++; inBody = 0; next }
    part == n && !inBody && /^$/ { inBody = 1; next }
    part == n && inBody && /^$/ { next }
    part == n && inBody { print }
  ' "$scratch/hookdir/sendmail.mail" | base64 -d > "$2"
}

message_env() {
  env KESTRUN_EVENT=message KESTRUN_TIME=2026-12-25T10:30:00+03:00 KESTRUN_PORT=/dev/ttyUSB0 \
      KESTRUN_CALLER="$1" KESTRUN_CATEGORY=1 KESTRUN_NAME="$hostile" KESTRUN_BLACKLISTED=0 \
      KESTRUN_MESSAGE="$2" KESTRUN_SECONDS=12 "$contrib/mail-message" owner@example.org
}

# --- mail-message: a GSM message goes out as the WAV that sondrel makes of it.
run message_env 123-45-67 "$message"
expect_eq "mail-message exit status" 0 "$status"
expect_eq "sendmail command line" "-i
--
owner@example.org" "$(cat "$scratch/hookdir/sendmail.args")"
mail="$scratch/hookdir/sendmail.mail"
expect_grep "To header" '^To: owner@example.org$' "$mail"
expect_grep "Subject names the number and length" '^Subject: Kestrun: message from 123-45-67 (12 s)$' "$mail"
expect_no_grep "caller's name cannot add a header" '^Subject: injected' "$mail"
expect_no_grep "caller's name not in a header" 'Иванов' "$mail"
part 2 "$scratch/attached.wav"
if cmp -s "$scratch/expected.wav" "$scratch/attached.wav"; then pass; else fail "attachment is not sondrel's WAV of the message"; fi
expect_grep "attachment named after the message" 'filename="12251030.wav"' "$mail"
part 1 "$scratch/body.txt"
expect_grep "body names the caller" 'Иванов' "$scratch/body.txt"
expect_grep "body gives the file" "File: $message" "$scratch/body.txt"
expect_grep "body gives the time and line" 'Recorded: 2026-12-25T10:30:00+03:00' "$scratch/body.txt"
if [ -e "$scratch/hookdir/pwned" ] || [ -e "$scratch/hookdir/pwned2" ]; then fail "caller's name ran a command"; else pass; fi

# A WAV message (SoundFileFormat WAV) is attached as it is; no number: an unknown caller.
cp "$scratch/expected.wav" "$scratch/spool dir/12251031.WAV"
run message_env "" "$scratch/spool dir/12251031.WAV"
expect_eq "WAV message exit status" 0 "$status"
expect_grep "unknown caller" '^Subject: Kestrun: message from an unknown caller (12 s)$' "$scratch/hookdir/sendmail.mail"
part 2 "$scratch/attached.wav"
if cmp -s "$scratch/expected.wav" "$scratch/attached.wav"; then pass; else fail "WAV message not attached as it is"; fi

# Nothing is sent: another event, a missing file, a file sondrel cannot convert.
run env KESTRUN_EVENT=call KESTRUN_CALLER=123-45-67 "$contrib/mail-message" owner@example.org
expect_eq "call event: exit status" "0 no mail" "$status $( [ -e "$scratch/hookdir/sendmail.args" ] && echo mail || echo no mail)"
run message_env 123-45-67 "$scratch/spool dir/missing.GSM"
expect_eq "missing message: exit status" "1 no mail" "$status $( [ -e "$scratch/hookdir/sendmail.args" ] && echo mail || echo no mail)"
expect_grep "missing message reported" 'no message file' "$scratch/err"
SONDREL=false run message_env 123-45-67 "$message"
expect_eq "failed conversion: exit status" "1 no mail" "$status $( [ -e "$scratch/hookdir/sendmail.args" ] && echo mail || echo no mail)"

# Addresses that sendmail could take for an option or that are no address at all.
for address in -oi -f@x owner 'a b@c' 'a;b@c' '@x' 'x@' 'a@b@c' "$(printf 'a@b\nBcc: c@d')"; do
  run env KESTRUN_EVENT=message KESTRUN_MESSAGE="$message" "$contrib/mail-message" "$address"
  expect_eq "address '$address' refused" "2 no mail" "$status $( [ -e "$scratch/hookdir/sendmail.args" ] && echo mail || echo no mail)"
done

# --- notify-desktop: event | caller | name | black-listed | seconds | number | result |
#     title | body (the body is markup: the name is escaped)
while IFS='|' read -r event caller name black seconds number result title body; do
  run env KESTRUN_EVENT="$event" KESTRUN_CALLER="$caller" KESTRUN_NAME="$name" \
      KESTRUN_BLACKLISTED="$black" KESTRUN_SECONDS="$seconds" KESTRUN_NUMBER="$number" \
      KESTRUN_RESULT="$result" "$contrib/notify-desktop"
  expect_eq "notify-desktop $event '$name': arguments" "0 --app-name=Kestrun
--icon=call-start
--
$title
$body" "$status $(cat "$scratch/hookdir/notify.args" 2>/dev/null)"
done <<'CASES'
call|123-45-67|Иванов Пётр|0||||Call from 123-45-67|Иванов Пётр
call|123-45-67|<b>A&B</b>|1||||Call from 123-45-67|&lt;b&gt;A&amp;B&lt;/b&gt;, black list: refused
call||--help|0||||Call from an unknown caller|--help
call|$(id)|x|0||||Call from an unknown caller|x
message|765-43-21|Office|0|8|||Message from 765-43-21|Office, 8 s
message|||0||||Message from an unknown caller|? s
dial|||||2345678|NO ANSWER|Dialled 2345678|NO ANSWER
dial|||||234;rm -rf /|BUSY|Dialled 234rr|BUSY
CASES
run env KESTRUN_EVENT=ring "$contrib/notify-desktop"
expect_eq "unknown event refused" "2 none" "$status $( [ -e "$scratch/hookdir/notify.args" ] && echo shown || echo none)"

finish
