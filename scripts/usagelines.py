#!/usr/bin/env python3
"""Whether the usage lines of the headers still name what the code declares.

  scripts/usagelines.py [BUILD]          # every header of internal/ and cmd/
  scripts/usagelines.py [BUILD] -- H...  # these headers only

A header's usage lines are the indented lines of its first comment (a line
"//   " and code), the examples a reader copies. Each name a line gives
with the project's namespaces ("stage::patch::AutoAssign",
"admin::kit::CutOff") is looked up by the compiler in a unit that includes
the header and the headers of the package the name's namespace is: a
using-declaration for a namespace's name, a class derived from its owner
naming it for a class's member. The header must compile alone. Each header
is compiled alone, a light unit; the look-ups are one unit a folder (its
headers together, or header by header where they can't stand in one), so
the heavy units are as many as the folders. A name that is gone, or has
moved to another namespace, fails its line, which is printed with what the
compiler said:

  internal/stage/patch/assign.h:7: stage::assignTargets: 'assignTargets' has not been declared in 'tovanel::stage'

The variables a line uses (svc, ctx) are the reader's own and are not looked
up; neither are names after . or ->. The include paths and defines are a
configured build's (compile_commands.json); nothing needs to be built.
Exits 1 when a line fails, 2 when it cannot run. TOVANEL_JOBS sets the
number of compilers run at once (4). scripts/naming.sh runs it with its own
tests, scripts/usagelines_test.py.
"""

import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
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


def compile_errors(source, flags):
    """{line: first error} of source read by the compiler, syntax only."""
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as f:
        f.write(source)
        path = f.name
    try:
        run = subprocess.run(["g++", "-fsyntax-only", "-fmax-errors=0", *flags, path], capture_output=True, text=True)
    finally:
        os.unlink(path)
    errors = {}
    for m in re.finditer(r"^(.*?):(\d+):\d+: error: (.*)", run.stderr, re.M):
        # An error in a header the unit includes is the unit's line 0.
        errors.setdefault(int(m.group(2)) if m.group(1) == path else 0, m.group(3))
    return errors, run.returncode, run.stderr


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
    """The unit that looks each name up, one a line, each in a namespace of
    its own (two lines may name a Handler of two packages), and the line
    each name's look-up is on."""
    lines = includes.rstrip("\n").split("\n")
    at = {}
    for i, name in enumerate(names):
        at[len(lines) + 1] = name
        lines.append(f"namespace tovanel::usage_probe{i} {{ using ::tovanel::{name}; }}")
    return "\n".join(lines) + "\n", at


def member_unit(includes, names, derived):
    """The same for names whose owner is a class: its member (a type, a
    function, overloaded or not, or a value) is named in a class derived
    from it, or, derived false (a final class), looked up in it."""
    lines = includes.rstrip("\n").split("\n") + ["namespace tovanel::usage_probe {"]
    at = {}
    for i, name in enumerate(names):
        owner, member = name.rsplit("::", 1)
        if derived:
            at[len(lines) + 1] = name
            lines.append(f"struct Probe{i} : ::tovanel::{owner} {{ using ::tovanel::{owner}::{member}; }};")
            continue
        lines.append(
            f"template <class T> constexpr bool has{i} = requires {{ typename T::{member}; }} || "
            f"requires {{ &T::{member}; }} || requires {{ T::{member}; }};"
        )
        at[len(lines) + 1] = name
        lines.append(f'static_assert(has{i}<::tovanel::{owner}>, "no {member} in {owner}");')
    lines.append("}")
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


def alone_fault(header, flags):
    """Why a header doesn't compile alone, or None."""
    _, rc, stderr = compile_errors(f'#include "{header}"\n', flags)
    if rc == 0:
        return None
    said = next((l for l in stderr.split("\n") if ": error: " in l), stderr.strip().split("\n")[0])
    return f"{header}: does not compile alone: " + said.split(": error: ", 1)[-1]


