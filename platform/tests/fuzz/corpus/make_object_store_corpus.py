#!/usr/bin/env python3
"""Writes the seeds of object_store_fuzzer: a store in XML and binary form (one object of an entity
the model no longer has) one with two objects of one identifier, one with a date far outside the clock's range, and one whose
texts hold a NUL byte."""
import os
import plistlib

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "object_store_fuzzer")
store = {"objects": [{"entity": "Item", "id": 1, "attributes": {"text": "a", "flag": False, "date": 1700000000.5,
                                                               "bytes": b"\x00\x01"}},
                     {"entity": "Gone", "id": 2, "attributes": {}}]}
seeds = {
    "store.storedata": plistlib.dumps(store, fmt=plistlib.FMT_XML),
    "binary.storedata": plistlib.dumps(store, fmt=plistlib.FMT_BINARY),
    "duplicate.storedata": plistlib.dumps({"objects": [{"entity": "Item", "id": 3}, {"entity": "Item", "id": 3}]},
                                          fmt=plistlib.FMT_XML),
    "far_date.storedata": plistlib.dumps({"objects": [{"entity": "Item", "id": 1, "attributes": {"date": 2.9e12}}]},
                                         fmt=plistlib.FMT_XML),
    # A raw NUL byte inside a text (the XML reader keeps it).
    "nul_text.storedata": plistlib.dumps({"objects": [{"entity": "Item", "id": 4, "attributes": {"text": "a"}}]},
                                         fmt=plistlib.FMT_XML).replace(b"<string>Item</string>",
                                                                       b"<string>\x00It\x00em</string>")
                                                             .replace(b"<string>a</string>", b"<string>a\x00b</string>"),
}
for name, content in seeds.items():
    with open(os.path.join(here, name), "wb") as out:
        out.write(content)
