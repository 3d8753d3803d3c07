"""Prints what a PDF file's annotations say, one line each, as qpdf --json reads them: per page
the count of each subtype and where each link leads (a page number, a URI or a named
destination); with --texts each annotation's Contents, T and DA, with --fields the
interactive form's field names and values. Used by the
end-to-end tests to compare a recovered file with its original."""
import collections
import json
import subprocess
import sys


def main():
    args = sys.argv[1:]
    all_subtypes = "--all" in args
    fields = "--fields" in args
    texts = "--texts" in args
    path = [a for a in args if not a.startswith("--")][0]
    password = [a[len("--password="):] for a in args if a.startswith("--password=")]
    out = subprocess.run(["qpdf", "--json", "--json-key=pages", "--json-key=qpdf"] +
                         ["--password=" + p for p in password] + [path],
                         capture_output=True, text=True).stdout
    doc = json.loads(out)
    objects = {}
    for key, value in doc["qpdf"][1].items():
        if key.startswith("obj:"):
            objects[key[4:]] = value.get("value", value.get("stream", {}).get("dict"))
    trailer = doc["qpdf"][1].get("trailer", {}).get("value", {})

    def get(x, depth=0):
        while isinstance(x, str) and x.endswith(" R") and x in objects and depth < 64:
            x = objects[x]
            depth += 1
        return x

    pages = [p["object"] for p in doc["pages"]]

    def target(dest):
        dest = get(dest)
        if isinstance(dest, dict):
            dest = get(dest.get("/D"))
        if isinstance(dest, list) and dest:
            return "page %s" % (pages.index(dest[0]) if dest[0] in pages else "?")
        return "named %s" % dest

    for number, page in enumerate(pages):
        counts = collections.Counter()
        links = []
        lines = []
        for ref in get(get(page).get("/Annots", [])) or []:
            annot = get(ref)
            subtype = annot.get("/Subtype")
            if subtype in ("/Widget", "/Popup") and not all_subtypes:
                continue
            counts[subtype] += 1
            for key in ("/Contents", "/T", "/DA") if texts else ():
                if key in annot:
                    lines.append("page %d: %s %s %s" % (number + 1, subtype, key, get(annot[key])))
            if subtype != "/Link":
                continue
            if "/Dest" in annot:
                links.append(target(annot["/Dest"]))
                continue
            action = get(annot.get("/A")) or {}
            kind = action.get("/S")
            if kind == "/URI":
                links.append("uri %s" % action.get("/URI"))
            elif kind == "/GoTo":
                links.append(target(action.get("/D")))
            else:
                links.append("action %s" % kind)
        for subtype, count in sorted(counts.items()):
            print("page %d: %s %d" % (number + 1, subtype, count))
        for link in links:
            print("page %d: link to %s" % (number + 1, link))
        for line in lines:
            print(line)

    if fields:
        form = get(get(get(trailer.get("/Root")) or {}).get("/AcroForm")) or {}
        stack = [(f, "") for f in reversed(get(form.get("/Fields", [])) or [])]
        seen = set()
        while stack:
            ref, prefix = stack.pop()
            if isinstance(ref, str):
                if ref in seen:
                    continue
                seen.add(ref)
            field = get(ref) or {}
            name = field.get("/T")
            full = prefix + ("." if prefix and name else "") + (name or "")
            kids = get(field.get("/Kids", [])) or []
            if "/V" in field or "/FT" in field:
                print("field %s: %s = %s" % (full, field.get("/FT", "-"), field.get("/V")))
            for kid in reversed(kids):
                stack.append((kid, full))


if __name__ == "__main__":
    main()
