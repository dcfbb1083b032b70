#!/usr/bin/env python3
"""Checks how the web application's page scripts are laid out and import one another.

    scripts/uimodules.py [UI_FOLDER] [--graph]

Reads every script of UI_FOLDER (default internal/admin/ui) and every page
(*.html and the page templates *.html.in), and fails, naming the file, for:

  - a script outside a feature folder: every script sits in ui/<feature>/
    (the kit's in ui/kit/), none at the top beside the pages;
  - an import circle among the modules (static imports, re-exports and
    dynamic imports of a written path), printed as one walk round it;
    a feature's modules share what they share through one module they import;
  - a module of the kit importing anything outside the kit: the kit is what
    every page stands on, so it knows none of them;
  - a dynamic import of a computed path, which this check cannot follow;
  - an import, a page's script tag or a #page/#phone line naming a script
    or style sheet the tree doesn't have.

--graph prints each module with what it imports instead (no check).
"""

import os
import re
import sys

KIT = "kit"

# A slash starts a regular expression literal, not a division, after these.
REGEX_AFTER_PUNCT = set("(,=:[!&|?{};+-*%<>~^")
REGEX_AFTER_WORDS = {"return", "typeof", "instanceof", "in", "of", "new", "delete", "void", "throw", "case", "do",
                     "else", "yield", "await"}


def tokens(text):
    """The tokens of a script that matter for its imports, as (kind, value, line):
    kind "word" (identifiers and keywords), "str" (a string literal's value, or
    a template literal without substitutions), "tmpl" (one with them) or "punct".
    Comments, regular expressions and the text of templates are skipped."""
    out = []
    i, n, line = 0, len(text), 1
    # Brace depths of the ${...} parts being read, innermost last.
    holes = []
    depth = 0

    def prev_allows_regex():
        if not out:
            return True
        kind, value, _ = out[-1]
        if kind == "punct":
            return value in REGEX_AFTER_PUNCT
        if kind == "word":
            return value in REGEX_AFTER_WORDS
        return False

    def read_template(i, line):
        # From just after a backquote (or a hole's closing brace) to the end
        # of the template or the start of a hole.
        buf = []
        while i < n:
            c = text[i]
            if c == "\\":
                buf.append(text[i:i + 2])
                i += 2
                continue
            if c == "`":
                return i + 1, line, "".join(buf), False
            if c == "$" and text.startswith("${", i):
                return i + 2, line, "".join(buf), True
            if c == "\n":
                line += 1
            buf.append(c)
            i += 1
        return i, line, "".join(buf), False

    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif c in " \t\r\f\v":
            i += 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            line += text.count("\n", i, j)
            i = j
        elif c == "/" and prev_allows_regex():
            i += 1
            in_class = False
            while i < n and text[i] != "\n":
                ch = text[i]
                if ch == "\\":
                    i += 2
                    continue
                if ch == "[":
                    in_class = True
                elif ch == "]":
                    in_class = False
                elif ch == "/" and not in_class:
                    i += 1
                    break
                i += 1
            while i < n and (text[i].isalnum() or text[i] == "_"):
                i += 1
            out.append(("punct", "regex", line))
        elif c in "'\"":
            j, buf = i + 1, []
            while j < n and text[j] != c and text[j] != "\n":
                if text[j] == "\\":
                    buf.append(text[j:j + 2])
                    j += 2
                    continue
                buf.append(text[j])
                j += 1
            out.append(("str", "".join(buf), line))
            i = j + 1
        elif c == "`":
            start = line
            i, line, body, hole = read_template(i + 1, line)
            if hole:
                holes.append(depth)
                depth = 0
                out.append(("tmpl", body, start))
            else:
                out.append(("str", body, start))
        elif c.isalpha() or c in "_$":
            j = i + 1
            while j < n and (text[j].isalnum() or text[j] in "_$"):
                j += 1
            out.append(("word", text[i:j], line))
            i = j
        elif c.isdigit():
            j = i + 1
            while j < n and (text[j].isalnum() or text[j] in "._"):
                j += 1
            out.append(("num", text[i:j], line))
            i = j
        else:
            if c == "{":
                depth += 1
            elif c == "}":
                if holes and depth == 0:
                    # The end of a ${...}: back into the template's text.
                    depth = holes.pop()
                    i, line, _, hole = read_template(i + 1, line)
                    if hole:
                        holes.append(depth)
                        depth = 0
                    continue
                depth -= 1
            out.append(("punct", c, line))
            i += 1
    return out


