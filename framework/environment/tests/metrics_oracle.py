#!/usr/bin/env python3
"""Prints a settings file as Python's ElementTree reads it, one line per fact:
   root <tag>, then '<path> @<attribute> <value>' and '<path> = <text>' for every element."""
import sys
import xml.etree.ElementTree as ElementTree


def walk(element, path):
    for name in sorted(element.attrib):
        print(f"{path} @{name} {element.attrib[name]}")
    text = (element.text or "").strip()
    if text:
        print(f"{path} = {text}")
    for child in element:
        walk(child, f"{path}/{child.tag}")


def main():
    root = ElementTree.parse(sys.argv[1]).getroot()
    print(f"root {root.tag}")
    walk(root, root.tag)


if __name__ == "__main__":
    main()
