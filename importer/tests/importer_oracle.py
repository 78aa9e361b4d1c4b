#!/usr/bin/env python3
"""Reference answers for the importer tests, computed independently of the C++ code.

  dropframe FPS OUT  every drop-frame label of one day at FPS (30 or 60), frame 0 first, as four
                     bytes (hours, minutes, seconds, frames) per frame, written to OUT
  lv                 per input line (hex of UTF-8 text): "<field> <0|1>" as the NRT length-value
                     field of the text (NFC, UTF-16-BE when any byte is below 0x20 or above 0x7F)
  nfc                per input line (hex of bytes): hex of the NFC form, "-" when not UTF-8
  utc                per input line (a date-time text): the UTC instant "YYYY-MM-DD HH:MM:SS"
"""
import codecs
import sys
import unicodedata
from datetime import datetime, timezone


def drop_frame_labels(fps):
    # The classic frame-number correction: add the skipped labels of every full ten minutes and
    # of every further started minute, then count the labels as if none were skipped.
    drop = 2 * fps // 30
    per_minute = fps * 60 - drop
    per_ten = fps * 600 - 9 * drop
    out = bytearray()
    for number in range(per_ten * 144):
        tens, rest = divmod(number, per_ten)
        extra = drop * 9 * tens
        if rest > drop:
            extra += drop * ((rest - drop) // per_minute)
        n = number + extra
        out += bytes((n // (fps * 3600), n // (fps * 60) % 60, n // fps % 60, n % fps))
    return out


def lv_field(text):
    raw = text.encode("utf-8")
    unicode = any(b < 0x20 or b >= 0x80 for b in raw)
    if unicode:
        value = codecs.encode(unicodedata.normalize("NFC", text), "utf-16-be")
    else:
        value = codecs.encode(text, "ascii")
    n = len(value)
    length = "%02X" % n if n < 0x80 else "83%06X" % n
    return length + value.hex().upper(), unicode


def main():
    command = sys.argv[1]
    if command == "dropframe":
        with open(sys.argv[3], "wb") as f:
            f.write(drop_frame_labels(int(sys.argv[2])))
        return
    for line in sys.stdin.read().splitlines():
        if command == "lv":
            field, unicode = lv_field(bytes.fromhex(line).decode("utf-8"))
            print(field, int(unicode))
        elif command == "nfc":
            try:
                text = bytes.fromhex(line).decode("utf-8")
            except UnicodeDecodeError:
                print("-")
                continue
            print(unicodedata.normalize("NFC", text).encode("utf-8").hex() or "")
        elif command == "utc":
            instant = datetime.fromisoformat(line).astimezone(timezone.utc)
            print(instant.strftime("%Y-%m-%d %H:%M:%S"))
        else:
            sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