def imports(text):
    """The module's imports as (specifier, line), and the lines of dynamic
    imports whose path is computed."""
    toks = tokens(text)
    found, computed = [], []
    for k, (kind, value, line) in enumerate(toks):
        if kind != "word" or value not in ("import", "export"):
            continue
        if k > 0 and toks[k - 1][0] == "punct" and toks[k - 1][1] == ".":
            continue  # a property: x.import
        nxt = toks[k + 1] if k + 1 < len(toks) else ("", "", line)
        if value == "import" and nxt[0] == "punct" and nxt[1] == "(":
            arg = toks[k + 2] if k + 2 < len(toks) else ("", "", line)
            after = toks[k + 3] if k + 3 < len(toks) else ("", "", line)
            if arg[0] == "str" and after[0] == "punct" and after[1] in (")", ","):
                found.append((arg[1], line))
            else:
                computed.append(line)
            continue
        if value == "import" and nxt[0] == "punct" and nxt[1] == ".":
            continue  # import.meta
        if value == "import" and nxt[0] == "str":
            found.append((nxt[1], line))
            continue
        if value == "export" and not (nxt[0] == "punct" and nxt[1] in ("*", "{")):
            continue  # export const, export function: no source
        # import ... from '...' and export {...} from '...': the clause ends
        # at "from" and a string, or at anything that can't be in it.
        j = k + 1
        while j < len(toks):
            tk, tv, _ = toks[j]
            if tk == "word" and tv == "from" and j + 1 < len(toks) and toks[j + 1][0] == "str":
                found.append((toks[j + 1][1], line))
                break
            if tk == "punct" and tv not in ("{", "}", ",", "*"):
                break
            if tk not in ("word", "punct"):
                break
            j += 1
    return found, computed


def resolve(ui, from_rel, imported):
    """The path under ui a specifier names, or None for one that leaves the
    tree's scripts (a bare name or an address elsewhere)."""
    imported = imported.split("?", 1)[0].split("#", 1)[0]
    if imported.startswith("./") or imported.startswith("../"):
        path = os.path.normpath(os.path.join(os.path.dirname(from_rel), imported))
    elif imported.startswith("/") and not imported.startswith("//"):
        path = os.path.normpath(imported.lstrip("/"))
    else:
        return None
    return path.replace(os.sep, "/")


def tree(ui):
    scripts, pages = [], []
    for folder, dirs, files in os.walk(ui):
        dirs[:] = sorted(d for d in dirs if d != "node_modules")
        for name in sorted(files):
            rel = os.path.relpath(os.path.join(folder, name), ui).replace(os.sep, "/")
            if name.endswith(".js"):
                scripts.append(rel)
            elif name.endswith(".html") or name.endswith(".html.in"):
                pages.append(rel)
    return scripts, pages


def read(ui, rel):
    with open(os.path.join(ui, rel), encoding="utf-8") as f:
        return f.read()


PAGE_LINE = re.compile(r"^<!--#(page|phone) ([^\n]*)-->")
PAGE_REF = re.compile(r"""(?:src|href)="([A-Za-z0-9_./@-]+\.(?:js|css))\"""")


def page_refs(text):
    """The scripts and style sheets a page loads, as (reference, line)."""
    refs = []
    m = PAGE_LINE.match(text)
    base = ""
    if m:
        attrs = dict(re.findall(r'(\w+)="([^"]*)"', m.group(2)))
        base = attrs.get("base", "")
        refs += [(base + s, 1) for s in attrs.get("scripts", "").split()]
    for n, line in enumerate(text.splitlines(), 1):
        for ref in PAGE_REF.findall(line):
            # The templates' @base@ is what the phone page's line gives.
            refs.append((ref.replace("@base@", ""), n))
    return refs


