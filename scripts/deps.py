#!/usr/bin/env python3
"""The packages' dependencies as the CMake files state them.

  scripts/deps.py check   # the map's rooms and size, docs/dependencies.md and every include agree with the CMake files
  scripts/deps.py write   # writes docs/dependencies.md (the layers and the table) from the CMake files
  scripts/deps.py table   # prints that table
  scripts/deps.py --top DIR check   # the same for another tree (the check's own tests)

A package is a folder under internal/ (or cmd/tovanel) whose CMakeLists.txt
calls tovanel_package (cmd/tovanel: adds a library); a folder without one
belongs to the package around it (internal/admin/ui to admin). What a
package may use is what its tovanel_package call lists: DEPS for every file,
and TEST_DEPS besides for test files (a name with "_test" in it: drivers and
the headers only they include). A tovanel:: package linked to a package
library anywhere else is refused, so a package's uses are read in one place.

docs/dependencies.md is written whole by write and edited by no one: the
layer diagram (a package one row above the highest package it uses; test-only
dependencies are free of the layers) and the table of direct uses.

check fails (exit 1, one line per fault) when
- a file includes "internal/<folder>/..." of a package its target does not
  declare, or of a folder that is no package;
- the packages' uses go round in a circle;
- a room (a web/ folder, or a web kit: admin/kit, stage/web) links the web
  server (admin) or a file of it, not a test, includes one of the server's
  own headers; or an engine package (neither a room, the server nor the
  composition root) links a web kit or a file of it, not a test, includes
  one: rooms decode, call their feature and answer, and the rules stay below
  them;
- a room's file includes a header of the stage's room kit (stage/web) and
  uses nothing that header declares: what every room shares is the web kit's
  (admin/kit), included from there;
- a package's test link names the web server (admin) or the test server
  (admin/testserver) and a room besides: the test server links the
  server's rooms, so no package lists its siblings' rooms;
- docs/dependencies.md is not the file write makes from the CMake files
  (and, to say what changed: a package missing from its layer diagram, in it
  twice or using a package of its own row or a higher one, or its table
  disagreeing);
- the rooms table of docs/architecture.md (its "Find a feature's package")
  has a row over 120 characters, no row for a package (a feature's web/
  room may ride on its feature's), two rows for one room, or a row for a
  folder that is gone;
- docs/architecture.md, written by hand, is over 300 lines or 2,500 words
  (as wc -l and wc -w count them): the map is read in minutes, and the
  detail lives in the headers it names;
- a file of internal/ other than a test or a fuzz target declares a static
  lock (std::mutex, std::shared_mutex, base::Mutex, ...) or a static
  container that is not const (std::map, std::set, std::vector, ..., or a
  pointer to one): process-wide state, which the composition root owns and
  hands in instead;
- a file of internal/ so declares an object of a class or struct of the
  project's own (a memo, a registry, a pointer to one...) or an atomic (a
  counter, a flag), static or at namespace scope, or a lock or table at
  namespace scope, unless its state is constant (const, constexpr) or the
  file is on the list still to move (a file on that list that keeps no
  such state any more is a fault too: the list only shrinks);
- a file of internal/ other than a test or a fuzz target declares a
  function pointer or a std::function (or an alias of the project's for
  one) that can be written, static or at namespace scope: a process-wide
  hook, which a test could swap in every build; it is a field of the
  context its callers take, set by whoever builds that context;
- a file outside the house kit (internal/base) other than a test or a fuzz
  target declares a base::Mutex, base::SharedMutex or base::TimedMutex
  member that is public (a struct's field, or one after "public:"), or a
  public pointer, reference or smart pointer to one (a shared_ptr handed to
  many owners): a lock is private to its owner, whose methods name it in
  their annotations;
- a file of internal/ or cmd/ outside the house kit, other than a test or a
  fuzz target, names a plain standard lock (std::mutex, std::shared_mutex,
  std::timed_mutex, std::recursive_mutex, ...) in its code at all: a member,
  a local, one at namespace scope, a pointer, or a template's argument (a
  std::unique_lock<std::mutex>). The compiler can prove nothing of it:
  components lock through the house kit (base/sync.h), annotated.
It reads text only, nothing configured or built: a few seconds.
"""

