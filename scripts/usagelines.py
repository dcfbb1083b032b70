#!/usr/bin/env python3
"""Whether every header compiles alone, and its usage lines still name what
the code declares.

  scripts/usagelines.py [BUILD]          # every header of internal/ and cmd/
  scripts/usagelines.py [BUILD] -- H...  # these headers only

Every header of internal/ and cmd/ is compiled alone, in a unit that
includes it and nothing else, test headers too (with the defines their
folder's test target is given): a header that uses what it doesn't include,
and compiled only after another that brought it in, fails with the first
error and its line (for an error inside a library's header, the header's
line that led there):

  internal/appgtk/checks.h: does not compile alone: internal/appgtk/checks.h:66: 'shared_ptr' in namespace 'std' does not name a template type

A header's usage lines are the indented lines of its first comment (a line
"//   " and code), the examples a reader copies; a test header's aren't
read. Each name a line gives with the project's namespaces
("stage::patch::AutoAssign", "admin::kit::CutOff") is looked up by the
compiler in a unit that includes the header and the headers of the package
the name's namespace is: a using-declaration for a namespace's name, a
class derived from its owner naming it for a class's member. The look-ups
are one unit a folder (its headers together, or header by header where
they can't stand in one), of the headers that compile alone, so the heavy
units are as many as the folders. A name that is gone, or has moved to
another namespace, fails its line, which is printed with what the compiler
said:

  internal/stage/patch/assign.h:7: stage::assignTargets: 'assignTargets' has not been declared in 'tovanel::stage'

The variables a line uses (svc, ctx) are the reader's own and are not looked
up; neither are names after . or ->. The include paths and defines are a
configured build's (compile_commands.json); nothing needs to be built.
Exits 1 when a header or a line fails, 2 when it cannot run. TOVANEL_JOBS
sets the number of compilers run at once (4). scripts/naming.sh runs it
with its own tests, scripts/usagelines_test.py.

What a unit costs is mostly the headers it includes, read again by every
unit. So a few hubs, headers that many others include (base/json.h,
httpd/httpd.h, assistant/service.h), chosen by an estimate of what each
saves net of its build, are precompiled once with the same flags, each
build being that hub's own check alone; a unit starts from the costliest
hub that its own includes read anyway, so it declares nothing it wouldn't
alone and a missing include still fails. An include under an #if doesn't
count as read, and a header with code before one of its includes takes no
hub. Test headers that would take one hub and read GoogleTest take the hub
with it. What a hub can't save is the template instantiations its headers
leave pending: GCC does them again in each unit that takes it.

A unit's result is kept in BUILD/usagelines-cache (TOVANEL_USAGELINES_CACHE
names another folder, or none when empty) with every file the compiler read
for it, as the compiler lists them (libraries' headers and the hub's files
included), and a digest of each one's bytes. It is reused only while the
compiler, the flags, the unit and each of those files are the same, and
isn't kept when one of them changed while the run read it; a run of every
header drops what it no longer uses. CI starts without it.

Measured 2027-01-03 on a shared 15-core machine, CPU time being user and
system (723 headers, 351 of them with usage lines; 35 hubs, 844 compiler
runs):

  TOVANEL_JOBS=2  cold 273 s (527 s of CPU)   warm 0.7 s (nothing compiled)
  TOVANEL_JOBS=8  cold 74-79 s (528-553 s)    warm 0.7 s; 25 s (60 s of CPU)
                  after others' edits to a few headers (13 units again)
  before, the 349 headers with usage lines alone, no hubs, nothing kept:
  TOVANEL_JOBS=2  284 s (564 s of CPU); TOVANEL_JOBS=8  89 s (587 s)
"""

import collections
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
USAGE = re.compile(r"^//   (?=\S)(.*)$")
QUALIFIED = re.compile(r"(?<![\w:.>])((?:[A-Za-z_]\w*::)+~?[A-Za-z_]\w*)")
STRING = re.compile(r'"(?:[^"\\]|\\.)*"|\'(?:[^\'\\]|\\.)*\'')
NAMESPACE = re.compile(r"\bnamespace\s+tovanel::(\w+)")
# "X is not a namespace": the name's owner is a class (or an enum).
CLASS_OWNER = re.compile(r"is not a namespace|does not name a namespace|using-declaration for member at non-class scope")


