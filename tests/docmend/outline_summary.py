#!/usr/bin/env python3
"""Prints what a PDF file's reader sees of its structure, through qpdf --json: the outline
(one line per item: depth, title, open or closed, page number of its destination) and the named
destinations (one line per name: the name and its page number), so that two files can be
compared line by line.   outline_summary.py FILE"""
import json
import subprocess
import sys

data = json.loads(subprocess.run(["qpdf", "--json", sys.argv[1]], capture_output=True,
                                 check=False).stdout)
objects = {}
trailer = {}
for key, value in data["qpdf"][1].items():
    if key == "trailer":
        trailer = value.get("value", {})
    elif key.startswith("obj:"):
        objects[key[4:]] = value.get("value")
page_of = {page["object"]: page["pageposfrom1"] for page in data["pages"]}


def resolve(value, hops=0):
    while isinstance(value, str) and value.endswith(" R") and hops < 16:
        value = objects.get(value)
        hops += 1
    return value


def page_number(dest):
    dest = resolve(dest)
    if isinstance(dest, dict):
        dest = resolve(dest.get("/D"))
    if isinstance(dest, list) and dest:
        return page_of.get(dest[0])
    return None


lines = []
stack = [(0, item) for item in reversed(data.get("outlines", []))]
while stack:
    depth, item = stack.pop()
    lines.append("outline %d %s %s -> %s" % (depth, item.get("title"),
                                            "open" if item.get("open") else "closed",
                                            item.get("destpageposfrom1")))
    stack.extend((depth + 1, kid) for kid in reversed(item.get("kids", [])))

names = {}
catalog = resolve(trailer.get("/Root")) or {}
tree = resolve((resolve(catalog.get("/Names")) or {}).get("/Dests"))
nodes, seen = ([tree] if tree else []), set()
while nodes:
    node = resolve(nodes.pop())
    if not isinstance(node, dict) or id(node) in seen:
        continue
    seen.add(id(node))
    pairs = resolve(node.get("/Names")) or []
    for i in range(0, len(pairs) - 1, 2):
        names.setdefault(pairs[i][2:], page_number(pairs[i + 1]))
    nodes.extend(resolve(node.get("/Kids")) or [])
for key, value in (resolve(catalog.get("/Dests")) or {}).items():
    names.setdefault(key[1:], page_number(value))
lines += ["dest %s -> %s" % (name, names[name]) for name in sorted(names)]
print("\n".join(lines))
