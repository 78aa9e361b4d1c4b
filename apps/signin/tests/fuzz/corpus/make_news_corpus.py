#!/usr/bin/env python3
"""Writes the seeds of signin_news_list_fuzzer: a news list as plistlib writes it, the same without
white space, one cut short, one with references and CDATA, and one whose title is a nest of
declared entities (refused)."""
import os
import plistlib
import re

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "signin_news_list_fuzzer")
news = [{"id": "n1", "title": "Hello & World", "readed": False, "showforce": True, "content": "  spaced\n"},
        {"id": "n2", "removed": False, "count": 5}]
data = plistlib.dumps(news, fmt=plistlib.FMT_XML)
seeds = {
    "indented.plist": data,
    "compact.plist": re.sub(rb">\s+<", b"><", data),
    "damaged.plist": data[: len(data) // 2],
    "references.xml": b"<array>x<dict><key>ti&amp;tle</key><string>Hello&#32;World<![CDATA[c]]></string><true/>\n"
                      b"<false/>\n</dict></array><array><dict/></array>",
    "entity_nest.plist": (b'<?xml version="1.0"?>\n<!DOCTYPE plist [\n<!ENTITY e0 "0123456789">\n'
                          + b"".join(b'<!ENTITY e%d "%s">\n' % (i, b"&e%d;" % (i - 1) * 10) for i in range(1, 6))
                          + b"]>\n<plist><array><dict><key>title</key><string>&e5;</string></dict></array></plist>\n"),
}
for name, content in seeds.items():
    with open(os.path.join(here, name), "wb") as out:
        out.write(content)