def usage_lines(text):
    """(line number, code) of each usage line of a header's first comment."""
    out = []
    for n, line in enumerate(text.split("\n"), 1):
        if not line.startswith("//"):
            if not line.strip() or line.startswith("#pragma"):
                continue
            break
        m = USAGE.match(line)
        if m:
            out.append((n, m.group(1)))
    return out


def names_of(code, tops):
    """The project's qualified names a line of code gives, in order, once each."""
    code = STRING.sub('""', code.split("//", 1)[0])
    out = []
    for m in QUALIFIED.finditer(code):
        name = m.group(1).lstrip(":")
        if name.startswith("tovanel::"):
            name = name[len("tovanel::"):]
        if name.split("::", 1)[0] in tops and name not in out:
            out.append(name)
    return out


def flags_of(build):
    """The include paths and plain defines of every unit of a configured build."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        units = json.load(f)
    out, seen = [], set()
    for u in units:
        words = shlex.split(u.get("command", "")) if "command" in u else u.get("arguments", [])
        i = 0
        while i < len(words):
            w, pair = words[i], None
            if w in ("-I", "-isystem") and i + 1 < len(words):
                pair = (w, words[i + 1])
                i += 1
            elif w.startswith("-I") or re.match(r"^-D[A-Za-z_0-9]+(=[A-Za-z_0-9.]*)?$", w):
                pair = (w,)
            i += 1
            if pair and pair[0].startswith("-D"):
                # A define once, as the first unit has it (tests' units add hooks).
                key = pair[0].split("=", 1)[0]
                if key in seen:
                    continue
                seen.add(key)
            if pair and pair not in seen and pair != ("-isystem", "/usr/include"):
                seen.add(pair)
                out.extend(pair)
    return ["-std=c++2b", "-I" + TOP] + out


def test_defines_of(build, flags):
    """{folder: defines} that the test units of each folder add to flags (a
    fixture may read the path of a program its test target is given)."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        units = json.load(f)
    have = {w.split("=", 1)[0]: w for w in flags if w.startswith("-D")}
    out = {}
    for u in units:
        name = os.path.relpath(u["file"], build)
        m = re.match(r"^(.*)/CMakeFiles/[^/]*_test\.dir/", name)
        if m:
            folder = m.group(1)
        elif u["file"].endswith("_test.cpp"):
            folder = os.path.relpath(os.path.dirname(u["file"]), TOP)
        else:
            continue
        words = shlex.split(u.get("command", "")) if "command" in u else u.get("arguments", [])
        extra = out.setdefault(folder, [])
        for w in words:
            key = w.split("=", 1)[0]
            if w.startswith("-D") and have.get(key) != w and w not in extra:
                if key in have:
                    extra.append("-U" + key[2:])
                extra.append(w)
    return out


INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
CONDITION = re.compile(r"^\s*#\s*if")
END_CONDITION = re.compile(r"^\s*#\s*endif\b")
CODE = re.compile(r"^\s*[^\s#]")


def read_includes(text):
    """(kind, name) of each include a text reads whatever is defined (those
    under an #if are left out), and whether code comes before an include."""
    out, depth, code, late = [], 0, False, False
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    for line in text.split("\n"):
        line = line.split("//", 1)[0]
        if CONDITION.match(line):
            depth += 1
        elif END_CONDITION.match(line):
            depth = max(0, depth - 1)
        elif INCLUDE.match(line):
            late = late or code
            if depth == 0:
                out.append(INCLUDE.match(line).groups())
        elif CODE.match(line):
            code = True
    return out, late


# The libraries a test header's hub may hold with the hub's header.
TEST_LIBRARIES = ("gtest/gtest.h", "gmock/gmock.h")
# What a library's headers cost the compiler, against a project header's
# 100 kB (a guess made once, from timings: it only orders the hubs).
LIBRARY_COST = [("boost/", 0.25), ("gmock/", 0.4), ("gtest/", 0.3), ("nlohmann/json.hpp", 0.6), ("fmt/format.h", 0.1)]


