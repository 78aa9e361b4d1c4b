#!/usr/bin/env python3
"""Reference encodings from Python's codecs for the code-page tests.

  texts        stdin: lines "<codec> <hex of UTF-8 text>"; stdout: one line each, the hex of the
               encoded text or "!" when the codec cannot encode it
  bmp <codec>  stdout: for every code point 1..U+FFFF outside the surrogates, "<hex cp> <hex|!>"
"""
import sys


def encode(codec, text):
    try:
        return text.encode(codec, "strict").hex()
    except UnicodeEncodeError:
        return "!"


def main():
    if sys.argv[1] == "texts":
        out = []
        for line in sys.stdin.read().split("\n"):
            if not line:
                continue
            codec, _, hex_text = line.partition(" ")
            out.append(encode(codec, bytes.fromhex(hex_text).decode("utf-8")))
        sys.stdout.write("\n".join(out) + "\n")
    elif sys.argv[1] == "bmp":
        codec = sys.argv[2]
        out = []
        for cp in range(1, 0x10000):
            if 0xD800 <= cp <= 0xDFFF:
                continue
            out.append("%x %s" % (cp, encode(codec, chr(cp))))
        sys.stdout.write("\n".join(out) + "\n")
    else:
        raise SystemExit("unknown mode " + sys.argv[1])


if __name__ == "__main__":
    main()
