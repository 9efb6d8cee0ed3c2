# Makes the manual page kestrun.cfg(5) from the configuration reference (docs/configuration.md),
# so that the two never disagree. Knows the Markdown that the reference uses: headings,
# paragraphs, "-" lists, tables (one tagged paragraph per row), code blocks, `code`, **bold**.
# Usage: awk -v version=2.0 -v confdir=/etc/kestrun -v out=kestrun.cfg.5 -f THIS configuration.md
# The output depends on the input alone (no date, no host), so every build makes the same bytes.

function emit(s) { print s > out }

# Text for troff: a backslash is doubled, and a line may not start with a control character.
function escape(s) {
  gsub(/\\/, "\\e", s)
  if (s ~ /^[.']/) s = "\\&" s
  return s
}

# Inline Markdown: `code` and **bold** become bold; \| is a literal bar.
function inline(s,    result, i, j) {
  s = escape(s)
  gsub(/\\e\|/, "|", s)
  result = ""
  while ((i = index(s, "`")) > 0) {
    j = index(substr(s, i + 1), "`")
    if (j == 0) break
    result = result substr(s, 1, i - 1) "\\fB" substr(s, i + 1, j - 1) "\\fR"
    s = substr(s, i + j + 1)
  }
  s = result s
  while (match(s, /\*\*[^*]+\*\*/))
    s = substr(s, 1, RSTART - 1) "\\fB" substr(s, RSTART + 2, RLENGTH - 4) "\\fR" \
        substr(s, RSTART + RLENGTH)
  # A control character may have come to the front of the line only now.
  if (s ~ /^[.']/) s = "\\&" s
  return s
}

function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }

# Splits a table row "| a | b |" into cells[1..n]; a bar escaped as \| stays in its cell.
function splitRow(line, cells,    n, i, c, cell) {
  line = trim(line)
  sub(/^\|/, "", line)
  sub(/\|$/, "", line)
  n = 0
  cell = ""
  for (i = 1; i <= length(line); i++) {
    c = substr(line, i, 1)
    if (c == "\\" && substr(line, i + 1, 1) == "|") { cell = cell "\\|"; i++; continue }
    if (c == "|") { cells[++n] = trim(cell); cell = ""; continue }
    cell = cell c
  }
  cells[++n] = trim(cell)
  return n
}

# Closes a list or table before another block starts; text after it is a new paragraph.
function flush() {
  if (inList) { inList = 0; emit(".RE") }
  inTable = 0
  needParagraph = 1
}

# A paragraph break is due after a blank line or a block, but not right after a heading.
function paragraphBreak() {
  if (needParagraph && !atHeading) emit(".PP")
  needParagraph = 0
  atHeading = 0
}

BEGIN {
  if (out == "") out = "/dev/stdout"
  if (version == "") version = "0"
  if (confdir == "") confdir = "/etc/kestrun"
  emit(".\\\" kestrun.cfg(5), made from docs/configuration.md by packaging/cfg-manpage.awk:")
  emit(".\\\" edit those, not this file.")
  emit(".TH KESTRUN.CFG 5 \"\" \"Kestrun " version "\" \"File Formats\"")
  emit(".SH NAME")
  emit("kestrun.cfg \\- configuration file of the Kestrun telephone attendant")
  emit(".SH SYNOPSIS")
  emit(".I " confdir "/kestrun.cfg")
  emit(".br")
  emit(".I " confdir "/NAME.cfg")
  emit(".br")
  emit(".I KESTRUN.CFG")
  emit(".SH DESCRIPTION")
  emit("The service instance \\fBkestrun@NAME\\fR reads \\fI" confdir "/NAME.cfg\\fR when it")
  emit("exists and \\fI" confdir "/kestrun.cfg\\fR otherwise; \\fBkestrun\\fR started by hand")
  emit("reads the file named on its command line, or \\fIKESTRUN.CFG\\fR beside the program, or,")
  emit("when there is none there, \\fI" confdir "/kestrun.cfg\\fR.")
  inCode = 0; inList = 0; inTable = 0; needParagraph = 1; atHeading = 0; headings = 0
}

# Fenced code.
/^```/ {
  if (inCode) { emit(".fi"); emit(".RE"); inCode = 0; needParagraph = 1 }
  else { flush(); paragraphBreak(); emit(".RS 4"); emit(".nf"); inCode = 1 }
  next
}
inCode { emit(escape($0)); next }

# Indented code (four blanks) outside a list.
/^    / && !inList {
  flush(); paragraphBreak()
  emit(".RS 4"); emit(".nf")
  emit(escape(substr($0, 5)))
  more = 0
  while ((more = getline line) > 0 && line ~ /^    /) emit(escape(substr(line, 5)))
  emit(".fi"); emit(".RE")
  needParagraph = 1
  if (more <= 0 || line ~ /^[ \t]*$/) next
  $0 = line
}

/^#/ {
  flush()
  level = match($0, /[^#]/) - 1
  title = trim(substr($0, level + 1))
  # The document's own title: the page has its NAME and DESCRIPTION already.
  if (level == 1 && headings++ == 0) next
  if (level <= 2) emit(".SH " toupper(title))
  else emit(".SS " inline(title))
  atHeading = 1
  next
}

/^[ \t]*$/ {
  if (inList || inTable) flush()
  needParagraph = 1
  next
}

/^[ \t]*\|/ {
  n = splitRow($0, cells)
  if (!inTable) {
    flush(); paragraphBreak()
    inTable = 1
    for (i = 1; i <= n; i++) header[i] = cells[i]
    next
  }
  if ($0 ~ /^[ \t|:-]+$/) next   # the line under the header
  emit(".TP")
  emit(inline(cells[1]))
  details = ""
  for (i = 2; i < n; i++) {
    if (cells[i] == "") continue
    details = details (details == "" ? "" : "; ") header[i] ": " cells[i]
  }
  if (details != "") {
    emit(inline(details) ".")
    if (cells[n] != "") emit(".br")
  }
  if (n > 1 && cells[n] != "") emit(inline(cells[n]))
  next
}

/^- / {
  if (inTable) flush()
  if (!inList) { paragraphBreak(); emit(".RS 2"); inList = 1 }
  emit(".IP \\(bu 2")
  emit(inline(substr($0, 3)))
  next
}

{
  if (inList && $0 !~ /^[ \t]/) flush()
  if (inTable) flush()
  paragraphBreak()
  emit(inline(trim($0)))
}

END {
  if (inCode) { emit(".fi"); emit(".RE") }
  if (inList) emit(".RE")
  emit(".SH FILES")
  emit(".TP")
  emit(".I " confdir "/kestrun.cfg")
  emit("the example settings of the package, used by every service instance without a file")
  emit("of its own, and by \\fBkestrun\\fR started without one named or beside it")
  emit(".SH SEE ALSO")
  emit(".BR kestrun (1),")
  emit(".BR linesim (1),")
  emit(".BR sondrel (1),")
  emit(".BR aondecode (1)")
  close(out)
}
