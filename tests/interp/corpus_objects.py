#!/usr/bin/env python3
"""Prints the colour spaces, shadings and patterns of PDF files, one a line, as
"kind<TAB>file<TAB>object text" in the text form of tests/support/ValueText.h (references
resolved inline, streams decoded by qpdf and written as "hexstream <...>").

    corpus_objects.py FILE...
"""
import base64
import json
import subprocess
import sys

MAX_DEPTH = 24


def load(path):
    out = subprocess.run(["qpdf", "--json=2", "--json-stream-data=inline", "--decode-level=generalized", path],
                         capture_output=True, timeout=120)
    doc = json.loads(out.stdout.decode("utf-8", "replace"))
    for part in doc.get("qpdf", []):
        if isinstance(part, dict) and any(k.startswith("obj:") for k in part):
            return {k[4:]: v for k, v in part.items() if k.startswith("obj:")}
    return {}


def number(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    text = repr(float(v))
    if "e" in text or "inf" in text or "nan" in text:
        text = "%.10f" % v
    return text


def text_of(objs, v, depth, seen):
    if depth > MAX_DEPTH:
        return "null"
    if v is None:
        return "null"
    if isinstance(v, (bool, int, float)):
        return number(v)
    if isinstance(v, str):
        if v.startswith("/"):
            return v
        if v.startswith("b:"):
            return "<" + v[2:] + ">"
        if v.startswith("u:"):
            return "<" + v[2:].encode("latin-1", "replace").hex() + ">"
        if v.endswith(" R"):
            if v in seen or v not in objs:
                return "null"
            obj = objs[v]
            inner = seen | {v}
            if "stream" in obj:
                s = obj["stream"]
                data = base64.b64decode(s.get("data", "")) if s.get("data") is not None else b""
                return text_of(objs, s.get("dict", {}), depth + 1, inner) + " hexstream <" + data.hex() + ">"
            return text_of(objs, obj.get("value"), depth + 1, inner)
        return "null"
    if isinstance(v, list):
        return "[" + " ".join(text_of(objs, x, depth + 1, seen) for x in v) + "]"
    if isinstance(v, dict):
        return "<<" + " ".join(k + " " + text_of(objs, x, depth + 1, seen) for k, x in v.items()) + ">>"
    return "null"


def values(objs):
    """Every dictionary value of the objects, streams' dictionaries included."""
    for key, obj in objs.items():
        if "stream" in obj:
            yield key, obj["stream"].get("dict", {})
        elif isinstance(obj.get("value"), dict):
            yield key, obj["value"]


def resolve(objs, v):
    if isinstance(v, str) and v.endswith(" R") and v in objs:
        return objs[v].get("value")
    return v


def main():
    for path in sys.argv[1:]:
        try:
            objs = load(path)
        except Exception:
            continue
        lines = set()
        for _, d in values(objs):
            for key, kind in (("/ColorSpace", "cs"), ("/Shading", "shading"), ("/Pattern", "pattern")):
                res = resolve(objs, d.get(key))
                # A resource dictionary maps names to objects; a shading's or an image's own
                # ColorSpace entry is a colour space itself.
                if isinstance(res, dict) and "/ShadingType" not in d and "/ShadingType" not in res:
                    for name, item in res.items():
                        lines.add((kind, text_of(objs, item, 0, frozenset())))
            if d.get("/Subtype") == "/Image" and "/ColorSpace" in d:
                lines.add(("cs", text_of(objs, d["/ColorSpace"], 0, frozenset())))
        for kind, text in sorted(lines):
            print("%s\t%s\t%s" % (kind, path, text))


if __name__ == "__main__":
    main()