import os
import re
import sys
from collections import OrderedDict

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAP = os.path.join(TOP, "docs", "architecture.md")
DEPS_DOC = os.path.join(TOP, "docs", "dependencies.md")
MAP_LINES, MAP_WORDS = 300, 2500
LAYERS_HEAD = "## Package layers"
TABLE_HEAD = "| Package | Uses |"
ROOMS_HEAD = "## Find a feature's package"
ROW_LIMIT = 120  # a row read at a glance, as the code's own columns
ROOM = re.compile(r"^\| `([^`]+)`")

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"(internal/[^"]+)"', re.M)
SOURCE = re.compile(r"\.(h|cpp|S)$")
COMMAND = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)[ \t]*\(")

# A static lock or a static container that can be written: in a function
# (a Meyers singleton), at namespace scope or as a static member alike.
STATIC_LOCK = re.compile(
    r"\bstatic\s+(?:inline\s+)?((?:std::(?:recursive_|timed_|shared_|shared_timed_)?mutex)|base::(?:Shared|Timed)?Mutex)\b"
    r"\s*[*&]?\s*\w+\s*[;{=(\[]"
)
STATIC_CONTAINER = re.compile(
    r"\bstatic\s+(?:inline\s+)?(std::(?:unordered_)?(?:multi)?(?:map|set)|std::(?:vector|deque|list|array))\s*<"
)
# Tables built once and only read afterwards, which the rule allows: the
# fonts' faces prepared for cutting down, each once.
STATIC_STATE_CONSTANT = {
    "internal/band/faces.cpp",
}


def use_top(top):
    global TOP, MAP, DEPS_DOC
    TOP = os.path.abspath(top)
    MAP = os.path.join(TOP, "docs", "architecture.md")
    DEPS_DOC = os.path.join(TOP, "docs", "dependencies.md")


def cmake_commands(text):
    """(name, [arguments]) for every command of a CMake file, comments left out."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "#":
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        m = COMMAND.match(text, i)
        if not m or (i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_")):
            i += 1
            continue
        name = m.group(1).lower()
        i = m.end()
        depth, args, word = 1, [], ""
        while i < n and depth:
            c = text[i]
            if c == '"':
                j = i + 1
                while j < n and text[j] != '"':
                    j += 2 if text[j] == "\\" else 1
                word += text[i : j + 1]
                i = j + 1
                continue
            if c == "#":
                j = text.find("\n", i)
                i = n if j < 0 else j
                continue
            if c == "(":
                depth += 1
            elif c == ")":
                depth -= 1
                if not depth:
                    break
            if c.isspace() and depth == 1:
                if word:
                    args.append(word)
                word = ""
            else:
                word += c
            i += 1
        if word:
            args.append(word)
        out.append((name, args))
        i += 1
    return out


class Package:
    def __init__(self, name, folder, target):
        self.name = name  # "stage/floor", "cmd/tovanel"
        self.folder = folder  # relative to the top
        self.target = target  # "tovanel_stage_floor"
        self.deps = []  # targets, as written
        self.test_deps = []
        self.cmake = os.path.join(folder, "CMakeLists.txt")
        self.declared = True  # by tovanel_package; else a library of its own (cmd/tovanel)


def keywords(args, words):
    """The arguments after each keyword of words, up to the next keyword."""
    out, key = {w: [] for w in words}, None
    for a in args:
        if a in words:
            key = a
        elif key:
            out[key].append(a)
    return out


def read_packages(faults):
    packages = OrderedDict()  # folder -> Package
    by_target = {}
    extra_links = []  # (cmake file, target, [linked])
    test_links = {}  # folder -> links of its test executables
    roots = [os.path.join(TOP, "internal"), os.path.join(TOP, "cmd")]
    for root in roots:
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            if "CMakeLists.txt" not in filenames:
                continue
            folder = os.path.relpath(dirpath, TOP)
            with open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8") as f:
                cmds = cmake_commands(f.read())
            libs = [a[0] for n, a in cmds if n == "add_library" and a and not a[0].startswith("tovanel::")]
            exes = [a[0] for n, a in cmds if n == "add_executable" and a]
            for n, a in cmds:
                if n == "tovanel_package" and a:
                    name = os.path.relpath(folder, "internal")
                    p = Package(name, folder, "tovanel_" + a[0])
                    kw = keywords(a[1:], ["DEPS", "TEST_DEPS", "TESTS_IN", "FUZZ_SOURCES", "HEAVY", "BATCH", "ALONE"])
                    p.deps, p.test_deps = kw["DEPS"], kw["TEST_DEPS"]
                    packages[folder] = p
                    by_target[p.target] = p
                elif n == "target_link_libraries" and a:
                    linked = [x for x in a[1:] if x not in ("PUBLIC", "PRIVATE", "INTERFACE")]
                    if a[0] in exes and a[0].endswith("_test"):
                        test_links.setdefault(folder, []).extend(linked)
                    else:
                        extra_links.append((os.path.join(folder, "CMakeLists.txt"), a[0], linked))
            if folder not in packages and not any(folder.startswith(q + os.sep) for q in packages):
                # A folder of its own outside the package convention (cmd/tovanel).
                if libs:
                    p = Package(folder, folder, libs[0])
                    p.declared = False
                    packages[folder] = p
                    by_target[p.target] = p
    for cmake, target, linked in extra_links:
        p = by_target.get(target)
        if p is None:
            continue
        if not p.declared:
            p.deps.extend(linked)
            continue
        for x in linked:
            if target_package(x, by_target):
                faults.append(
                    f"{cmake}: {x} is linked to {target} outside its package's DEPS; list it in tovanel_package"
                )
    for folder, linked in test_links.items():
        if folder in packages:
            packages[folder].test_deps.extend(x for x in linked if x != packages[folder].target)
    return packages, by_target


def target_package(name, by_target):
    t = name.replace("tovanel::", "tovanel_", 1) if name.startswith("tovanel::") else name
    return by_target.get(t)


def uses(p, by_target, test):
    out = OrderedDict()
    for x in p.deps + (p.test_deps if test else []):
        q = target_package(x, by_target)
        if q and q is not p:
            out[q.name] = q
    return out


def owner(path, packages):
    """The package a file or folder (relative to the top) belongs to."""
    d = os.path.dirname(path)
    while d:
        if d in packages:
            return packages[d]
        d = os.path.dirname(d)
    return None


def reach(p, by_target, test):
    """What p's target reaches: its uses, and theirs, as a link carries them."""
    seen, todo = OrderedDict(), list(uses(p, by_target, test).values())
    while todo:
        q = todo.pop()
        if q.name in seen or q is p:
            continue
        seen[q.name] = q
        todo.extend(uses(q, by_target, False).values())
    return seen


def check_includes(packages, by_target, faults):
    folders = set(packages)
    for folder, p in packages.items():
        lib = reach(p, by_target, False)
        test = reach(p, by_target, True)
        for dirpath, dirnames, filenames in os.walk(os.path.join(TOP, folder)):
            rel = os.path.relpath(dirpath, TOP)
            dirnames[:] = sorted(d for d in dirnames if os.path.join(rel, d) not in folders)
            for fn in sorted(filenames):
                if not SOURCE.search(fn):
                    continue
                path = os.path.join(rel, fn)
                is_test = "_test" in fn
                allowed = test if is_test else lib
                with open(os.path.join(TOP, path), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for m in INCLUDE.finditer(text):
                    inc = m.group(1)
                    q = owner(inc, packages)
                    line = text.count("\n", 0, m.start()) + 1
                    if q is None:
                        faults.append(f"{path}:{line}: {inc} is in no package (a folder needs a CMakeLists.txt)")
                    elif q is not p and q.name not in allowed:
                        kind = "TEST_DEPS" if is_test else "DEPS"
                        faults.append(
                            f"{path}:{line}: includes {inc}, but {p.cmake} does not declare "
                            f"tovanel::{q.target[len('tovanel_'):]} in its {kind}"
                            + (" or DEPS" if is_test else "")
                        )


# The web's layers: the server (its listener, guards and pages) on top, the
# rooms (a feature's web/ folder, which decodes, calls its feature and
# answers) below it on the web kits, and the engine packages below those,
# with no HTTP types of their own.
SERVER = "admin"
WEB_KITS = ("admin/kit", "stage/web")
# What puts the server and the rooms together: it may use them all.
COMPOSITION = ("app",)


def is_room(p):
    """A room: a web/ folder of its own (a kit stands where the rooms do)."""
    return os.path.basename(p.folder) == "web" or p.name in WEB_KITS


def is_web_top(p):
    """The server itself, its own folders, the composition root and the commands."""
    return p.name == SERVER or p.name.startswith(SERVER + "/") or p.name in COMPOSITION or p.folder.startswith("cmd" + os.sep)


def library_sources(folder, packages):
    """(path, text) of the package folder's source files that are not tests
    or fuzz targets, in name order; a sub-folder that is a package of its own
    is its own."""
    for dirpath, dirnames, filenames in os.walk(os.path.join(TOP, folder)):
        rel = os.path.relpath(dirpath, TOP)
        dirnames[:] = sorted(d for d in dirnames if os.path.join(rel, d) not in packages)
        for fn in sorted(filenames):
            if not SOURCE.search(fn) or "_test" in fn or "_fuzz" in fn:
                continue
            path = os.path.join(rel, fn)
            with open(os.path.join(TOP, path), encoding="utf-8", errors="replace") as f:
                yield path, f.read()


def library_includes(p, packages):
    """(path, line, include, owner) of every include of p's files that are not tests."""
    out = []
    for path, text in library_sources(p.folder, packages):
        for m in INCLUDE.finditer(text):
            out.append((path, text.count("\n", 0, m.start()) + 1, m.group(1), owner(m.group(1), packages)))
    return out


def check_web_layers(packages, by_target, faults):
    """A room (or kit) neither links nor includes the server; an engine
    package neither links nor includes a web kit. Tests are free of both: a
    room's test may start the whole server to reach its routes through the
    guards, and an engine package's test may drive it through a room."""
    for p in packages.values():
        linked = {q.name for q in (target_package(x, by_target) for x in p.deps) if q}
        if is_room(p):
            if SERVER in linked:
                faults.append(
                    f"{p.cmake}: the room {p.name} links the web server (tovanel::{SERVER}): a room stands on the "
                    "web kit (admin/kit) and its feature; take it out of DEPS, and have Register take what the "
                    "room needs of the server in its context"
                )
            for path, line, inc, q in library_includes(p, packages):
                if q is not None and q.name == SERVER:
                    faults.append(
                        f"{path}:{line}: the room {p.name} includes {inc}, of the web server: what rooms share "
                        "belongs in the web kit (internal/admin/kit), which the server stands on too"
                    )
        elif not is_web_top(p):
            for kit in WEB_KITS:
                if kit in linked:
                    faults.append(
                        f"{p.cmake}: the engine package {p.name} links the web kit {kit}: an engine package has "
                        "no HTTP types; its room answers for it"
                    )
            for path, line, inc, q in library_includes(p, packages):
                if q is not None and q.name in WEB_KITS:
                    faults.append(
                        f"{path}:{line}: the engine package {p.name} includes {inc}, of the web kit: keep the "
                        "record it needs in an engine package both can reach (as pairing/cutoff.h), and let the "
                        "room answer it"
                    )


# The stage's room kit: what the stage rooms' routes share on the stage
# service (its 404, the rack lock, the floorplan, pictures, band imports, the
# meter stream) and their tests' fixtures on it. What every room shares is
# the web kit's (admin/kit).
STAGE_KIT = "stage/web"
# What a header declares at namespace scope, where the house style writes
# it (at the line's start): a function, a class or struct (not one it only
# names ahead), a constant, an alias.
DECLARED = re.compile(
    r"^(?:template\s*<[^;{]*?>\s*)?(?:class|struct)\s+([A-Za-z_]\w*)\b(?!\s*;)"
    r"|^(?:inline\s+)?(?:constexpr\s+)?[\w:][\w:<>,*& ]*?[\s*&](\w+)\s*\("
    r"|^(?:inline\s+)?constexpr\s+[\w:<>]+\s+(\w+)\s*="
    r"|^using\s+(\w+)\s*=",
    re.M,
)


def declared_names(text):
    """The names a header declares at namespace scope."""
    return {n for m in DECLARED.finditer(code_only(text)) for n in m.groups() if n}


def check_stage_kit(packages, faults):
    """A room's file that includes a header of the stage's room kit uses
    something that header declares: a room that includes it for an answer,
    a request, a download or a test's asking (what every room shares)
    reaches the web kit through it, where it should include the web kit
    itself."""
    kit = next((p for p in packages.values() if p.name == STAGE_KIT), None)
    if kit is None:
        return
    names = {}
    for folder, p in packages.items():
        if p is kit or not is_room(p):
            continue
        for dirpath, dirnames, filenames in os.walk(os.path.join(TOP, folder)):
            rel = os.path.relpath(dirpath, TOP)
            dirnames[:] = sorted(d for d in dirnames if os.path.join(rel, d) not in packages)
            for fn in sorted(filenames):
                if not SOURCE.search(fn):
                    continue
                path = os.path.join(rel, fn)
                text = read_text(os.path.join(TOP, path))
                code = None
                for m in INCLUDE.finditer(text):
                    inc = m.group(1)
                    if owner(inc, packages) is not kit:
                        continue
                    if inc not in names:
                        full = os.path.join(TOP, inc)
                        names[inc] = declared_names(read_text(full)) if os.path.exists(full) else set()
                    if code is None:
                        code = code_only(text)
                    if not any(re.search(r"\b" + re.escape(n) + r"\b", code) for n in names[inc]):
                        line = text.count("\n", 0, m.start()) + 1
                        faults.append(
                            f"{path}:{line}: includes {inc}, of the stage's room kit, and uses nothing it declares: "
                            "what every room shares (answers, requests, downloads, a test's asking) is the web "
                            "kit's; include the internal/admin/kit header that declares what the file uses"
                        )


# The web server the rooms' tests start, with the rooms it links: a test
# asks for it, never for the server and its rooms one by one.
TEST_SERVER = "admin/testserver"


def check_test_links(packages, by_target, faults):
    """A test link that names the web server (or the test server) names no
    room besides: the test server links the server's rooms, so a room's
    tests never list their siblings, and a room added to the server is
    added to the test server alone."""
    for p in packages.values():
        linked = [q for q in (target_package(x, by_target) for x in p.test_deps) if q and q is not p]
        names = {q.name for q in linked}
        if SERVER not in names and TEST_SERVER not in names:
            continue
        rooms = [q.name for q in linked if os.path.basename(q.folder) == "web"]
        if rooms:
            faults.append(
                f"{p.cmake}: the tests of {p.name} link the web server and the rooms {', '.join(rooms)}: "
                f"ask for tovanel::{TEST_SERVER.replace('/', '_')} alone in TEST_DEPS, which links the server "
                "with its rooms"
            )


def after_angles(line, i):
    """The index just past the template arguments whose '<' is at i, or -1."""
    depth = 0
    for j in range(i, len(line)):
        if line[j] == "<":
            depth += 1
        elif line[j] == ">":
            depth -= 1
            if depth == 0:
                return j + 1
    return -1


def static_state(line):
    """The type of the static lock or writable static container the line declares, or None."""
    code = line.split("//", 1)[0]
    m = STATIC_LOCK.search(code)
    if m:
        return m.group(1)
    m = STATIC_CONTAINER.search(code)
    if not m:
        return None
    end = after_angles(code, m.end() - 1)
    if end < 0:
        return m.group(1)  # the declaration goes on over the next line
    rest = re.match(r"\s*(const\b)?\s*[*&]?\s*(?:const\s+)?(\w+)\s*(.?)", code[end:])
    if not rest or rest.group(1):
        return None  # a constant, as "static std::map<K, V> const kTable"
    if rest.group(3) == "(":
        return None  # a function returning a container
    return m.group(1)


WORD = re.compile(r"\w+")
# std::atomic, std::atomic_flag, std::atomic_int and the other atomic types:
# a counter or flag that can be written is state like any other.
ATOMIC = re.compile(r"atomic(?:_\w+)?$")
LOCK_NAMES = {
    "mutex", "recursive_mutex", "timed_mutex", "shared_mutex", "shared_timed_mutex", "Mutex", "SharedMutex", "TimedMutex",
}
TABLE_NAMES = {
    "map", "set", "multimap", "multiset", "unordered_map", "unordered_set", "unordered_multimap",
    "unordered_multiset", "vector", "deque", "list", "array",
}
# The names the project declares as classes or structs (a template's too).
DECLARED_TYPE = re.compile(
    r"^[ \t]*(?:template\s*<[^;{]*?>\s*)?(?:class|struct)\s+(?:[A-Z_]+\([^)]*\)\s+)?([A-Za-z_]\w*)"
    r"(?:\s+final)?\s*(?:[:{]|$)",
    re.M,
)
# A declaration's head, once comments, strings and angle brackets' contents
# are read past: the specifiers, the type, a pointer or reference, the name.
VARIABLE = re.compile(
    r"^((?:(?:static|inline|thread_local|mutable|constinit)\s+)*)((?:::)?(?:\w+::)*\w+(?:\s*<>)?)\s*([*&]*)\s*(\w+)"
    r"\s*(?:\[[^\]]*\])?\s*$"
)
NOT_A_TYPE = {
    "return", "using", "typedef", "class", "struct", "union", "enum", "template", "friend", "namespace",
    "extern", "public", "private", "protected", "goto", "case", "default", "delete", "throw", "co_return",
    "co_yield", "operator", "else", "do", "new", "sizeof", "const", "constexpr", "static_assert", "if",
    "while", "for", "switch", "auto", "void",
}
# Files whose objects of the project's own types (or locks at namespace
# scope) the check found when it learned to see them, each until its state
# moves to an owner the composition root hands in; the list is to empty.
STATIC_OBJECTS_PENDING = {}
# A static object of a project type that holds nothing (the check cannot
# read a class's members), by file and type, with why.
STATIC_STATELESS = {
    # The system's clock: its functions read the kernel's, nothing is kept.
    ("internal/base/clock.cpp", "SystemClockImpl"),
}
# An atomic that stands for what the machine keeps once for the process, by
# file and name, with why.
STATIC_MACHINE = {
    # The wall clock a test's engine reads: the kernel's, moved once by main
    # (TOVANEL_TEST_NOW) before any thread starts, and read by every Now as
    # the kernel's is; a component's own time comes from the Clock it is
    # handed.
    ("internal/base/time.cpp", "nowShiftNs"),
}


# A function that can be written: a pointer to one (to a member too),
# "R (*name)(args)", "auto (*name)(args) -> R", a static member's defined
# as "R (*Class::name)(args)", or an array of them, once angle brackets are
# emptied; const after the star makes it a constant.
FUNCTION_POINTER = re.compile(
    r"^(?P<quals>(?:(?:static|inline|thread_local|constinit|const|volatile)\s+)*)"
    r"(?P<type>(?:::)?(?:\w+::)*\w+(?:\s*<>)?(?:\s+\w+)*\s*[*&]*)\s*"
    r"\(\s*(?:(?:::)?(?:\w+::)*\w+::)?\*\s*(?P<const>const\s+)?(?:\w+::)*(?P<name>\w+)\s*(?:\[[^\]]*\]\s*)*\)"
    r"\s*\(.*\)(?:\s*(?:const\b|volatile\b|noexcept\b|&&|&))*(?:\s*->.*)?\s*$"
)
POINTER_TO_FUNCTION = re.compile(r"\(\s*(?:[\w:]*::)?\*")
FUNCTION_NAMES = {"function", "move_only_function", "copyable_function"}
# The project's own names for such a type: "using Fn = std::function<...>",
# "using Fn = R (*)(args)", "typedef R (*Fn)(args)".
FUNCTION_ALIASES = [
    (re.compile(r"\busing\s+(\w+)\s*=\s*(?:::)?std::(?:move_only_|copyable_)?function\s*<"), "std::function"),
    (re.compile(r"\busing\s+(\w+)\s*=[^;{}]*\(\s*(?:(?:::)?(?:\w+::)*\w+::)?\*\s*\)\s*\("), "function pointer"),
    (re.compile(r"\btypedef\b[^;{}]*\(\s*(?:(?:::)?(?:\w+::)*\w+::)?\*\s*(\w+)\s*\)\s*\("), "function pointer"),
]
# A hook's kinds, which the check words as hooks rather than as state.
HOOK_KINDS = {"function pointer", "std::function"}


def project_types(packages):
    """The class and struct names declared in internal/, tests aside, and
    the project's aliases of a function type (name: kind)."""
    names = set()
    aliases = {}
    for folder in packages:
        if not folder.startswith("internal/"):
            continue
        for _, text in library_sources(folder, packages):
            names.update(DECLARED_TYPE.findall(text))
            # Read in the raw text: a name only a comment gives is one more
            # to look for, never a fault.
            for alias, kind in FUNCTION_ALIASES:
                for name in alias.findall(text):
                    aliases[name] = kind
    return names, aliases


# What code_only blanks out: comments, raw strings, strings, characters and
# preprocessor lines (their continuations too).
NOT_CODE = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|^[ \t]*#(?:\\\n|[^\n])*',
    re.S | re.M,
)


def code_only(text):
    """The text with comments, strings, characters and preprocessor lines
    blanked out (the lines kept where they were)."""

    def blank(m):
        t = m.group(0)
        keep = '""' if t[:1] in ('"', "R") else ("''" if t[:1] == "'" else "")
        return keep + re.sub(r"[^\n]", " ", t[len(keep):])

    return NOT_CODE.sub(blank, text)


def flatten_angles(head):
    """The head with every template argument list emptied ("<>")."""
    while True:
        flat = re.sub(r"<[^<>]*>", "\x01", head)
        if flat == head:
            return flat.replace("\x01", "<>")
        head = flat


def hook_of(decl, scope, aliases):
    """(kind, name) when the declaration is a function pointer or a
    std::function (or one of the aliases) that can be written, else None."""
    flat = flatten_angles(decl)
    m = FUNCTION_POINTER.match(flat)
    if m:
        if scope != "ns" and not re.search(r"\bstatic\b", m.group("quals")):
            return None  # a member, or a local
        words = WORD.findall(m.group("type"))
        if not words or words[0] in NOT_A_TYPE - {"void", "auto"} or m.group("const") or "constexpr" in words:
            return None  # extern, typedef, friend...; or a constant pointer
        return ("function pointer", m.group("name"))
    if scope == "code" and re.match(r"static\s", flat):
        flat = flat.split("(", 1)[0].strip()  # "static F f(g);": its initial value
    if "(" in flat or ")" in flat or "," in flat:
        return None
    m = VARIABLE.match(flat)
    if not m or (scope != "ns" and "static" not in m.group(1)):
        return None
    typ = m.group(2)
    lead = re.match(r"(?:::)?std::(\w+)\s*<>$", typ)
    kind = "std::function" if lead and lead.group(1) in FUNCTION_NAMES else aliases.get(WORD.findall(typ)[-1])
    if not kind or "&" in m.group(3) or re.search(r"\bconst(expr)?\b", flat):
        return None  # not a function, a reference to one, or a constant
    return (kind, m.group(4))


def static_objects(text, types, aliases=None):
    """(line, type, name) of every object of a project type with static
    storage that can be written: at namespace scope (static or not), a
    static member, or a function's static; and every such function pointer
    or std::function (type "function pointer" or "std::function")."""
    aliases = aliases or {}
    code = code_only(text)
    found = []
    stack = []  # per open brace: "ns", "class" or "code"
    head_start = 0

    def consider(end):
        raw = code[head_start:end]
        if stack and stack[-1] != "ns" and "static" not in raw:
            return  # in a body or a class, only a static can be state
        words = set(WORD.findall(raw))
        if not (
            words & types
            or words & LOCK_NAMES
            or words & TABLE_NAMES
            or any(ATOMIC.match(w) for w in words)
            or words & FUNCTION_NAMES
            or words & aliases.keys()
            or ("*" in raw and POINTER_TO_FUNCTION.search(raw))
        ):
            return  # the common case, cheaply: nothing here could be state
        head = " ".join(raw.split())
        scope = "ns" if all(k == "ns" for k in stack) else ("class" if stack[-1] == "class" else "code")
        decl = head.split("=", 1)[0].strip()
        hook = hook_of(decl, scope, aliases)
        if hook:
            line = code.count("\n", 0, head_start + len(raw) - len(raw.lstrip())) + 1
            found.append((line, hook[0], hook[1]))
            return
        if scope == "code" and re.match(r"static\s", decl):
            # No function is declared static in a body: "static T x(1);" is
            # an object, its initial value in parentheses.
            decl = decl.split("(", 1)[0].strip()
        flat = flatten_angles(decl)
        if "(" in flat or ")" in flat or "," in flat:
            return  # a function, a call, or more than one name
        m = VARIABLE.match(flat)
        if not m:
            return
        specifiers, typ = m.group(1), m.group(2)
        if scope != "ns" and "static" not in specifiers:
            return
        words = WORD.findall(typ)
        if not words or words[0] in NOT_A_TYPE or m.group(4) in NOT_A_TYPE:
            return
        lead = re.match(r"(?:::)?(std|base)::(\w+)", typ)
        atomic = lead and lead.group(1) == "std" and ATOMIC.match(lead.group(2))
        inner = decl[decl.find("<") :] if "<" in decl else ""
        if re.search(r"\bconst(expr)?\b", flat) or (not atomic and re.match(r"\s*<\s*const\b", inner)):
            return  # a constant (const of the object itself; an atomic of a const T* still moves)
        if atomic:
            line = code.count("\n", 0, head_start + len(raw) - len(raw.lstrip())) + 1
            found.append((line, "std::" + lead.group(2), m.group(4)))
            return
        named = re.findall(r"(?:(\w+)::)?(\w+)", decl)
        hits = [t for q, t in named if t in types and q != "std"]
        if scope == "ns" and "static" not in specifiers:
            # Not seen by the line check, which reads "static": a lock or a
            # table at namespace scope.
            if lead and (lead.group(2) in LOCK_NAMES or (lead.group(1) == "std" and lead.group(2) in TABLE_NAMES)):
                hits = [lead.group(1) + "::" + lead.group(2)]
        if not hits:
            return
        line = code.count("\n", 0, head_start + len(raw) - len(raw.lstrip())) + 1
        found.append((line, hits[0], m.group(4)))

    for mark in re.finditer(r"[;{}]", code):
        i, c = mark.start(), mark.group(0)
        if c == ";":
            consider(i)
            head_start = i + 1
        elif c == "{":
            before = " ".join(code[head_start:i].split())
            if re.search(r"(^|\s)namespace(\s[\w:]*)?$", before) or re.search(r'^extern\s*""$', before):
                stack.append("ns")
            elif re.search(r"\b(class|struct|union)\s", before) and "=" not in before and (
                "(" not in flatten_angles(before)
            ):
                stack.append("class")
            else:
                consider(i)  # an object's braced initial value, or a body
                stack.append("code")
            head_start = i + 1
        elif c == "}":
            if stack:
                stack.pop()
            head_start = i + 1
    return found


def check_static_state(packages, faults):
    types, aliases = project_types(packages)
    still = set()  # the files of the list still keeping such state
    for folder in sorted(packages):
        if not folder.startswith("internal/"):
            continue
        for path, text in library_sources(folder, packages):
            if path in STATIC_STATE_CONSTANT:
                continue
            for n, line in enumerate(text.split("\n"), 1):
                kind = static_state(line)
                if kind:
                    faults.append(
                        f"{path}:{n}: a static {kind} is process-wide state: make it a member of "
                        "its owner, handed in by the composition root (internal/app)"
                    )
            for n, typ, name in static_objects(text, types, aliases):
                if typ in HOOK_KINDS:
                    faults.append(
                        f"{path}:{n}: {name}, a {typ} that can be written, static or at namespace scope, is a "
                        "process-wide hook that a test could swap in every build: make it a field of the context "
                        "its callers take, set by whoever builds that context (internal/app; a test sets its own)"
                    )
                    continue
                if (path, typ) in STATIC_STATELESS or (path, name) in STATIC_MACHINE:
                    continue
                if path in STATIC_OBJECTS_PENDING:
                    still.add(path)
                    continue
                faults.append(
                    f"{path}:{n}: {name}, a static {typ}, is process-wide state: make it a member of "
                    "its owner, handed in by the composition root (internal/app)"
                )
    for path in sorted(set(STATIC_OBJECTS_PENDING) - still):
        if not os.path.exists(os.path.join(TOP, path)):
            continue  # another tree (the check's own tests)
        faults.append(f"{path}: is on the list of files still to move, but keeps no such state: take it off")


# A lock of the house kit as a member's type: the lock itself, a pointer or
# reference to it, or a smart pointer (std::shared_ptr<base::Mutex>).
PUBLIC_LOCK = re.compile(
    r"(?:mutable\s+)?(?:const\s+)?(?:(?:::)?std::(?:shared_ptr|unique_ptr|weak_ptr)\s*<\s*(?:const\s+)?)?"
    r"(?:::)?(?:tovanel::)?base::((?:Shared|Timed)?Mutex)\s*>?\s*[*&]*\s*(?:const\s+)?(\w+)$"
)
ACCESS = re.compile(r"\b(public|private|protected)\s*:(?!:)")



def public_locks(text):
    """(line, type, name) of every public base::Mutex, base::SharedMutex or
    base::TimedMutex member, or pointer, reference or smart pointer to one:
    a field of a struct or union before any access label, or one after
    "public:", of a type others can reach. A type only its file sees
    (in an unnamed namespace) or only its owner does (declared where the
    owner's members are private, or defined out of line) keeps its lock to
    its owner already."""
    code = code_only(text)
    found = []
    # Per open brace: "ns", "code", or the class's access so far
    # ("public"...), and whether the type is its owner's or its file's own.
    stack, hidden = [], []
    head_start = 0

    def consider(end):
        raw = code[head_start:end]
        if not stack or stack[-1] in ("ns", "code"):
            return
        labels = list(ACCESS.finditer(raw))
        if labels:
            stack[-1] = labels[-1].group(1)
            raw = raw[labels[-1].end() :]
        if stack[-1] != "public" or hidden[-1] or "Mutex" not in raw:
            return
        decl = " ".join(raw.split()).split("=", 1)[0].strip()
        m = PUBLIC_LOCK.match(decl)
        if not m:
            return  # a function, a reference, a static (the static check's)
        line = code.count("\n", 0, end - len(raw) + len(raw) - len(raw.lstrip())) + 1
        typ = "base::" + m.group(1)
        if re.search(r"[*&>]", decl[: m.start(2)]):
            typ = "pointer to a " + typ
        found.append((line, typ, m.group(2)))

    for mark in re.finditer(r"[;{}]", code):
        i, c = mark.start(), mark.group(0)
        if c == ";":
            consider(i)
            head_start = i + 1
        elif c == "{":
            before = " ".join(code[head_start:i].split())
            if stack and stack[-1] not in ("ns", "code"):
                labels = list(ACCESS.finditer(before))
                if labels:
                    stack[-1] = labels[-1].group(1)
                    before = before[labels[-1].end() :].strip()
            kind = re.search(r"(?:^|\s)(class|struct|union)\s[^=]*$", before)
            outer = bool(hidden and hidden[-1])
            if re.search(r"(^|\s)namespace(\s[\w:]*)?$", before) or re.search(r'^extern\s*""$', before):
                stack.append("ns")
                hidden.append(outer or re.search(r"(^|\s)namespace$", before) is not None)
            elif kind and "(" not in flatten_angles(before):
                in_class = stack and stack[-1] not in ("ns", "code")
                # A nested type defined out of line ("struct Owner::Part {")
                # is as open as its owner declares it, which only the
                # owner's header says: the owner's own here.
                nested = re.search(r"(?:class|struct|union)\s+(?:\w+\s+)*[\w:]*\w::\w+", before) is not None
                hidden.append(outer or nested or (in_class and stack[-1] != "public"))
                stack.append("private" if kind.group(1) == "class" else "public")
            else:
                consider(i)  # a member's braced initial value, or a body
                stack.append("code")
                hidden.append(outer)
            head_start = i + 1
        elif c == "}":
            if stack:
                stack.pop()
                hidden.pop()
            head_start = i + 1
    return found


def check_public_locks(packages, faults):
    for folder in sorted(packages):
        if folder == "internal/base":
            continue
        for path, text in library_sources(folder, packages):
            for n, typ, name in public_locks(text):
                faults.append(
                    f"{path}:{n}: {name}, a public {typ}: make it a private member of its owner and name it "
                    "in the annotations of the methods that take it (EXCLUDES) or need it (REQUIRES)"
                )


# A plain standard lock named in code: its type, wherever it stands.
PLAIN_LOCK = re.compile(r"\bstd::((?:recursive_|timed_|shared_|shared_timed_|recursive_timed_)?mutex)\b")


def plain_locks(text):
    """(line, type) of every plain standard lock the code names."""
    code = code_only(text)
    return [(code.count("\n", 0, m.start()) + 1, "std::" + m.group(1)) for m in PLAIN_LOCK.finditer(code)]


def check_plain_locks(packages, faults):
    for folder in sorted(packages):
        if folder == "internal/base":
            continue
        for path, text in library_sources(folder, packages):
            for n, typ in plain_locks(text):
                faults.append(
                    f"{path}:{n}: a {typ}, which the compiler cannot check: lock through the house kit "
                    "(base::Mutex, base::SharedMutex, base::TimedMutex, base::CondVar in base/sync.h), a private "
                    "member of its owner, annotated (GUARDED_BY, REQUIRES, EXCLUDES)"
                )


def read_text(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return None


def make_layers(packages, by_target, circles):
    """The layer diagram's rows, top first: each package one row above the
    highest package it uses, so the rows are the fewest the uses allow."""
    level, open_ = {}, []

    def visit(p):
        if p.name in level:
            return level[p.name]
        if p.name in open_:
            circle = open_[open_.index(p.name) :] + [p.name]
            fault = "the packages' uses go round in a circle: " + " -> ".join(circle)
            if fault not in circles:
                circles.append(fault)
            return 0
        open_.append(p.name)
        lv = 1 + max((visit(q) for q in uses(p, by_target, False).values()), default=-1)
        open_.pop()
        level[p.name] = lv
        return lv

    for p in packages.values():
        visit(p)
    rows = [[] for _ in range(max(level.values(), default=-1) + 1)]
    for name in sorted(level):
        rows[level[name]].append(name)
    return list(reversed(rows))


def read_layers(lines, names, faults):
    """The rows of the layer diagram, top first: lists of package names. A
    row starts with its number; a line that starts with a space goes on
    with the row above."""
    try:
        start = lines.index(LAYERS_HEAD)
    except ValueError:
        faults.append(f"docs/dependencies.md: no {LAYERS_HEAD!r} section")
        return []
    i = start
    while i < len(lines) and not lines[i].startswith("```"):
        i += 1
    rows = []
    i += 1
    while i < len(lines) and not lines[i].startswith("```"):
        words = lines[i].split()
        if words and (not rows or not lines[i][:1].isspace() or words[0].isdigit()):
            rows.append([])
        if words and words[0].isdigit():
            words = words[1:]
        if rows:
            rows[-1].extend(w for w in words if w in names)
        i += 1
    return [row for row in rows if row]


def check_layers(rows, packages, by_target, faults):
    level = {}
    for r, row in enumerate(rows):
        for name in row:
            if name in level:
                faults.append(f"docs/dependencies.md: {name} is in the layer diagram twice")
            level[name] = r
    for p in packages.values():
        if p.name not in level:
            faults.append(f"docs/dependencies.md: {p.name} is missing from the layer diagram")
            continue
        for q in uses(p, by_target, False).values():
            if q.name in level and level[q.name] <= level[p.name]:
                faults.append(
                    f"{p.cmake}: {p.name} uses {q.name}, which the layer diagram does not put in a lower row"
                )
    return level


def check_rooms(lines, packages, faults):
    """One row per room, each short enough to read at a glance."""
    try:
        start = lines.index(ROOMS_HEAD)
    except ValueError:
        faults.append(f"docs/architecture.md: no {ROOMS_HEAD!r} section")
        return
    rows = {}  # room -> its line
    i = start + 1
    while i < len(lines) and not lines[i].startswith("## "):
        line, n = lines[i], i + 1
        i += 1
        if not line.startswith("|"):
            continue
        if len(line) > ROW_LIMIT:
            faults.append(f"docs/architecture.md:{n}: a row of {len(line)} characters, over {ROW_LIMIT}")
        m = ROOM.match(line)
        if not m:
            continue  # the head and the section rows
        room = m.group(1).rstrip("/")
        if room in rows:
            faults.append(f"docs/architecture.md:{n}: {room} has a row already (line {rows[room]})")
        rows.setdefault(room, n)
        if not any(os.path.isdir(os.path.join(TOP, d, room)) for d in ("internal", "")):
            faults.append(f"docs/architecture.md:{n}: {room} is no folder (internal/{room} or {room})")
    for p in packages.values():
        # A feature's web room (stage/floor/web) rides on its feature's row:
        # a row of its own would only say "its routes".
        if p.name not in rows and not (p.name.endswith("/web") and p.name[: -len("/web")] in rows):
            faults.append(f"docs/architecture.md: {p.name} has no row in {ROOMS_HEAD!r}")


def make_table(rows, packages, by_target):
    order = [name for row in reversed(rows) for name in row]
    rank = {name: i for i, name in enumerate(order)}
    by_name = {p.name: p for p in packages.values()}
    out = [TABLE_HEAD, "|---|---|"]
    for row in reversed(rows):
        groups = OrderedDict()  # the uses -> the packages of this row with exactly those
        for name in row:
            p = by_name.get(name)
            if p:
                deps = sorted(uses(p, by_target, False), key=lambda d: (rank.get(d, len(rank)), d))
                groups.setdefault(tuple(deps), []).append(name)
        for deps, names in groups.items():
            out.append(f"| {', '.join(names)} | {', '.join(deps) if deps else '—'} |")
    return out


def table_span(lines):
    try:
        i = lines.index(TABLE_HEAD)
    except ValueError:
        return None
    j = i
    while j < len(lines) and lines[j].startswith("|"):
        j += 1
    return i, j


LAYER_WIDTH = 100  # a diagram row wraps here, onto lines that start with a space


def render(rows, table):
    """docs/dependencies.md, as write makes it."""
    diagram = []
    for n, row in zip(range(len(rows) - 1, -1, -1), rows):
        line, on_line = f"{n:>2}", 0
        for name in row:
            if on_line and len(line) + 2 + len(name) > LAYER_WIDTH:
                diagram.append(line)
                line, on_line = "  ", 0
            line += "  " + name
            on_line += 1
        diagram.append(line)
    return "\n".join(
        [
            "# Package dependencies",
            "",
            "Written by `scripts/deps.py write` from the packages' `CMakeLists.txt` files: edit those and",
            "run it, never this file. `scripts/deps.py check` (run first by `scripts/test.sh`) fails when",
            "this file is not what they make. What each package holds: `docs/architecture.md`.",
            "",
            LAYERS_HEAD,
            "",
            "Each package is one row above the highest package it uses, so it uses packages of lower rows",
            "only; test-only uses (`TEST_DEPS`) are free of the layers, and the uses go round in no circle.",
            "",
            "```",
        ]
        + diagram
        + [
            "```",
            "",
            "## Direct uses",
            "",
            "The packages each `tovanel_package` lists in its DEPS (the third-party libraries are in each",
            "`CMakeLists.txt`), bottom row first; the packages of one row with the same uses share a line.",
            "A file may include the packages its target reaches: its DEPS and theirs, and for a test file",
            "its TEST_DEPS too.",
            "",
        ]
        + table
        + [""]
    )


def check_generated(text, want, packages, by_target, names, table, faults):
    """Whether docs/dependencies.md is write's, and if not, what changed."""
    if text is None:
        faults.append("docs/dependencies.md: missing (scripts/deps.py write makes it)")
        return
    if text == want:
        return
    lines = text.split("\n")
    check_layers(read_layers(lines, names, faults), packages, by_target, faults)
    span = table_span(lines)
    if span is None:
        faults.append(f"docs/dependencies.md: no dependency table (a line {TABLE_HEAD!r})")
    elif lines[span[0] : span[1]] != table:
        old, new = set(lines[span[0] : span[1]]), set(table)
        for line in lines[span[0] : span[1]]:
            if line not in new:
                faults.append(f"docs/dependencies.md: the table says   {line}")
        for line in table:
            if line not in old:
                faults.append(f"docs/dependencies.md: the CMake files say {line}")
        faults.append("docs/dependencies.md: the dependency table is not the CMake files' (scripts/deps.py write)")
    wanted = want.split("\n")
    n = next((i for i, (a, b) in enumerate(zip(lines, wanted)) if a != b), min(len(lines), len(wanted)))
    said = lines[n] if n < len(lines) else "(its end)"
    made = wanted[n] if n < len(wanted) else "(its end)"
    faults.append(
        f"docs/dependencies.md:{n + 1}: is not the file the CMake files make (scripts/deps.py write): "
        f"it says {said!r}, write makes {made!r}"
    )


def check_size(faults):
    """The hand-written map stays a map: counted as wc -l and wc -w count."""
    with open(MAP, "rb") as f:
        data = f.read()
    lines, words = data.count(b"\n"), len(data.split())
    if lines > MAP_LINES:
        faults.append(f"docs/architecture.md: {lines} lines, over {MAP_LINES}; the detail goes in the headers it names")
    if words > MAP_WORDS:
        faults.append(f"docs/architecture.md: {words} words, over {MAP_WORDS}; the detail goes in the headers it names")


def main(argv):
    if len(argv) >= 2 and argv[0] == "--top":
        use_top(argv[1])
        argv = argv[2:]
    mode = argv[0] if argv else "check"
    if mode not in ("check", "write", "table"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    faults, circles = [], []
    packages, by_target = read_packages(faults)
    names = {p.name for p in packages.values()}
    rows = make_layers(packages, by_target, circles)
    table = make_table(rows, packages, by_target)
    want = render(rows, table)
    if mode == "table":
        print("\n".join(table))
        return 0
    if mode == "write":
        if circles:
            for f in circles:
                print(f"deps: {f}", file=sys.stderr)
            return 1
        os.makedirs(os.path.dirname(DEPS_DOC), exist_ok=True)
        with open(DEPS_DOC, "w", encoding="utf-8") as f:
            f.write(want)
        return 0
    faults.extend(circles)
    check_includes(packages, by_target, faults)
    check_web_layers(packages, by_target, faults)
    check_test_links(packages, by_target, faults)
    check_stage_kit(packages, faults)
    check_static_state(packages, faults)
    check_public_locks(packages, faults)
    check_plain_locks(packages, faults)
    if not circles:
        check_generated(read_text(DEPS_DOC), want, packages, by_target, names, table, faults)
    with open(MAP, encoding="utf-8") as f:
        check_rooms(f.read().split("\n"), packages, faults)
    check_size(faults)
    for f in faults:
        print(f"deps: {f}")
    if not faults:
        print(
            f"deps: {len(packages)} packages, their rooms, includes, layers and table agree with the CMake files"
        )
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
