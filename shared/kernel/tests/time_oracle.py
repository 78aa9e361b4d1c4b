#!/usr/bin/env python3
"""Reference local times from Python's zoneinfo (the system's tz database).

Reads lines "<index> <zone> <seconds since 1970>" on standard input and writes
"<index> <offset in minutes> <local time %Y-%m-%dT%H:%M:%S><offset text>" lines, the offset
text being "Z" for 0, else a sign, two digits of hours, ':' and two digits of minutes.
"""
import sys
from datetime import datetime, timezone
from zoneinfo import ZoneInfo


def offset_text(minutes):
    if minutes == 0:
        return "Z"
    sign = "-" if minutes < 0 else "+"
    m = abs(minutes)
    return "%s%02d:%02d" % (sign, m // 60, m % 60)


def main():
    for line in sys.stdin.read().splitlines():
        index, zone, seconds = line.split(" ")
        local = datetime.fromtimestamp(int(seconds), timezone.utc).astimezone(ZoneInfo(zone))
        total = local.utcoffset().total_seconds()
        minutes = int(total / 60)  # whole minutes, toward zero
        sys.stdout.write("%s %d %s%s\n" % (index, minutes, local.strftime("%Y-%m-%dT%H:%M:%S"),
                                           offset_text(minutes)))


if __name__ == "__main__":
    main()
