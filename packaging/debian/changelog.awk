# SPDX-License-Identifier: MIT
#
# Makes debian/changelog out of NEWS: an entry for each "Release VERSION
# (DATE)" heading, newest first as in NEWS, for the package of that release
# with the Debian revision 1. What changed upstream is NEWS itself, which
# the package holds as its changelog.gz; each entry says only that a release
# came, the oldest that the package began.
#
# The version gets Debian's tilde before a pre-release, so that 2.0.0~beta
# sorts before 2.0.0. A release dated YYYY-MM-DD is signed at midnight UTC of
# that day. One still "unreleased" keeps the time its entry has in the
# changelog given as `previous` (the one in the tree), so that the same NEWS
# always gives the same changelog; a release new to it is signed at `epoch`
# (seconds since 1970, the time it is made).
#
#   awk -v maintainer='Name <address>' -v previous=debian/changelog -v epoch=N \
#       -f changelog.awk NEWS

# The weekday of a date, 0 for Sunday (Sakamoto's method).
function weekday(y, m, d,    shift) {
    split("0 3 2 5 0 3 5 1 4 6 2 4", shift, " ")
    if (m < 3)
        y--
    return (y + int(y / 4) - int(y / 100) + int(y / 400) + shift[m] + d) % 7
}

# Whether a day of a month is one the calendar has.
function real_date(y, m, d,    lengths, last) {
    split("31 28 31 30 31 30 31 31 30 31 30 31", lengths, " ")
    if (m < 1 || m > 12)
        return 0
    last = lengths[m] + (m == 2 && (y % 4 == 0 && y % 100 != 0 || y % 400 == 0))
    return d >= 1 && d <= last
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

# The signing time of every entry of the previous changelog, by version.
BEGIN {
    if (previous != "") {
        while ((getline line < previous) > 0) {
            if (line ~ /^bankcut \(/) {
                seen = line
                sub(/^bankcut \(/, "", seen)
                sub(/\).*/, "", seen)
            } else if (line ~ /^ -- .*  /) {
                sub(/^ -- .*>  /, "", line)
                kept[seen] = line
            }
        }
        close(previous)
    }
}

/^Release [^ ]+ \(.*\)$/ {
    upstream = $2
    sub(/-/, "~", upstream)
    version[++count] = upstream "-1"
    when = $0
    sub(/^[^(]*\(/, "", when)
    sub(/\)$/, "", when)
    split(when, ymd, "-")
    if (when ~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/ && real_date(ymd[1] + 0, ymd[2] + 0, ymd[3] + 0)) {
        signed[count] = signature_date(ymd[1] + 0, ymd[2] + 0, ymd[3] + 0, 0, 0, 0)
    } else if (when == "unreleased" && version[count] in kept) {
        signed[count] = kept[version[count]]
    } else if (when == "unreleased" && epoch != "") {
        signed[count] = epoch_date(epoch + 0)
    } else {
        print "NEWS:" NR ": a release's date is a real YYYY-MM-DD or \"unreleased\"" > "/dev/stderr"
        failed = 1
        exit 1
    }
}

END {
    if (failed)
        exit 1
    for (i = 1; i <= count; i++) {
        if (i > 1)
            print ""
        printf "bankcut (%s) unstable; urgency=medium\n\n", version[i]
        printf "  * %s\n\n", i == count ? "Initial release." : "New upstream release."
        printf " -- %s  %s\n", maintainer, signed[i]
    }
}
