#!/usr/bin/env python3
"""Checks every web API call of the page scripts against the engine's routes.

    scripts/pathcheck.py ENGINE [UI_FOLDER [ROUTES_DOC]]

Asks ENGINE (tovanel-engine) for its route table (`tovanel-engine routes`,
run on a configuration of its own in a temporary folder: the table of a
running engine, with every feature registered, read before anything serves),
reads the calls the scripts of UI_FOLDER (default internal/admin/ui) make
through the kit's client (api, fetch, eventStream, printPDF and apiPath), and
fails, naming the script and line, for each method and path that no route
serves. A path built from pieces is checked piece by piece: the written parts
must be as a route has them; a part the page computes stands for any one
segment. A call whose path is wholly computed is not checked (its count is
printed).

With ROUTES_DOC (docs/routes.md), each route it lists as called by no page
("- `GET /api/x`: why") must be one the engine serves and one no page calls:
a page that has come to call it, or a route gone, is named with the line.
"""

import os
import re
import subprocess
import sys
import tempfile

CONFIG = """proxy:
  name: Tovanel
  answer_discovery: false
console:
  host: 127.0.0.1
  osc_port: 9
  native_port: 9
listeners:
  - name: foh
    address: 127.0.0.1
    virtual_name: FOH
    allow: [127.0.0.0/8]
admin:
  listen: 127.0.0.1:0
"""

CALLS = re.compile(r"(?<![\w$.])(?:T\.)?(api|fetch|eventStream|printPDF|apiPath)\(")
METHODS = ("GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS")
HOLE = "\0"


def routes(engine):
    with tempfile.TemporaryDirectory(prefix="tovanel-routes-") as tmp:
        cfg = os.path.join(tmp, "config.yaml")
        with open(cfg, "w", encoding="utf-8") as f:
            f.write(CONFIG)
        got = subprocess.run([engine, "routes", "-config", cfg], cwd=tmp, capture_output=True, text=True,
                             timeout=120, check=False)
    if got.returncode != 0:
        sys.exit(f"pathcheck: {engine} routes failed ({got.returncode}):\n{got.stderr}")
    out = []
    for line in got.stdout.splitlines():
        line = line.strip()
        if not line:
            continue
        method, _, path = line.partition(" ")
        if method not in METHODS:
            method, path = "", line
        out.append((method, path.strip().split("/")[1:]))
    if not out:
        sys.exit(f"pathcheck: {engine} routes printed no route")
    return out


def args_of(text, open_at):
    """The top-level arguments of the call whose "(" is at open_at, as text."""
    depth, i, start, out, quote = 0, open_at, open_at + 1, [], None
    while i < len(text):
        c = text[i]
        if quote:
            if c == "\\":
                i += 1
            elif c == quote:
                quote = None
        elif c in "'\"`":
            quote = c
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                out.append(text[start:i].strip())
                return out
        elif c == "," and depth == 1:
            out.append(text[start:i].strip())
            start = i + 1
        i += 1
    return out


def split_plus(expr):
    """The pieces of a + b + c at the top level."""
    depth, quote, start, out, i = 0, None, 0, [], 0
    while i < len(expr):
        c = expr[i]
        if quote:
            if c == "\\":
                i += 1
            elif c == quote:
                quote = None
        elif c in "'\"`":
            quote = c
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "+" and depth == 0:
            out.append(expr[start:i].strip())
            start = i + 1
        i += 1
    out.append(expr[start:].strip())
    return out


def literal(piece):
    m = re.fullmatch(r"'((?:[^'\\]|\\.)*)'|\"((?:[^\"\\]|\\.)*)\"", piece)
    if not m:
        return None
    return m.group(1) if m.group(1) is not None else m.group(2)


def path_of(expr):
    """The path an expression makes, with HOLE for what the page computes;
    None when nothing of it is written out."""
    m = re.fullmatch(r"(?:T\.)?apiPath\((.*)\)", expr, re.S)
    if m:
        expr = m.group(1).strip()
    text = ""
    for piece in split_plus(expr):
        lit = literal(piece)
        text += HOLE if lit is None else lit
    text = text.split("?")[0].split("#")[0]
    if text.startswith("/"):
        return text
    # A path relative to the page (a phone's own copy of the pages), or
    # under another page's address (a show's window): checked from its
    # "api/" on.
    rest = text.lstrip(HOLE)
    if rest.startswith("/"):
        rest = rest[1:]
    if rest.startswith("api/"):
        return "/" + rest
    return None