class Compiler:
    """g++ reading units syntax only, with the build's flags.

    A unit may start from a hub: a header precompiled once (its own check
    alone is that build) and included first. Only a hub that the unit's
    includes read anyway is taken, so the unit declares what it would
    without it, nothing more: a header that misses an include still fails.
    A header whose code comes before one of its includes takes none.

    With a cache folder, a unit's result is kept with every file the
    compiler read for it (its own deps and its hub's) and the bytes of
    each; it is reused only while the flags, the compiler and all those
    bytes are the same."""

    def __init__(self, flags, cache=None, top=TOP):
        self.flags = list(flags)
        self.top = top
        self.cache = cache
        self.tmp = tempfile.mkdtemp(prefix="usagelines-")
        self.started = time.time()
        self.hubs = {}
        self.used = set()
        # Compiler runs, and the units each hub served: what a run cost.
        self.runs = 0
        self.taken = collections.Counter()
        self._lock = threading.Lock()
        self._built = {}
        self._files = {}
        self._sums = {}
        quote, angle, i = [], [], 0
        while i < len(self.flags):
            w = self.flags[i]
            if w in ("-I", "-isystem") and i + 1 < len(self.flags):
                (quote if w == "-I" else angle).append(self.flags[i + 1])
                i += 1
            elif w.startswith("-I"):
                quote.append(w[2:])
            i += 1
        self.dirs = quote
        version = subprocess.run(["g++", "-dumpfullversion", "-dumpmachine"], capture_output=True, text=True)
        self.version = version.stdout

    def close(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def _direct(self, path):
        """The files and library headers a file always includes, and whether
        its code comes before one of them."""
        if path not in self._files:
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    found, late = read_includes(f.read())
            except OSError:
                found, late = [], False
            files, names = [], []
            for kind, name in found:
                dirs = ([os.path.dirname(path)] if kind == '"' else []) + self.dirs
                at = next((os.path.join(d, name) for d in dirs if os.path.isfile(os.path.join(d, name))), None)
                if at:
                    files.append(os.path.normpath(at))
                else:
                    names.append(name)
            self._files[path] = (files, names, late)
        return self._files[path]

    def reads(self, source):
        """The project files and library headers a unit's text always reads."""
        files, names = set(), set()
        todo = []
        for kind, name in read_includes(source)[0]:
            at = next((os.path.join(d, name) for d in self.dirs if os.path.isfile(os.path.join(d, name))), None)
            if at:
                todo.append(os.path.normpath(at))
            else:
                names.add(name)
        while todo:
            path = todo.pop()
            if path in files:
                continue
            files.add(path)
            more, libs, _ = self._direct(path)
            todo.extend(more)
            names.update(libs)
        return files, names

    def cost(self, files, names):
        size = sum(os.path.getsize(p) for p in files if os.path.exists(p)) / 1e5
        return size + sum(next((c for prefix, c in LIBRARY_COST if n.startswith(prefix)), 0.02) for n in names)

    def plan(self, headers, most=24):
        """Chooses the hubs for the units of headers alone: each hub the
        header that saves the most, by its estimated cost, of the units that
        read it and aren't yet served by a costlier hub, net of its build;
        then, for test headers that would take one hub, that hub with the
        test libraries they all read."""
        paths = {h: os.path.normpath(os.path.join(self.top, h)) for h in headers}
        reads = {h: self.reads(f'#include "{h}"\n') for h in headers}
        cost = {h: self.cost(*reads[h]) for h in headers}
        takers = {}
        for h in headers:
            if self._direct(paths[h])[2]:
                continue
            for p in reads[h][0]:
                if p != paths[h]:
                    takers.setdefault(p, []).append(h)
        by_path = {paths[h]: h for h in headers if not h.endswith("_test.h")}
        saved = {h: 0.0 for h in headers}
        for _ in range(most):
            best, gain = None, 0.0
            for p, hs in takers.items():
                g = by_path.get(p)
                if g is None or (g, ()) in self.hubs:
                    continue
                # Loading a precompiled header costs about a tenth of reading it.
                s = cost[g] * 0.9 - 0.05
                net = sum(max(0.0, s - saved[h]) for h in hs) - cost[g] * 0.5 - 0.3
                if net > gain:
                    best, gain = g, net
            if best is None:
                break
            self.hubs[(best, ())] = cost[best]
            for h in takers[paths[best]]:
                saved[h] = max(saved[h], cost[best] * 0.9 - 0.05)
        groups = {}
        for h in headers:
            libs = tuple(n for n in TEST_LIBRARIES if n in reads[h][1])
            if not libs or self._direct(paths[h])[2]:
                continue
            hub = self._take(reads[h][0], reads[h][1], paths[h])
            groups.setdefault((hub[0] if hub else None, libs), []).append(h)
        for (header, libs), hs in groups.items():
            if len(hs) > 1:
                self.hubs[(header, libs)] = self.hubs.get((header, ()), 0.0) + self.cost((), libs)

    def _take(self, files, names, own=None):
        """The costliest hub a unit reading files and names reads whole."""
        for hub in sorted(self.hubs, key=self.hubs.get, reverse=True):
            header, libs = hub
            p = os.path.normpath(os.path.join(self.top, header)) if header else None
            if (p is None or (p in files and p != own)) and all(n in names for n in libs):
                return hub
        return None

    def alone_hub(self, header):
        """The estimated cost of a header that is a hub, else 0."""
        return self.hubs.get((header, ()), 0.0)

    def _hub(self, hub):
        """The built hub: {"path", "deps", "result"}; path is None when it
        doesn't compile (its header doesn't compile alone)."""
        with self._lock:
            entry = self._built.get(hub)
            mine = entry is None
            if mine:
                entry = self._built[hub] = {"done": threading.Event(), "n": len(self._built)}
        if not mine:
            entry["done"].wait()
            return entry
        try:
            header, libs = hub
            stem = os.path.join(self.tmp, f"hub{entry['n']}_" + re.sub(r"\W", "_", header or libs[0]))
            with open(stem + ".h", "w", encoding="utf-8") as f:
                f.write((f'#include "{header}"\n' if header else "") + "".join(f"#include <{n}>\n" for n in libs))
            self._count()
            run = subprocess.run(
                ["g++", "-x", "c++-header", "-fmax-errors=0", *self.flags, stem + ".h", "-o", stem + ".h.gch",
                 "-MD", "-MF", stem + ".d"],
                capture_output=True, text=True,
            )
            entry["result"] = read_errors(run.stderr.replace(stem + ".h", UNIT), run.returncode)
            entry["deps"] = read_deps(stem + ".d", self.tmp)
            entry["path"] = stem + ".h" if run.returncode == 0 else None
        finally:
            entry["done"].set()
        return entry

    def _count(self, hub=None):
        with self._lock:
            self.runs += 1
            if hub:
                self.taken[hub] += 1

    def _sum(self, path):
        if path not in self._sums:
            try:
                with open(path, "rb") as f:
                    self._sums[path] = hashlib.sha256(f.read()).hexdigest()
            except OSError:
                self._sums[path] = None
        return self._sums[path]

    def _key(self, source, extra):
        return hashlib.sha256(json.dumps([self.version, self.flags, list(extra), source]).encode()).hexdigest()

    def _cached(self, key):
        if not self.cache:
            return None
        try:
            with open(os.path.join(self.cache, key + ".json"), encoding="utf-8") as f:
                kept = json.load(f)
        except (OSError, ValueError):
            return None
        if any(self._sum(p) != s for p, s in kept["deps"].items()):
            return None
        self.used.add(key)
        return {int(n): e for n, e in kept["errors"]}, kept["rc"], kept["stderr"]

    def _keep(self, key, result, deps):
        if not self.cache:
            return
        self.used.add(key)
        # A file changed while the run read it may not be what was read.
        if any(not os.path.exists(p) or os.path.getmtime(p) >= self.started - 1 for p in deps):
            return
        errors, rc, stderr = result
        kept = {"deps": {p: self._sum(p) for p in sorted(deps)}, "errors": sorted(errors.items()), "rc": rc,
                "stderr": stderr}
        os.makedirs(self.cache, exist_ok=True)
        with tempfile.NamedTemporaryFile("w", dir=self.cache, suffix=".tmp", delete=False) as f:
            json.dump(kept, f)
        os.replace(f.name, os.path.join(self.cache, key + ".json"))

    def prune(self):
        """Removes what this run didn't read or keep (a run of every header)."""
        if self.cache and os.path.isdir(self.cache):
            for name in os.listdir(self.cache):
                if name[:-len(".json")] not in self.used:
                    os.unlink(os.path.join(self.cache, name))

    def compile(self, source, alone=None, extra=()):
        """({line: first error}, exit status, what the compiler said) of a
        unit; alone, the header the unit is of when it checks it alone."""
        key = self._key(source, extra)
        got = self._cached(key)
        if got:
            return got
        if (alone, ()) in self.hubs and not extra:
            entry = self._hub((alone, ()))
            self._keep(key, entry["result"], entry["deps"])
            return entry["result"]
        own = os.path.normpath(os.path.join(self.top, alone)) if alone else None
        hub = None
        if not (own and self._direct(own)[2]):
            files, names = self.reads(source)
            while True:
                take = self._take(files, names, own)
                if take is None:
                    break
                entry = self._hub(take)
                if entry["path"]:
                    hub = entry
                    break
                # A hub that doesn't compile serves none.
                files = files - {os.path.normpath(os.path.join(self.top, take[0]))} if take[0] else files
                names = names - set(take[1]) if not take[0] else names
        with tempfile.NamedTemporaryFile("w", dir=self.tmp, suffix=".cpp", delete=False) as f:
            f.write(source)
            path = f.name
        try:
            pre = ["-include", hub["path"]] if hub else []
            self._count(take if hub else None)
            run = subprocess.run(
                ["g++", "-fsyntax-only", "-fmax-errors=0", *self.flags, *extra, *pre, path, "-MD", "-MF", path + ".d"],
                capture_output=True, text=True,
            )
            result = read_errors(run.stderr.replace(path, UNIT), run.returncode)
            deps = read_deps(path + ".d", self.tmp) | (hub["deps"] if hub else set())
        finally:
            for p in (path, path + ".d"):
                if os.path.exists(p):
                    os.unlink(p)
        self._keep(key, result, deps)
        return result


# The unit's own name in what the compiler says.
UNIT = "<unit>"


def read_errors(stderr, rc):
    errors = {}
    for m in re.finditer(r"^(.*?):(\d+):\d+: error: (.*)", stderr, re.M):
        # An error in a header the unit includes is the unit's line 0.
        errors.setdefault(int(m.group(2)) if m.group(1) == UNIT else 0, m.group(3))
    return errors, rc, stderr


def read_deps(path, skip):
    """The files a make rule names, those under skip left out."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return set()
    words = text.replace("\\\n", " ").split(":", 1)[-1].split()
    return {os.path.normpath(w) for w in words if not w.startswith(skip)}


def compile_errors(source, cc, alone=None, extra=()):
    """{line: first error} of source read by the compiler, syntax only."""
    return cc.compile(source, alone, extra)


def includes_of(header, names, packages):
    """The unit's includes: the header (or headers, a list), and the headers
    of each package a name's namespace is (stage::patch::X:
    internal/stage/patch), so a line that names another package's function
    is read against that package."""
    out = list(header) if isinstance(header, list) else [header]
    for name in names:
        parts = name.split("::")[:-1]
        while parts:
            folder = "internal/" + "/".join(parts)
            if folder in packages:
                out.extend(h for h in packages[folder] if h not in out)
                break
            parts.pop()
    return "".join(f'#include "{h}"\n' for h in out)


def probe_unit(includes, names):
    """The unit that looks each name up, and (form, name) of each line that
    does: "using", a using-declaration in a namespace of its own (two lines
    may name a Handler of two packages); for a name whose owner may be a
    class, "derived", the member named in a class derived from it, and
    "member", looked up in it (a final class). Each form is read only when
    the one before fails as it would for a class's member, but all are in
    one unit: the includes are read once."""
    lines = includes.rstrip("\n").split("\n")
    at = {}
    for i, name in enumerate(names):
        at[len(lines) + 1] = ("using", name)
        lines.append(f"namespace tovanel::usage_probe{i} {{ using ::tovanel::{name}; }}")
        if "::" not in name:
            continue
        owner, member = name.rsplit("::", 1)
        at[len(lines) + 1] = ("derived", name)
        lines.append(
            f"namespace tovanel::usage_probe{i} {{ struct Probe : ::tovanel::{owner} {{ "
            f"using ::tovanel::{owner}::{member}; }}; }}"
        )
        at[len(lines) + 1] = ("member", name)
        lines.append(
            f"namespace tovanel::usage_probe{i} {{ template <class T> constexpr bool has = "
            f"requires {{ typename T::{member}; }} || requires {{ &T::{member}; }} || requires {{ T::{member}; }}; "
            f'static_assert(has<::tovanel::{owner}>, "no {member} in {owner}"); }}'
        )
    return "\n".join(lines) + "\n", at


# A class that can't be derived from, or an enum: its member is looked up.
NOT_A_BASE = re.compile(r"final|enum|not a class|not a valid base|incomplete type")


def names_wanted(uses, tops):
    """Each project name the usage lines give, once, in order."""
    wanted = []
    for _, code in uses:
        for name in names_of(code, tops):
            if name not in wanted:
                wanted.append(name)
    return wanted


def alone_fault(header, cc, extra=()):
    """Why a header doesn't compile alone, or None: the first error with the
    project's file and line it is at (for an error inside a library's
    header, the line of the project's that led there)."""
    _, rc, stderr = compile_errors(f'#include "{header}"\n', cc, header, extra)
    if rc == 0:
        return None
    lines = stderr.split("\n")
    error = re.compile(r": (?:fatal )?error: ")
    at = next((i for i, l in enumerate(lines) if error.search(l)), None)
    if at is None:
        return f"{header}: does not compile alone: " + stderr.strip().split("\n")[0]
    where, said = error.split(lines[at], 1)
    ours = re.escape(cc.top + os.sep)
    m = re.match(rf"^{ours}(.*?):(\d+):\d+$", where)
    if not m:
        # The innermost project line before the error: what was required
        # from here, else where the library's header was included.
        for line in reversed(lines[:at]):
            m = re.match(rf"^{ours}(.*?):(\d+):\d+:\s+required from", line) or re.search(
                rf"(?:In file included|\s+from) {ours}(.*?):(\d+)[:,]", line)
            if m:
                break
    place = f"{m.group(1)}:{m.group(2)}: " if m else ""
    return f"{header}: does not compile alone: {place}{said}"


