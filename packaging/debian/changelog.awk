# SPDX-License-Identifier: MIT
#
# Makes the Debian changelog out of NEWS: an entry for each "Release VERSION
# (DATE)" heading, newest first as in NEWS, its lines as they stand there.
# The version gets Debian's tilde before a pre-release, so that 2.0.0~beta
# sorts before 2.0.0. A release dated YYYY-MM-DD is signed at midnight UTC
# of that day; one still "unreleased" is marked UNRELEASED and signed at the
# time given as `epoch` (seconds since 1970), the time of the last commit,
# so that the same tree always gives the same changelog.
#
#   awk -v maintainer='Name <address>' -v epoch=N -f changelog.awk NEWS

# The weekday of a date, 0 for Sunday (Sakamoto's method).
function weekday(y, m, d,    shift) {
    split("0 3 2 5 0 3 5 1 4 6 2 4", shift, " ")
    if (m < 3)
        y--
    return (y + int(y / 4) - int(y / 100) + int(y / 400) + shift[m] + d) % 7
}

# A date and time in the form a changelog's signature line wants.
function signature_date(y, m, d, hh, mm, ss,    days, months) {
    split("Sun Mon Tue Wed Thu Fri Sat", days, " ")
    split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", months, " ")
    return sprintf("%s, %02d %s %04d %02d:%02d:%02d +0000",
        days[weekday(y, m, d) + 1], d, months[m], y, hh, mm, ss)
}

# The date of a count of seconds since 1970 (Hinnant's days-to-civil).
function epoch_date(seconds,    z, era, doe, yoe, y, doy, mp, d, m, rest) {
    rest = seconds % 86400
    z = int(seconds / 86400) + 719468
    era = int(z / 146097)
    doe = z - era * 146097
    yoe = int((doe - int(doe / 1460) + int(doe / 36524) - int(doe / 146096)) / 365)
    y = yoe + era * 400
    doy = doe - (365 * yoe + int(yoe / 4) - int(yoe / 100))
    mp = int((5 * doy + 2) / 153)
    d = doy - int((153 * mp + 2) / 5) + 1
    m = mp < 10 ? mp + 3 : mp - 9
    if (m <= 2)
        y++
    return signature_date(y, m, d, int(rest / 3600), int(rest % 3600 / 60), rest % 60)
}

function close_entry() {
    if (version == "")
        return
    printf "%s", body
    printf "\n -- %s  %s\n", maintainer, signed
    body = ""
    blank = 0
}

/^Release [^ ]+ \(.*\)$/ {
    close_entry()
    if (entries++)
        print ""
    version = $2
    sub(/-/, "~", version)
    when = $0
    sub(/^[^(]*\(/, "", when)
    sub(/\)$/, "", when)
    if (when ~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/) {
        split(when, ymd, "-")
        signed = signature_date(ymd[1] + 0, ymd[2] + 0, ymd[3] + 0, 0, 0, 0)
        distribution = "unstable"
    } else if (when == "unreleased" && epoch != "") {
        signed = epoch_date(epoch + 0)
        distribution = "UNRELEASED"
    } else {
        print "NEWS:" NR ": a release's date is YYYY-MM-DD or \"unreleased\"" > "/dev/stderr"
        exit 1
    }
    printf "bankcut (%s) %s; urgency=medium\n", version, distribution
    started = 0
    next
}

# The lines of an entry, without the empty lines around them.
version != "" {
    if ($0 == "") {
        if (started)
            blank++
        next
    }
    if (!started)
        body = body "\n"
    while (blank > 0) {
        body = body "\n"
        blank--
    }
    body = body $0 "\n"
    started = 1
}

END {
    close_entry()
}
