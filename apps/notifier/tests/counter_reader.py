"""Reads a counter file in a loop until a stop file appears; fails on any content that is not a
whole decimal number (a partly written file). Makes the ready file once it reads; prints how
many reads it made."""
import os
import re
import sys

path, ready, stop = sys.argv[1], sys.argv[2], sys.argv[3]
open(ready, "w").close()
number = re.compile(r"-?[0-9]+\Z")
reads = 0
while not os.path.exists(stop):
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        continue
    reads += 1
    if not number.match(text):
        print("partial content: %r" % text)
        sys.exit(1)
print(reads)