def look_up(includes, wanted, cc):
    """{name: what the compiler said} of each name that the unit of includes
    doesn't declare, and whether the unit failed off its look-ups too (its
    headers don't stand together)."""
    source, at = probe_unit(includes, wanted)
    errors, rc, _ = compile_errors(source, cc)
    elsewhere = rc != 0 and (not errors or bool(set(errors) - set(at)))
    said = {(form, name): errors.get(line) for line, (form, name) in at.items()}
    failed = {}
    for name in wanted:
        err = said[("using", name)]
        if err and CLASS_OWNER.search(err) and "::" in name:
            err = said[("derived", name)]
            if err and NOT_A_BASE.search(err):
                err = said[("member", name)]
        if err:
            failed[name] = err
    return failed, elsewhere


def failed_lines(uses, failed, tops):
    return [(n, name, failed[name]) for n, code in uses for name in names_of(code, tops) if name in failed]


def check_header(header, uses, tops, cc, packages):
    """(usage line, name, what the compiler said) of each name that fails,
    and the fault of a header that doesn't compile alone (else None)."""
    wanted = names_wanted(uses, tops)
    if not wanted:
        return [], None
    err = alone_fault(header, cc)
    if err:
        return [], err
    failed, _ = look_up(includes_of(header, wanted, packages), wanted, cc)
    return failed_lines(uses, failed, tops), None


