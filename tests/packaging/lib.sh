# Shared by the shell tests of the installed files: a scratch folder per run, and checks
# that report what differed and count the failures.
set -u
: "${KESTRUN_SOURCE_DIR:?set by CTest}"
: "${KESTRUN_BINARY_DIR:?set by CTest}"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrun-test.$$.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
passed=0
failed=0

pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); printf 'FAIL: %s\n' "$*"; }

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  if [ "$2" = "$3" ]; then pass; else fail "$1"; printf '  expected: %s\n  actual:   %s\n' "$2" "$3"; fi
}

# expect_grep WHAT PATTERN FILE: a line of FILE matches the basic regular expression.
expect_grep() {
  if grep -q -- "$2" "$3"; then pass; else fail "$1: no line matches '$2' in $3"; sed 's/^/  | /' "$3"; fi
}

# expect_no_grep WHAT PATTERN FILE
expect_no_grep() {
  if grep -q -- "$2" "$3"; then fail "$1: a line matches '$2' in $3"; grep -- "$2" "$3" | sed 's/^/  | /'; else pass; fi
}

finish() {
  printf '%d passed, %d failed\n' "$passed" "$failed"
  [ "$failed" -eq 0 ]
}