def calls(ui):
    out, unchecked = [], 0
    for folder, _, files in os.walk(ui):
        if "node_modules" in folder:
            continue
        for name in sorted(files):
            if not name.endswith(".js"):
                continue
            file = os.path.join(folder, name)
            with open(file, encoding="utf-8") as f:
                text = f.read()
            # Comments say paths in words; only code calls them.
            code = re.sub(r"(?m)^[ \t]*//[^\n]*|/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
            inner = set()
            for m in CALLS.finditer(code):
                kind, at = m.group(1), m.end() - 1
                if m.start() in inner or re.search(r"function\s*$", code[max(0, m.start() - 20):m.start()]):
                    continue
                a = args_of(code, at)
                if not a or a == [""]:
                    continue
                line = code.count("\n", 0, m.start()) + 1
                where = f"{os.path.relpath(file, ui)}:{line}"
                if kind == "api":
                    if len(a) < 2:
                        continue
                    method = literal(a[0])
                    expr = a[1]
                else:
                    expr = a[0]
                    method = "GET" if kind in ("eventStream", "apiPath") else None
                    if kind == "printPDF":
                        method = "POST"
                    elif kind == "fetch":
                        opts = a[1] if len(a) > 1 else ""
                        mm = re.search(r"method:\s*'([A-Z]+)'", opts)
                        method = mm.group(1) if mm else ("GET" if not opts else None)
                    # An apiPath inside this call is this call's path.
                    inner_m = re.match(r"(?:T\.)?apiPath\(", expr)
                    if inner_m:
                        inner.add(at + 1 + (len(code[at + 1:]) - len(code[at + 1:].lstrip())))
                if kind == "api" and a[0] and method is None and not re.fullmatch(r"[\w$.]+", a[0]):
                    continue
                path = path_of(expr)
                if path is None:
                    unchecked += 1
                    continue
                out.append((where, method, path))
    return out, unchecked


def segment_matches(call_seg, route_seg):
    if route_seg.startswith("{") and route_seg.endswith("}"):
        return call_seg != "" or route_seg.endswith("...}")
    pattern = "".join("[^/]*" if c == HOLE else re.escape(c) for c in call_seg)
    return re.fullmatch(pattern, route_seg) is not None


def served(method, path, table):
    segs = path.split("/")[1:]
    for rmethod, rsegs in table:
        if rmethod and method and rmethod != method and not (rmethod == "GET" and method == "HEAD"):
            continue
        # The catch-all of the pages' files serves no API call.
        if rsegs == [""]:
            continue
        i = 0
        ok = True
        for j, rs in enumerate(rsegs):
            if rs.endswith("...}"):
                i = len(segs)
                break
            if rs == "" and j == len(rsegs) - 1 and j > 0:
                # A pattern ending in "/" serves the folder and below it.
                i = len(segs)
                break
            if i >= len(segs) or not segment_matches(segs[i], rs):
                ok = False
                break
            i += 1
        if ok and i == len(segs):
            return True
    return False


LISTED = re.compile(r"^- `([A-Z]+) (/[^`]*)`")


def listed(doc):
    """The routes the document lists as called by no page: (line, method, path)."""
    out = []
    with open(doc, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            m = LISTED.match(line)
            if m:
                out.append((n, m.group(1), m.group(2)))
    return out


STRING = re.compile(r"'(/?api/[^'?#]*)[^']*'|\"(/?api/[^\"?#]*)[^\"]*\"")


def named(ui):
    """Every API path a page's code writes out whole in a string, as the
    calls are (any method): a page's own helper (change, save) calls it
    through the kit as well."""
    out = []
    for folder, _, files in os.walk(ui):
        if "node_modules" in folder:
            continue
        for name in sorted(files):
            if not name.endswith(".js"):
                continue
            file = os.path.join(folder, name)
            with open(file, encoding="utf-8") as f:
                text = f.read()
            code = re.sub(r"(?m)^[ \t]*//[^\n]*|/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
            for m in STRING.finditer(code):
                path = m.group(1) or m.group(2)
                if not path.startswith("/"):
                    path = "/" + path
                line = code.count("\n", 0, m.start()) + 1
                out.append((f"{os.path.relpath(file, ui)}:{line}", None, path))
    return out


def doc_drift(doc, table, found):
    """The document's lines that are no longer true, in words."""
    out = []
    name = os.path.basename(doc)
    for n, method, path in listed(doc):
        route = (method, path.split("/")[1:])
        if route not in table:
            out.append(f"docs/{name}:{n}: {method} {path}: no route serves it; take it off the list")
            continue
        callers = [w for (w, m, p) in found if served(m, p, [route])]
        if callers:
            out.append(f"docs/{name}:{n}: {method} {path} is listed as called by no page, but {callers[0]} calls it; "
                       "take it off the list")
    return out


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    engine = os.path.abspath(sys.argv[1])
    ui = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "internal", "admin", "ui")
    table = routes(engine)
    found, unchecked = calls(ui)
    bad = [(w, m, p) for (w, m, p) in found if not served(m, p, table)]
    for w, m, p in bad:
        print(f"{w}: {m or 'any method'} {p.replace(HOLE, '{…}')}: no route serves it")
    drift = doc_drift(sys.argv[3], table, found + named(ui)) if len(sys.argv) > 3 else []
    for line in drift:
        print(line)
    print(f"pathcheck: {len(found)} calls checked against {len(table)} routes, {len(bad)} unserved, "
          f"{unchecked} with a computed path")
    return 1 if bad or drift else 0


if __name__ == "__main__":
    sys.exit(main())