def check_folder(items, tops, cc, packages):
    """check_header of each (header, usage lines) of one folder, whose
    headers compile alone: their names looked up in one unit of them all,
    or header by header when they don't stand together. A name is read
    against the folder's headers with those of its namespace's package, as
    the package's own headers are for each of them."""
    wanted = []
    for _, uses in items:
        wanted.extend(n for n in names_wanted(uses, tops) if n not in wanted)
    if len(items) > 1:
        failed, elsewhere = look_up(includes_of([h for h, _ in items], wanted, packages), wanted, cc)
        if not elsewhere:
            return [(h, failed_lines(uses, failed, tops)) for h, uses in items]
    out = []
    for h, uses in items:
        names = names_wanted(uses, tops)
        failed, _ = look_up(includes_of(h, names, packages), names, cc)
        out.append((h, failed_lines(uses, failed, tops)))
    return out


def main(argv):
    build = os.path.join(TOP, "build", "ci")
    headers = None
    if "--" in argv:
        i = argv.index("--")
        argv, headers = argv[:i], argv[i + 1 :]
    if argv:
        build = argv[0]
    if not os.path.exists(os.path.join(build, "compile_commands.json")):
        print(f"usage lines: {build}/compile_commands.json is missing; configure a build first", file=sys.stderr)
        return 2
    whole = headers is None
    if whole:
        # The tree as it is: a new header is read before it is added.
        listed = subprocess.run(
            ["git", "-C", TOP, "ls-files", "--cached", "--others", "--exclude-standard", "internal/*.h", "cmd/*.h"],
            capture_output=True, text=True,
        )
        headers = sorted({h for h in listed.stdout.split() if os.path.exists(os.path.join(TOP, h))})
    tops = set()
    texts = {}
    for h in headers:
        with open(os.path.join(TOP, h), encoding="utf-8", errors="replace") as f:
            texts[h] = f.read()
        tops.update(NAMESPACE.findall(texts[h]))
    flags = flags_of(build)
    tests = test_defines_of(build, flags)
    # The headers of each package folder (internal/stage/patch), tests left out.
    listed = subprocess.run(
        ["git", "-C", TOP, "ls-files", "--cached", "--others", "--exclude-standard", "internal/*.h"],
        capture_output=True, text=True,
    )
    packages = {}
    for h in sorted(set(listed.stdout.split())):
        if not os.path.exists(os.path.join(TOP, h)):
            continue
        if not h.endswith("_test.h") and os.path.exists(os.path.join(TOP, os.path.dirname(h), "CMakeLists.txt")):
            packages.setdefault(os.path.dirname(h), []).append(h)
    # Test headers compile alone too (with their test target's defines);
    # their usage lines aren't read: a fixture's members are gtest's.
    todo = [(h, usage_lines(texts[h])) for h in headers if not h.endswith("_test.h")]
    todo = [(h, u) for h, u in todo if u]
    total = sum(len(u) for _, u in todo)
    todo = [(h, u) for h, u in todo if names_wanted(u, tops)]
    jobs = int(os.environ.get("TOVANEL_JOBS", "4"))
    cache = os.environ.get("TOVANEL_USAGELINES_CACHE", os.path.join(build, "usagelines-cache"))
    cc = Compiler(flags, cache or None)
    cc.plan(headers)
    # The hubs first, costliest first: the units that take one wait least.
    order = sorted(headers, key=lambda h: -cc.alone_hub(h))

    def extra(h):
        return tests.get(os.path.dirname(h), []) if h.endswith("_test.h") else []

    # Each header alone (a light unit: its own includes), then the look-ups
    # folder by folder, one unit of its headers and their packages' for the
    # folder: the heavy units are a folder's, not a header's.
    try:
        with ThreadPoolExecutor(jobs) as pool:
            faults = dict(zip(order, pool.map(lambda h: alone_fault(h, cc, extra(h)), order)))
            folders = {}
            for h, uses in todo:
                if not faults[h]:
                    folders.setdefault(os.path.dirname(h), []).append((h, uses))
            checked = pool.map(lambda items: check_folder(items, tops, cc, packages), folders.values())
            results = [r for rs in checked for r in rs]
    finally:
        cc.close()
    if whole:
        cc.prune()
    alone = [faults[h] for h in headers if faults[h]]
    bad_lines, bad_headers = set(), set()
    for h, failed in results:
        for n, name, said in failed:
            print(f"{h}:{n}: {name}: {said}")
            bad_lines.add((h, n))
            bad_headers.add(h)
    for err in alone:
        print(err)
    if bad_lines or alone:
        print(
            f"usage lines: {len(bad_lines)} of {total} usage lines in {len(bad_headers)} headers name what the "
            f"code does not declare; {len(alone)} of {len(headers)} headers don't compile alone"
        )
        return 1
    print(
        f"usage lines: the {total} usage lines of {len(todo)} headers name what the code declares, "
        f"and all {len(headers)} headers compile alone"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