def look_up(includes, wanted, flags):
    """{name: what the compiler said} of each name that the unit of includes
    doesn't declare, and whether the unit failed off its look-ups too (its
    headers don't stand together)."""
    failed = {}
    source, at = probe_unit(includes, wanted)
    errors, rc, _ = compile_errors(source, flags)
    elsewhere = rc != 0 and (not errors or bool(set(errors) - set(at)))
    owned = []
    for line, name in at.items():
        if line in errors:
            if CLASS_OWNER.search(errors[line]) and "::" in name:
                owned.append(name)
            else:
                failed[name] = errors[line]
    if owned:
        source, at = member_unit(includes, owned, derived=True)
        errors, _, _ = compile_errors(source, flags)
        looked = []
        for line, name in at.items():
            if line in errors:
                if NOT_A_BASE.search(errors[line]):
                    looked.append(name)
                else:
                    failed[name] = errors[line]
        if looked:
            source, at = member_unit(includes, looked, derived=False)
            errors, _, _ = compile_errors(source, flags)
            for line, name in at.items():
                if line in errors:
                    failed[name] = errors[line]
    return failed, elsewhere


def failed_lines(uses, failed, tops):
    return [(n, name, failed[name]) for n, code in uses for name in names_of(code, tops) if name in failed]


def check_header(header, uses, tops, flags, packages):
    """(usage line, name, what the compiler said) of each name that fails,
    and the fault of a header that doesn't compile alone (else None)."""
    wanted = names_wanted(uses, tops)
    if not wanted:
        return [], None
    err = alone_fault(header, flags)
    if err:
        return [], err
    failed, _ = look_up(includes_of(header, wanted, packages), wanted, flags)
    return failed_lines(uses, failed, tops), None


def check_folder(items, tops, flags, packages):
    """check_header of each (header, usage lines) of one folder, whose
    headers compile alone: their names looked up in one unit of them all,
    or header by header when they don't stand together. A name is read
    against the folder's headers with those of its namespace's package, as
    the package's own headers are for each of them."""
    wanted = []
    for _, uses in items:
        wanted.extend(n for n in names_wanted(uses, tops) if n not in wanted)
    if len(items) > 1:
        failed, elsewhere = look_up(includes_of([h for h, _ in items], wanted, packages), wanted, flags)
        if not elsewhere:
            return [(h, failed_lines(uses, failed, tops)) for h, uses in items]
    out = []
    for h, uses in items:
        names = names_wanted(uses, tops)
        failed, _ = look_up(includes_of(h, names, packages), names, flags)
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
    if headers is None:
        listed = subprocess.run(["git", "-C", TOP, "ls-files", "internal/*.h", "cmd/*.h"], capture_output=True, text=True)
        headers = [h for h in listed.stdout.split() if not h.endswith("_test.h")]
    tops = set()
    texts = {}
    for h in headers:
        with open(os.path.join(TOP, h), encoding="utf-8", errors="replace") as f:
            texts[h] = f.read()
        tops.update(NAMESPACE.findall(texts[h]))
    flags = flags_of(build)
    # The headers of each package folder (internal/stage/patch), tests left out.
    listed = subprocess.run(["git", "-C", TOP, "ls-files", "internal/*.h"], capture_output=True, text=True)
    packages = {}
    for h in listed.stdout.split():
        if not h.endswith("_test.h") and os.path.exists(os.path.join(TOP, os.path.dirname(h), "CMakeLists.txt")):
            packages.setdefault(os.path.dirname(h), []).append(h)
    todo = [(h, usage_lines(texts[h])) for h in headers]
    todo = [(h, u) for h, u in todo if u]
    total = sum(len(u) for _, u in todo)
    todo = [(h, u) for h, u in todo if names_wanted(u, tops)]
    jobs = int(os.environ.get("TOVANEL_JOBS", "4"))
    # Each header alone (a light unit: its own includes), then the look-ups
    # folder by folder, one unit of its headers and their packages' for the
    # folder: the heavy units are a folder's, not a header's.
    with ThreadPoolExecutor(jobs) as pool:
        faults = list(pool.map(lambda t: alone_fault(t[0], flags), todo))
        folders = {}
        for (h, uses), err in zip(todo, faults):
            if not err:
                folders.setdefault(os.path.dirname(h), []).append((h, uses))
        checked = pool.map(lambda items: check_folder(items, tops, flags, packages), folders.values())
        results = [r for rs in checked for r in rs]
    alone = [err for err in faults if err]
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
            f"code does not declare" + (f"; {len(alone)} headers don't compile alone" if alone else "")
        )
        return 1
    print(f"usage lines: the {total} usage lines of {len(todo)} headers name what the code declares")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
