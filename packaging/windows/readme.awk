# SPDX-License-Identifier: MIT
#
# Makes the README.txt of the Windows zip out of README.md: the lines
# between the marks "<!-- README.txt begins" and "<!-- README.txt ends -->",
# as plain text that Notepad shows as it is. Headings are underlined; a
# code span loses its backticks, and one that holds a blank (a command) is
# put in double quotes instead, while a double-backtick span (a message with
# its own backticks) keeps what is inside as it is; bold loses its stars;
# comments are dropped; everything else stands as written. The file is UTF-8 with a byte-order mark, so that every
# Notepad reads the Japanese texts, and has CR LF line ends.
#
#   awk -f readme.awk README.md > README.txt

BEGIN {
    ORS = "\r\n"
    printf "\357\273\277"
}

/^<!-- README\.txt begins/ {
    inside = 1
    comment = 1
}

/^<!-- README\.txt ends -->/ {
    inside = 0
    next
}

!inside {
    next
}

# A comment, which may run over several lines.
comment || /^<!--/ {
    comment = ($0 !~ /-->/)
    next
}

# Leading empty lines, and more than one empty line in a row, are dropped.
/^$/ {
    if (printed && !empty)
        empty = 1
    next
}

{
    line = plain($0)
    if (line ~ /^##+ /) {
        level = line
        sub(/ .*/, "", level)
        sub(/^##+ /, "", line)
        if (empty || printed)
            print ""
        print line
        print underline(line, length(level) <= 3 ? "=" : "-")
        empty = 0
        printed = 1
        next
    }
    if (empty)
        print ""
    empty = 0
    print line
    printed = 1
}

function underline(text, mark,    out, i) {
    out = ""
    for (i = 0; i < length(text); i++)
        out = out mark
    return out
}

# The line as plain text: code spans, bold.
function plain(text,    out, start, rest, end, span) {
    out = ""
    while ((start = index(text, "`")) > 0) {
        out = out substr(text, 1, start - 1)
        rest = substr(text, start)
        if (substr(rest, 1, 3) == "`` " && (end = index(substr(rest, 4), " ``")) > 0) {
            out = out substr(rest, 4, end - 1)
            text = substr(rest, end + 6)
        } else if ((end = index(substr(rest, 2), "`")) > 0) {
            span = substr(rest, 2, end - 1)
            out = out (index(span, " ") ? "\"" span "\"" : span)
            text = substr(rest, end + 2)
        } else {
            out = out rest
            text = ""
        }
    }
    text = out text
    gsub(/\*\*/, "", text)
    return text
}
