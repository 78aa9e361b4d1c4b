#!/usr/bin/env python3
"""Reference answers for the kernel tests from Python's own decoders.

Reads lines "<index> <argument>" on standard input and writes "<index> <answer>" lines:
  utf8        argument: hex bytes    answer: hex code points separated by '.', "-" when invalid
  guid-text   argument: 32 hex digits (16 bytes)  answer: the canonical UUID text
  guid-check  argument: a UUID text  answer: "<version> <rfc4122 variant 0/1> <canonical text>"
"""
import sys
import uuid


def answer(mode, arg):
    if mode == "utf8":
        try:
            text = bytes.fromhex(arg).decode("utf-8", "strict")
        except UnicodeDecodeError:
            return "-"
        return ".".join("%x" % ord(c) for c in text)
    if mode == "guid-text":
        return str(uuid.UUID(bytes=bytes.fromhex(arg)))
    if mode == "guid-check":
        u = uuid.UUID(arg)
        return "%d %d %s" % (u.version or 0, int(u.variant == uuid.RFC_4122), u)
    raise SystemExit("unknown mode " + mode)


def main():
    mode = sys.argv[1]
    for line in sys.stdin.read().splitlines():
        index, _, arg = line.partition(" ")
        sys.stdout.write("%s %s\n" % (index, answer(mode, arg)))


if __name__ == "__main__":
    main()