def graph(ui, scripts, faults):
    present = set(scripts)
    edges = {s: [] for s in scripts}
    for s in scripts:
        found, computed = imports(read(ui, s))
        for line in computed:
            faults.append(f"{s}:{line}: a dynamic import of a computed path (write the path, so the imports can be followed)")
        for imported, line in found:
            target = resolve(ui, s, imported)
            if target is None:
                continue
            if target not in present:
                faults.append(f"{s}:{line}: imports {imported}, which the tree doesn't have")
                continue
            if target not in edges[s]:
                edges[s].append(target)
            if s.startswith(KIT + "/") and not target.startswith(KIT + "/"):
                faults.append(f"{s}:{line}: the kit imports {target}: the kit stands on nothing outside kit/")
    return edges


def circles(edges):
    """One walk round each import circle: a list of node lists, each
    starting and ending with the same module."""
    index, low, on, stack, comps = {}, {}, set(), [], []
    counter = [0]

    def connect(v):
        # Iterative Tarjan: the recursion would be as deep as the longest chain.
        work = [(v, 0)]
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        while work:
            node, i = work[-1]
            if i < len(edges[node]):
                work[-1] = (node, i + 1)
                w = edges[node][i]
                if w not in index:
                    index[w] = low[w] = counter[0]
                    counter[0] += 1
                    stack.append(w)
                    on.add(w)
                    work.append((w, 0))
                elif w in on:
                    low[node] = min(low[node], index[w])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                comp = []
                while True:
                    w = stack.pop()
                    on.discard(w)
                    comp.append(w)
                    if w == node:
                        break
                comps.append(sorted(comp))

    for v in sorted(edges):
        if v not in index:
            connect(v)
    out = []
    for comp in sorted(comps):
        members = set(comp)
        start = comp[0]
        if len(comp) == 1 and start not in edges[start]:
            continue
        # The shortest way back to the start inside the circle's modules.
        prev, queue, seen = {}, [start], {start}
        end = None
        while queue and end is None:
            nxt = []
            for v in queue:
                for w in edges[v]:
                    if w == start:
                        end = v
                        break
                    if w in members and w not in seen:
                        seen.add(w)
                        prev[w] = v
                        nxt.append(w)
                if end is not None:
                    break
            queue = nxt
        walk = [end]
        while walk[-1] != start:
            walk.append(prev[walk[-1]])
        walk.reverse()
        walk.append(start)
        out.append((walk, comp))
    return out


def check(ui):
    scripts, pages = tree(ui)
    faults = []
    for s in scripts:
        if "/" not in s:
            faults.append(f"{s}: a page script outside a feature folder (ui/<feature>/{s})")
    edges = graph(ui, scripts, faults)
    for walk, comp in circles(edges):
        more = "" if len(comp) == len(walk) - 1 else f" (and {len(comp) - len(walk) + 1} more modules in it)"
        faults.append("an import circle: " + " → ".join(walk) + more)
    present = set(scripts)
    files = set()
    for folder, _, names in os.walk(ui):
        files.update(os.path.relpath(os.path.join(folder, n), ui).replace(os.sep, "/") for n in names)
    for p in pages:
        for ref, line in page_refs(read(ui, p)):
            # A page sits at the top or in a folder; its references are
            # relative to it, or rooted at the tree's top.
            target = resolve(ui, p, ref if ref.startswith(("/", "./", "../")) else "./" + ref)
            if target is None:
                continue
            if target not in (present if ref.endswith(".js") else files):
                faults.append(f"{p}:{line}: loads {ref}, which the tree doesn't have")
    return scripts, edges, faults


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    ui = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "internal", "admin", "ui")
    scripts, edges, faults = check(ui)
    if "--graph" in argv:
        for s in scripts:
            print(s + ": " + " ".join(edges[s]))
        return 0
    for f in faults:
        print("uimodules: " + f)
    if faults:
        print(f"uimodules: {len(faults)} fault(s) in {len(scripts)} scripts")
        return 1
    print(f"uimodules: {len(scripts)} scripts in their feature folders, no import circle")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
