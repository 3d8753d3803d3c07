"""Checks a recovered PDF file as qpdf --json reads it: every stream whose first filter is
FlateDecode decodes to its end (checksum included), and no page names a resource its resource
dictionary lacks: each page's content (and the content of the forms it draws, and of
their forms) is split into tokens, and every name that Tf, gs, CS/cs, SCN/scn, Do, sh, BDC/DP
and an inline image's /CS select must be an entry of the matching resource category (the
resources of the page, inherited from its parents, or of the form). Prints one line per missing
resource ("page N: /Font /F1", "page N: form 12 0 R: /XObject /Im3") or stream ("stream 7 0 R:
its Flate data does not decode") and exits 1 when there is one, 2 when the file cannot be read.
    output_check.py FILE"""
import base64
import json
import re
import subprocess
import sys
import zlib

DEVICE_SPACES = {"/DeviceGray", "/DeviceRGB", "/DeviceCMYK", "/Pattern", "/G", "/RGB", "/CMYK",
                 "/I", "/Indexed"}
TOKEN = re.compile(rb"""
    (?P<ws>[\x00\t\n\x0c\r ]+|%[^\r\n]*)
  | (?P<dict><<|>>)
  | (?P<hex><[^>]*>)
  | (?P<delim>[\[\]{}])
  | (?P<name>/[^\x00\t\n\x0c\r ()<>\[\]{}/%]*)
  | (?P<word>[^\x00\t\n\x0c\r ()<>\[\]{}/%]+)
""", re.X)


def literal_end(data, i):
    """The position after the literal string that opens at i, or len(data)."""
    depth = 0
    while i < len(data):
        c = data[i]
        if c == 0x5c:  # backslash
            i += 2
            continue
        if c == 0x28:
            depth += 1
        elif c == 0x29:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return len(data)


def tokens(data):
    """(kind, bytes) for each token: name, word, string, open, close (arrays and dicts)."""
    i = 0
    while i < len(data):
        if data[i] == 0x28:
            end = literal_end(data, i)
            yield "string", data[i:end]
            i = end
            continue
        m = TOKEN.match(data, i)
        if not m:  # a stray ")" or ">"
            yield "bad", data[i:i + 1]
            i += 1
            continue
        i = m.end()
        kind = m.lastgroup
        text = m.group(kind)
        if kind == "ws":
            continue
        if kind in ("dict", "delim"):
            kind = "open" if text in (b"<<", b"[", b"{") else "close"
        if kind == "hex":
            kind = "string"
        yield kind, text
        if kind == "word" and text == b"ID":
            # Inline image data up to EI.
            end = re.compile(rb"[\x00\t\n\x0c\r ]EI(?=[\x00\t\n\x0c\r ]|$)").search(data, i)
            i = end.end() if end else len(data)
            yield "word", b"EI"


ESCAPE = re.compile(r"#([0-9a-fA-F]{2})")


def plain(name):
    """A name with its #xx escapes resolved (both spellings name the same resource), and the
    bytes that are not UTF-8 in qpdf's JSON (surrogate escapes) as the bytes they stand for."""
    name = "".join(chr(ord(c) - 0xdc00) if 0xdc80 <= ord(c) <= 0xdcff else c for c in name)
    return ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), name)


NUMBER = re.compile(rb"[+-]?(\d+\.?\d*|\.\d+)$")


def uses(data):
    """(category, name) for each resource the content selects."""
    operands = []
    depth = 0
    for kind, text in tokens(data):
        if kind == "open":
            depth += 1
            continue
        if kind == "close":
            depth = max(0, depth - 1)
            continue
        if depth > 0:
            continue
        if kind == "word" and (NUMBER.match(text) or text in (b"true", b"false", b"null")):
            kind = "number"
        if kind != "word":
            operands.append((kind, text.decode("latin-1")))
            continue
        op = text.decode("latin-1")
        first = operands[0][1] if operands and operands[0][0] == "name" else None
        last = operands[-1][1] if operands and operands[-1][0] == "name" else None
        if op == "ID":
            pairs = [t for _, t in operands]
            for key, value in zip(pairs[0::2], pairs[1::2]):
                if key in ("/CS", "/ColorSpace") and value not in DEVICE_SPACES:
                    yield "/ColorSpace", value
        elif op == "Tf" and first:
            yield "/Font", first
        elif op == "gs" and first:
            yield "/ExtGState", first
        elif op in ("CS", "cs") and first and first not in DEVICE_SPACES:
            yield "/ColorSpace", first
        elif op in ("SCN", "scn") and last:
            yield "/Pattern", last
        elif op == "Do" and first:
            yield "/XObject", first
        elif op == "sh" and first:
            yield "/Shading", first
        elif op in ("BDC", "DP") and len(operands) == 2 and operands[1][0] == "name":
            yield "/Properties", operands[1][1]
        operands = []


def main():
    path = sys.argv[1]
    run = subprocess.run(["qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf",
                          "--decode-level=all", "--json-stream-data=inline", path],
                         capture_output=True)
    try:
        doc = json.loads(run.stdout.decode("utf-8", "surrogateescape"))
    except ValueError:
        print("cannot read %s: %s" % (path, run.stderr.decode("utf-8", "replace").strip()))
        return 2
    objects = doc["qpdf"][1]

    def obj(ref):
        return objects.get("obj:" + ref, {}) if isinstance(ref, str) else {}

    def get(x, depth=0):
        while isinstance(x, str) and x.endswith(" R") and depth < 64:
            entry = obj(x)
            x = entry.get("value", entry.get("stream", {}).get("dict"))
            depth += 1
        return x

    def stream_data(ref):
        data = obj(ref).get("stream", {}).get("data")
        return base64.b64decode(data) if data else b""

    missing = []

    def check(where, data, resources, seen, depth):
        resources = get(resources) or {}
        for category, name in uses(data):
            entries = {plain(k): v for k, v in (get(resources.get(category)) or {}).items()}
            name = plain(name)
            if name not in entries:
                missing.append("%s: %s %s" % (where, category, name))
                continue
            target = entries[name]
            if category != "/XObject" or not isinstance(target, str) or target in seen:
                continue
            form = get(target) or {}
            if form.get("/Subtype") == "/Form" and depth < 16:
                check("%s: form %s" % (where, target), stream_data(target),
                      form.get("/Resources"), seen | {target}, depth + 1)

    for number, page in enumerate(doc["pages"], 1):
        data = b"\n".join(stream_data(ref) for ref in page.get("contents", []))
        node = get(page["object"])
        resources = None
        for _ in range(64):
            if not isinstance(node, dict):
                break
            if "/Resources" in node:
                resources = node["/Resources"]
                break
            node = get(node.get("/Parent"))
        check("page %d" % number, data, resources, set(), 0)
    raw = subprocess.run(["qpdf", "--json=2", "--json-key=qpdf", "--decode-level=none",
                          "--json-stream-data=inline", path], capture_output=True)
    for key, value in json.loads(raw.stdout.decode("utf-8", "surrogateescape"))["qpdf"][1].items():
        stream = value.get("stream") if key.startswith("obj:") else None
        if not stream:
            continue
        filters = get(stream.get("dict", {}).get("/Filter"))
        first = filters[0] if isinstance(filters, list) and filters else filters
        if first != "/FlateDecode":
            continue
        try:
            zlib.decompress(base64.b64decode(stream.get("data", "")))
        except zlib.error:
            missing.append("stream %s: its Flate data does not decode" % key[4:])
    for line in missing:
        print(line)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
