#!/bin/sh
# kestrun.cfg(5) made from the configuration reference: every key of the reference is an
# entry, what the Markdown says survives troff, and the bytes depend on the input alone.
. "$(dirname "$0")/lib.sh"
generator="$KESTRUN_SOURCE_DIR/packaging/cfg-manpage.awk"
reference="$KESTRUN_SOURCE_DIR/docs/configuration.md"

# make AWK INPUT OUTPUT
make() { "$1" -v version=9.9 -v confdir=/etc/kestrun -v out="$3" -f "$generator" "$2"; }
# render PAGE TEXT WARNINGS: the page as a reader sees it, and what groff warned of.
render() { LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -k -P-cbou "$1" > "$2" 2> "$3"; }

make awk "$reference" "$scratch/real.5"
render "$scratch/real.5" "$scratch/real.txt" "$scratch/real.warn"
expect_eq "groff warnings on kestrun.cfg.5" "" "$(cat "$scratch/real.warn")"
# Each row of a table of keys, | `Key` | ..., is an entry of the page.
keys=$(sed -n 's/^| `\([A-Za-z0-9]*\)`.*/\1/p' "$reference")
expect_eq "the reference has its key table" yes "$( [ "$(printf '%s\n' "$keys" | wc -l)" -ge 40 ] && echo yes)"
missing=""
for key in $keys; do
  grep -qx "\\\\fB$key\\\\fR" "$scratch/real.5" || missing="$missing $key"
done
expect_eq "keys without an entry" "" "$missing"

# A small reference with every construct, including the ones troff would misread.
cat > "$scratch/fixture.md" <<'MD'
# TITLE

Intro with `code` and **bold** and a back\slash.

## Section one

- first item
  goes on here
- .starts with a dot
- second item

Text after the list.

| key | kind | default | meaning |
|---|---|---|---|
| `Alpha` | integer | 1 | a \| bar inside |
| `Beta` | string |  | no default |

### Sub part

```
.not a request
'not one either
back\slash kept
```

    indented code line
    'second line

.a paragraph line with a dot
Last line.
MD
make awk "$scratch/fixture.md" "$scratch/fixture.5"
render "$scratch/fixture.5" "$scratch/fixture.txt" "$scratch/fixture.warn"
expect_eq "groff warnings on the fixture" "" "$(cat "$scratch/fixture.warn")"
while IFS= read -r shown; do
  if grep -qF -- "$shown" "$scratch/fixture.txt"; then pass; else
    fail "rendered page lacks: $shown"; sed 's/^/  | /' "$scratch/fixture.txt"; fi
done <<'SHOWN'
Intro with code and bold and a back\slash.
SECTION ONE
• first item goes on here
• .starts with a dot
Text after the list.
kind: integer; default: 1.
a | bar inside
kind: string.
no default
Sub part
.not a request
'not one either
back\slash kept
indented code line
'second line
.a paragraph line with a dot Last line.
SHOWN
expect_no_grep "the document's title is not a section" '^TITLE' "$scratch/fixture.txt"

# The same bytes from every run and from each awk that the machine has.
make awk "$reference" "$scratch/again.5"
if cmp -s "$scratch/real.5" "$scratch/again.5"; then pass; else fail "two runs differ"; fi
for other in mawk gawk original-awk; do
  command -v "$other" >/dev/null || continue
  make "$other" "$reference" "$scratch/$other.5"
  if cmp -s "$scratch/real.5" "$scratch/$other.5"; then pass; else fail "$other makes other bytes"; diff "$scratch/real.5" "$scratch/$other.5" | head; fi
done

finish
