#!/usr/bin/env python3
"""scripts/deps.py on small trees of its own: what it lets through and
each fault it must name. Run by CTest (tests/deps.cmake)."""

import os
import subprocess
import sys
import tempfile
import unittest

DEPS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "deps.py")

ROOMS = """## Find a feature's package

| Room (start at) | What it holds |
|---|---|
| **The kits** | |
| `base` (`error.h`) | the kit |
| `osc` (`osc.h`) | the messages |
| `testkit` | the tests' kit |
| **Above** | |
| `relay` | the relay |
| `docs/` | the map |
"""

# What write makes of the tree below, whole.
GENERATED = """# Package dependencies

Written by `scripts/deps.py write` from the packages' `CMakeLists.txt` files: edit those and
run it, never this file. `scripts/deps.py check` (run first by `scripts/test.sh`) fails when
this file is not what they make. What each package holds: `docs/architecture.md`.

## Package layers

Each package is one row above the highest package it uses, so it uses packages of lower rows
only; test-only uses (`TEST_DEPS`) are free of the layers, and the uses go round in no circle.

```
 2  relay
 1  osc  testkit
 0  base
```

## Direct uses

The packages each `tovanel_package` lists in its DEPS (the third-party libraries are in each
`CMakeLists.txt`), bottom row first; the packages of one row with the same uses share a line.
A file may include the packages its target reaches: its DEPS and theirs, and for a test file
its TEST_DEPS too.

| Package | Uses |
|---|---|
| base | — |
| osc, testkit | base |
| relay | osc |
"""

# A tree that agrees with itself: relay uses osc, osc uses base, and osc's
# tests use the test kit.
TREE = {
    "internal/base/CMakeLists.txt": "tovanel_package(base DEPS fmt::fmt)\n",
    "internal/base/error.h": "#pragma once\n",
    "internal/osc/CMakeLists.txt": "# The messages.\ntovanel_package(osc\n  DEPS tovanel::base  # the kit\n"
    "  TEST_DEPS tovanel::testkit)\n",
    "internal/osc/osc.h": '#pragma once\n#include "internal/base/error.h"\n',
    "internal/osc/osc_test.cpp": '#include "internal/osc/osc.h"\n#include "internal/testkit/tempdir.h"\n',
    "internal/relay/CMakeLists.txt": "tovanel_package(relay DEPS tovanel::osc)\n",
    # base is reached through osc, as the link carries it.
    "internal/relay/relay.cpp": '#include "internal/osc/osc.h"\n  #  include "internal/base/error.h"\n',
    "internal/testkit/CMakeLists.txt": "tovanel_package(testkit DEPS tovanel::base)\n",
    "internal/testkit/tempdir.h": "#pragma once\n",
    "docs/architecture.md": "# Map\n\n" + ROOMS + "\n## After\n\nThe rest of the map.\n",
    "docs/dependencies.md": GENERATED,
}


def wc(text, flag):
    """What wc counts of text (-l lines, -w words), the measure the limit is stated in."""
    out = subprocess.run(["wc", flag], input=text.encode(), capture_output=True, check=True)
    return int(out.stdout.split()[0])


def map_of(lines, words):
    """The tree's map grown to lines and words, as wc counts them; the words
    are dashes, tabs and letters, which wc counts alike."""
    text = TREE["docs/architecture.md"]
    grow = words - wc(text, "-w")
    text += " ".join("—" if i % 3 == 0 else ("\tx" if i % 3 == 1 else "word") for i in range(grow)) + "\n"
    text += "\n" * (lines - wc(text, "-l"))
    assert (wc(text, "-l"), wc(text, "-w")) == (lines, words)
    return text


# The web's layers on the tree above: the server on its kit, a room of osc
# on the kit, whose test starts the whole server.
WEB = {
    "internal/admin/CMakeLists.txt": "tovanel_package(admin DEPS tovanel::admin_kit tovanel::osc)\n",
    "internal/admin/server.h": '#pragma once\n#include "internal/admin/kit/answer.h"\n',
    "internal/admin/kit/CMakeLists.txt": "tovanel_package(admin_kit DEPS tovanel::base)\n",
    "internal/admin/kit/answer.h": "#pragma once\n",
    "internal/osc/web/CMakeLists.txt": "tovanel_package(osc_web DEPS tovanel::osc tovanel::admin_kit\n"
    "  TEST_DEPS tovanel::admin)\n",
    "internal/osc/web/routes.cpp": '#include "internal/admin/kit/answer.h"\n#include "internal/osc/osc.h"\n',
    "internal/osc/web/routes_test.cpp": '#include "internal/admin/server.h"\n',
}
ROOM_ON_SERVER = "tovanel_package(osc_web DEPS tovanel::osc tovanel::admin_kit tovanel::admin)\n"
RELAY_ON_KIT = "tovanel_package(relay DEPS tovanel::osc tovanel::admin_kit)\n"
# A sibling room of osc's, and the test server linking the server with both.
SIBLINGS = {
    "internal/relay/web/CMakeLists.txt": "tovanel_package(relay_web DEPS tovanel::relay tovanel::admin_kit)\n",
    "internal/admin/testserver/CMakeLists.txt":
        "tovanel_package(admin_testserver DEPS tovanel::admin tovanel::osc_web tovanel::relay_web)\n",
    "internal/admin/testserver/site.h": '#pragma once\n#include "internal/admin/server.h"\n',
}
# The stage's room kit on the web kit, and a room of osc's on both.
STAGE_KIT = {
    "internal/stage/web/CMakeLists.txt": "tovanel_package(stage_web DEPS tovanel::admin_kit)\n",
    "internal/stage/web/web.h": "#pragma once\nnamespace tovanel::stage {\nclass Service;\n}\n"
    "namespace tovanel::stage::web {\n// The stage service, or a 404.\n"
    "Service* StageOr404(const std::shared_ptr<Service>& svc, httpd::ResponseWriter& w);\n}\n",
    "internal/osc/web/CMakeLists.txt": "tovanel_package(osc_web DEPS tovanel::osc tovanel::admin_kit tovanel::stage_web)\n",
}
STAGE_ROUTES = '#include "internal/admin/kit/answer.h"\n#include "internal/stage/web/web.h"\nvoid F() {{ {} }}\n'
OSC_WEB_TESTS = "tovanel_package(osc_web DEPS tovanel::osc tovanel::admin_kit\n  TEST_DEPS {})\n"


CASES = [
    # (name, files changed (None removes one), what the output must hold; [] passes)
    ("the tree as it is", {}, []),
    (
        "a library includes a package it does not declare",
        {"internal/osc/osc.cpp": '#include "internal/relay/relay.h"\n'},
        ["internal/osc/osc.cpp:1: includes internal/relay/relay.h, but internal/osc/CMakeLists.txt "
         "does not declare tovanel::relay in its DEPS"],
    ),
    (
        "a library includes what only its tests may",
        {"internal/osc/osc.h": '#pragma once\n#include "internal/testkit/tempdir.h"\n'},
        ["internal/osc/osc.h:2: includes internal/testkit/tempdir.h"],
    ),
    (
        "a test helper header counts as a test",
        {"internal/osc/osc_test_fixtures.h": '#include "internal/testkit/tempdir.h"\n'},
        [],
    ),
    (
        "a test includes what no one declared",
        {"internal/relay/relay_test.cpp": '\n\n#include "internal/testkit/tempdir.h"\n'},
        ["internal/relay/relay_test.cpp:3: includes internal/testkit/tempdir.h, but "
         "internal/relay/CMakeLists.txt does not declare tovanel::testkit in its TEST_DEPS or DEPS"],
    ),
    (
        "a folder that is no package",
        {"internal/relay/relay.cpp": '#include "internal/loose/loose.h"\n', "internal/loose/loose.h": ""},
        ["internal/loose/loose.h is in no package (a folder needs a CMakeLists.txt)"],
    ),
    (
        "a package linked outside its DEPS",
        {"internal/relay/CMakeLists.txt": "tovanel_package(relay DEPS tovanel::osc)\n"
         "target_link_libraries(tovanel_relay PUBLIC tovanel::testkit fmt::fmt)\n"},
        ["internal/relay/CMakeLists.txt: tovanel::testkit is linked to tovanel_relay outside its package's DEPS"],
    ),
    (
        "a use the layers do not allow",
        {"internal/testkit/CMakeLists.txt": "tovanel_package(testkit DEPS tovanel::osc)\n"},
        ["testkit uses osc, which the layer diagram does not put in a lower row"],
    ),
    (
        "a package missing from the layers",
        {"internal/extra/CMakeLists.txt": "tovanel_package(extra DEPS tovanel::base)\n"},
        ["extra is missing from the layer diagram"],
    ),
    (
        "a table missing an edge",
        {"docs/dependencies.md": GENERATED.replace("| relay | osc |", "| relay | — |")},
        ["the table says   | relay | — |", "the CMake files say | relay | osc |",
         "the dependency table is not the CMake files' (scripts/deps.py write)"],
    ),
    (
        "a room's row at the limit",
        {"docs/architecture.md": TREE["docs/architecture.md"].replace(
            "| `relay` | the relay |", "| `relay` | " + "r" * 106 + " |")},
        [],
    ),
    (
        "a room's row over the limit",
        {"docs/architecture.md": TREE["docs/architecture.md"].replace(
            "| `relay` | the relay |", "| `relay` | " + "r" * 107 + " |")},
        ["docs/architecture.md:12: a row of 121 characters, over 120"],
    ),
    (
        "a section's row over the limit",
        {"docs/architecture.md": TREE["docs/architecture.md"].replace(
            "| **Above** | |", "| **" + "a" * 120 + "** | |")},
        ["docs/architecture.md:11: a row of 130 characters, over 120"],
    ),
    (
        "a package without a room",
        {"docs/architecture.md": TREE["docs/architecture.md"].replace("| `testkit` | the tests' kit |\n", "")},
        ["docs/architecture.md: testkit has no row in \"## Find a feature's package\""],
    ),
    (
        "a feature's web room rides on its feature's row; a room of a feature without one doesn't",
        {"internal/osc/web/CMakeLists.txt": "tovanel_package(osc_web DEPS tovanel::osc)\n",
         "internal/wing/web/CMakeLists.txt": "tovanel_package(wing_web DEPS tovanel::base)\n"},
        ["docs/architecture.md: wing/web has no row in \"## Find a feature's package\"",
         "not: docs/architecture.md: osc/web has no row"],
    ),
    (
        "two rows for one room",
        {"docs/architecture.md": TREE["docs/architecture.md"].replace(
            "| `relay` | the relay |", "| `relay` | the relay |\n| `relay` (`relay.h`) | its sockets |")},
        ["docs/architecture.md:13: relay has a row already (line 12)"],
    ),
    (
        "a row for a folder that is gone",
        {"docs/architecture.md": TREE["docs/architecture.md"].replace(
            "| `relay` | the relay |", "| `relay` | the relay |\n| `relayweb` | its routes |")},
        ["docs/architecture.md:13: relayweb is no folder (internal/relayweb or relayweb)"],
    ),
    (
        "no rooms table",
        {"docs/architecture.md": TREE["docs/architecture.md"].replace(ROOMS, "")},
        ["docs/architecture.md: no \"## Find a feature's package\" section"],
    ),
    # The web's layers; the tree's docs don't know its packages, so each
    # case fails, and "not:" says what is not the fault.
    (
        "a room on the kit, its test on the server, the server on the kit",
        WEB,
        ["not: the room osc/web", "not: the engine package"],
    ),
    (
        "a room links the server, including nothing of it",
        {**WEB, "internal/osc/web/CMakeLists.txt": ROOM_ON_SERVER},
        ["internal/osc/web/CMakeLists.txt: the room osc/web links the web server (tovanel::admin)",
         "not: internal/osc/web/routes.cpp"],
    ),
    (
        "a room includes a header of the server",
        {**WEB, "internal/osc/web/CMakeLists.txt": ROOM_ON_SERVER,
         "internal/osc/web/routes.cpp": WEB["internal/osc/web/routes.cpp"] + '#include "internal/admin/server.h"\n'},
        ["internal/osc/web/routes.cpp:3: the room osc/web includes internal/admin/server.h, of the web server"],
    ),
    # The rooms' tests start the server through the test server, which links
    # its rooms; a test that lists them beside the server or the test server
    # is the list every room's tests kept of their siblings.
    (
        "a room's test asks for the test server, which links the rooms",
        {**WEB, **SIBLINGS, "internal/osc/web/CMakeLists.txt": OSC_WEB_TESTS.format("tovanel::admin_testserver")},
        ["not: the tests of"],
    ),
    (
        "a room's test links the server and a sibling room",
        {**WEB, **SIBLINGS,
         "internal/osc/web/CMakeLists.txt": OSC_WEB_TESTS.format("tovanel::admin tovanel::relay_web")},
        ["internal/osc/web/CMakeLists.txt: the tests of osc/web link the web server and the rooms relay/web: ask for "
         "tovanel::admin_testserver alone"],
    ),
    (
        "a room's test links the test server and a sibling room it already links",
        {**WEB, **SIBLINGS,
         "internal/osc/web/CMakeLists.txt": OSC_WEB_TESTS.format("tovanel::admin_testserver tovanel::relay_web")},
        ["the tests of osc/web link the web server and the rooms relay/web"],
    ),
    (
        "an engine package's test links the server and a room",
        {**WEB, **SIBLINGS, "internal/relay/CMakeLists.txt":
         "tovanel_package(relay DEPS tovanel::osc\n  TEST_DEPS tovanel::admin tovanel::osc_web)\n"},
        ["internal/relay/CMakeLists.txt: the tests of relay link the web server and the rooms osc/web"],
    ),
    # The stage's room kit holds what the stage rooms share on the stage
    # service; a room that includes it for the web kit's answers, which it
    # reaches through it, includes what it uses of it for nothing.
    (
        "a room uses what it includes of the stage's kit",
        {**WEB, **STAGE_KIT, "internal/osc/web/routes.cpp": STAGE_ROUTES.format("StageOr404(svc, w);")},
        ["not: of the stage's room kit"],
    ),
    (
        "a room includes the stage's kit for the web kit's answer",
        {**WEB, **STAGE_KIT, "internal/osc/web/routes.cpp": STAGE_ROUTES.format("WriteJSON(w, 1);  // StageOr404")},
        ["internal/osc/web/routes.cpp:2: includes internal/stage/web/web.h, of the stage's room kit, and uses "
         "nothing it declares"],
    ),
    (
        "a room names only what the stage's kit names ahead",
        {**WEB, **STAGE_KIT, "internal/osc/web/routes.cpp": STAGE_ROUTES.format("Service* s = nullptr;")},
        ["internal/osc/web/routes.cpp:2: includes internal/stage/web/web.h"],
    ),
    (
        "an engine package links the kit",
        {**WEB, "internal/relay/CMakeLists.txt": RELAY_ON_KIT},
        ["internal/relay/CMakeLists.txt: the engine package relay links the web kit admin/kit"],
    ),
    (
        "an engine package includes the kit for a record",
        {**WEB, "internal/relay/CMakeLists.txt": RELAY_ON_KIT,
         "internal/relay/relay.cpp": TREE["internal/relay/relay.cpp"] + '#include "internal/admin/kit/answer.h"\n'},
        ["internal/relay/relay.cpp:3: the engine package relay includes internal/admin/kit/answer.h, of the web kit"],
    ),
    (
        "an engine package's test drives it through the kit",
        {**WEB, "internal/relay/CMakeLists.txt": "tovanel_package(relay DEPS tovanel::osc TEST_DEPS tovanel::admin_kit)\n",
         "internal/relay/relay_test.cpp": '#include "internal/admin/kit/answer.h"\n'},
        ["not: the engine package relay"],
    ),
    (
        "a function-local lock (a Meyers singleton)",
        {"internal/relay/relay.cpp": "#include <mutex>\nstd::mutex& Saves() {\n  static std::mutex mu;\n"
         "  return mu;\n}\n"},
        ["internal/relay/relay.cpp:3: a static std::mutex is process-wide state: make it a member of its owner, "
         "handed in by the composition root (internal/app)"],
    ),
    (
        "the house kit's locks and the shared one",
        {"internal/relay/relay.h": "#pragma once\nstruct S {\n  static inline base::Mutex mu;\n};\n"
         "static std::shared_mutex big_mu;\n"},
        ["internal/relay/relay.h:3: a static base::Mutex", "internal/relay/relay.h:5: a static std::shared_mutex"],
    ),
    (
        "a written static table, and a pointer to one",
        {"internal/osc/osc.cpp": "void F(int k) {\n  static std::map<std::string, std::unique_ptr<int>, std::less<>> "
         "table;\n  static std::unordered_set<std::string>* names = new std::unordered_set<std::string>();\n}\n"},
        ["internal/osc/osc.cpp:2: a static std::map", "internal/osc/osc.cpp:3: a static std::unordered_set"],
    ),
    (
        "constants, functions, comments, tests and fuzz targets pass",
        {
            "internal/osc/osc.cpp": "static const std::map<std::string, int> kWords = {{\"a\", 1}};\n"
            "static constexpr std::array<int, 2> kTwo{1, 2};\n"
            "static std::map<std::string, int> Builtins() { return {}; }\n"
            "static std::vector<int> const kKept{1};\n"
            "static std::string TapList(const std::map<int, int>& taps);\n"
            "// static std::mutex mu; was the old way\n",
            "internal/osc/osc_test.cpp": "static std::mutex mu;\nstatic std::vector<int> seen;\n",
            "internal/osc/osc_fuzz.cpp": "static std::map<int, int> kept;\n",
        },
        [],
    ),
    (
        "a public lock: a struct's field, one after public:, and a SharedMutex",
        {"internal/relay/relay.h": "#pragma once\nnamespace tovanel::relay {\nstruct Run {\n  int n = 0;\n"
         "  mutable base::Mutex Mu{};\n};\nclass Stores {\n private:\n  int k_;\n public:\n"
         "  tovanel::base::SharedMutex mu;\n};\n}\n"},
        ["internal/relay/relay.h:5: Mu, a public base::Mutex: make it a private member of its owner",
         "internal/relay/relay.h:11: mu, a public base::SharedMutex"],
    ),
    (
        "private locks, a named lock, its owner's types (inside or out of line), a file's own, tests and the kit pass",
        {
            "internal/relay/relay.h": "#pragma once\nnamespace tovanel::relay {\nclass Run {\n public:\n"
            "  const base::Mutex& StepLock() const RETURN_CAPABILITY(mu_) { return mu_; }\n"
            "  base::Mutex& Saves();\n private:\n  mutable base::Mutex mu_;\n"
            "  struct Build {\n    base::Mutex Mu;\n  };\n};\nstruct Open {\n private:\n  base::Mutex mu_;\n};\n}\n",
            "internal/relay/relay.cpp": "namespace tovanel::relay {\nnamespace {\nstruct Memory {\n  base::Mutex mu;\n"
            "};\n}  // namespace\nstruct Run::Part {\n  base::Mutex mu;\n};\n}\n",
            "internal/relay/relay_test.cpp": "struct Fake {\n  base::Mutex Mu;\n};\n",
            "internal/base/sync.h": "#pragma once\nstruct Pair {\n  base::Mutex A;\n};\n",
        },
        [],
    ),
    (
        "a pointer, a reference and a smart pointer to a house-kit lock, public, and a public timed lock",
        {"internal/relay/relay.h": "#pragma once\nnamespace tovanel::relay {\nstruct Service {\n"
         "  std::shared_ptr<base::Mutex> DecodeTurn = std::make_shared<base::Mutex>();\n"
         "  base::Mutex* Turn = nullptr;\n};\nclass Venues {\n public:\n  base::SharedMutex& Shared;\n"
         "  std::unique_ptr<const tovanel::base::Mutex> owned;\n  base::TimedMutex write_mu;\n};\n}\n"},
        ["internal/relay/relay.h:4: DecodeTurn, a public pointer to a base::Mutex: make it a private member",
         "internal/relay/relay.h:5: Turn, a public pointer to a base::Mutex",
         "internal/relay/relay.h:9: Shared, a public pointer to a base::SharedMutex",
         "internal/relay/relay.h:10: owned, a public pointer to a base::Mutex",
         "internal/relay/relay.h:11: write_mu, a public base::TimedMutex"],
    ),
    (
        "a plain standard lock: a member, a local, at namespace scope, in a template, a pointer",
        {"internal/relay/relay.h": "#pragma once\nclass Run {\n private:\n  mutable std::mutex mu_;\n"
         "  std::map<std::string, std::unique_ptr<std::recursive_mutex>> table_;\n};\n",
         "internal/relay/relay.cpp": "namespace {\nstd::shared_mutex big;\n}\nvoid F(std::unique_lock<std::mutex>& l) {\n"
         "  std::timed_mutex t;\n  ::std::shared_timed_mutex* p = nullptr;\n}\n"},
        ["internal/relay/relay.h:4: a std::mutex, which the compiler cannot check: lock through the house kit",
         "internal/relay/relay.h:5: a std::recursive_mutex", "internal/relay/relay.cpp:2: a std::shared_mutex",
         "internal/relay/relay.cpp:4: a std::mutex", "internal/relay/relay.cpp:5: a std::timed_mutex",
         "internal/relay/relay.cpp:6: a std::shared_timed_mutex"],
    ),
    (
        "plain locks in the kit, tests, fuzz targets, comments and strings, and kit locks private or behind an owner pass",
        {
            "internal/base/clock.h": "#pragma once\nbool WaitUntil(std::unique_lock<std::mutex>& lock);\n",
            "internal/relay/relay_test.cpp": "std::mutex mu;\nstd::condition_variable cv;\n",
            "internal/relay/relay_fuzz.cpp": "static std::mutex once;\n",
            "internal/relay/relay.h": "#pragma once\n// not a std::mutex: the kit's, which the compiler checks\n"
            "namespace tovanel::relay {\nconst char* kWhy = \"a std::mutex\";\nclass Service {\n public:\n"
            "  std::shared_ptr<base::Turn> DecodeTurn = std::make_shared<base::Turn>();\n"
            "  base::Mutex& Saves() RETURN_CAPABILITY(mu_);\n private:\n  base::Mutex* parent_ = nullptr;\n"
            "  std::shared_ptr<base::Mutex> shared_;\n  base::Mutex mu_;\n};\n}\n",
        },
        [],
    ),
    (
        "a function's static object of the project's own type, and a static member",
        {"internal/osc/osc.h": "#pragma once\ntemplate <class T>\nclass Memo {\n public:\n  T last;\n};\n"
         "struct Sizes : Memo<int> {\n  static inline Memo<int> shared;\n};\n",
         "internal/osc/osc.cpp": "Memo<int>& Kept() {\n  if (true) {\n    static Memo<int> kept;\n"
         "    return kept;\n  }\n}\nstd::shared_ptr<Sizes>& Current() { static std::shared_ptr<Sizes> now; return now; }\n"
         "Memo<int>& Sized() {\n  static Memo<int> sized(4 * uint64_t{2});\n  return sized;\n}\n"},
        ["internal/osc/osc.h:8: shared, a static Memo", "internal/osc/osc.cpp:3: kept, a static Memo",
         "internal/osc/osc.cpp:7: now, a static Sizes", "internal/osc/osc.cpp:9: sized, a static Memo"],
    ),
    (
        "objects, locks and tables at namespace scope, static or not",
        {"internal/osc/osc.h": "#pragma once\nstruct Memo {\n  int n = 0;\n};\n",
         "internal/osc/osc.cpp": "namespace tovanel::osc {\nnamespace {\nstd::mutex chosen_mu;\n"
         "std::vector<std::string> seen;  // guarded by chosen_mu\nMemo memo{};\nstatic Memo* other = new Memo();\n"
         "}  // namespace\n}  // namespace tovanel::osc\n"},
        ["internal/osc/osc.cpp:3: chosen_mu, a static std::mutex", "internal/osc/osc.cpp:4: seen, a static std::vector",
         "internal/osc/osc.cpp:5: memo, a static Memo", "internal/osc/osc.cpp:6: other, a static Memo"],
    ),
    (
        "constants, functions, members, locals and others' types pass",
        {
            "internal/osc/osc.h": "#pragma once\nstruct Memo {\n  int n = 0;\n  Memo* next;\n"
            "  static Memo Make(int n);\n};\nclass Fwd;\nMemo Make();\nextern Memo kShared;\n",
            "internal/osc/osc.cpp": "namespace {\nconst Memo kOne{1};\nconstexpr Memo kTwo{2};\n"
            "static const std::optional<Memo> kNone;\nstd::string name;\n"
            "}\nMemo Make() {\n  Memo local;\n  static const Memo kThree{3};\n  static const Memo kFour(4);\n"
            "  return local;\n}\n"
            "// static Memo old; was the old way\nconst char* kText = \"static Memo m;\";\n"
            "static Memo Twice(const Memo& m);\nint F(Memo m) { return m.n; }\n",
            "internal/osc/osc_test.cpp": "static Memo seen;\n",
        },
        [],
    ),
    (
        "atomics at namespace scope, static members and functions' statics",
        {"internal/osc/osc.h": "#pragma once\nstruct Memo {\n  static inline std::atomic_int seen{0};\n};\n",
         "internal/osc/osc.cpp": "namespace {\nstd::atomic<bool> on{false};\nstatic std::atomic<const Memo*> current;\n"
         "constinit std::atomic<int64_t> ticks{0};\n}\nuint64_t Next() {\n  static std::atomic<uint64_t> next(1);\n"
         "  return next++;\n}\n"},
        ["internal/osc/osc.h:3: seen, a static std::atomic_int", "internal/osc/osc.cpp:2: on, a static std::atomic",
         "internal/osc/osc.cpp:3: current, a static std::atomic", "internal/osc/osc.cpp:4: ticks, a static std::atomic",
         "internal/osc/osc.cpp:7: next, a static std::atomic"],
    ),
    (
        "constant atomics, members, locals, fences and functions pass",
        {"internal/osc/osc.h": "#pragma once\nstruct Memo {\n  std::atomic<int64_t> n_{0};\n"
         "  static constexpr std::atomic<int> kNone{0};\n  static std::atomic<int>& Shared();\n};\n",
         "internal/osc/osc.cpp": "namespace {\nconst std::atomic<bool> kOn{true};\nstatic constexpr std::atomic_int kTwo{2};\n"
         "std::atomic<int>& Count();\n}\nvoid Wait() {\n  std::atomic<bool> done{false};\n"
         "  std::atomic_thread_fence(std::memory_order_acquire);\n  static const std::atomic<int> kOne(1);\n}\n"
         "// static std::atomic<int> old; was the old way\n",
         "internal/osc/osc_test.cpp": "static std::atomic<int> calls{0};\n"},
        [],
    ),
    (
        "hooks that can be written: function pointers and std::function, static or at namespace scope",
        {"internal/osc/osc.h": "#pragma once\n#include <functional>\nnamespace tovanel::osc {\n"
         "using Fn = std::function<int(int)>;\ntypedef void (*Done)(int);\n}\n",
         "internal/osc/osc.cpp": "namespace tovanel::osc {\nnamespace {\nint Id(int n) { return n; }\n}  // namespace\n"
         "int (*Status)(const Memo& m, int n) = Id;\nstd::function<void(int, int)> onSaved;\nFn chosen;\n"
         "static Done done = nullptr;\nvoid (*table[2])(int);\nstruct Hooks {\n"
         "  static inline std::function<const std::string&()> Shared;\n  static void (*Picked)(int);\n};\n"
         "void Run() {\n  static bool (*kept)(const std::string&) = nullptr;\n"
         "  static std::move_only_function<void()> once([] {});\n  static std::function<void()>* current = nullptr;\n"
         "}\nauto (*later)(int) -> int = nullptr;\nvoid (*Hooks::Picked)(int) = nullptr;\n}\n"},
        ["internal/osc/osc.cpp:5: Status, a function pointer that can be written, static or at namespace scope, "
         "is a process-wide hook that a test could swap in every build: make it a field of the context its callers "
         "take, set by whoever builds that context (internal/app; a test sets its own)",
         "internal/osc/osc.cpp:6: onSaved, a std::function that can be written",
         "internal/osc/osc.cpp:7: chosen, a std::function that can be written",
         "internal/osc/osc.cpp:8: done, a function pointer that can be written",
         "internal/osc/osc.cpp:9: table, a function pointer that can be written",
         "internal/osc/osc.cpp:11: Shared, a std::function that can be written",
         "internal/osc/osc.cpp:12: Picked, a function pointer that can be written",
         "internal/osc/osc.cpp:15: kept, a function pointer that can be written",
         "internal/osc/osc.cpp:16: once, a std::function that can be written",
         "internal/osc/osc.cpp:17: current, a std::function that can be written",
         "internal/osc/osc.cpp:19: later, a function pointer that can be written",
         "internal/osc/osc.cpp:20: Picked, a function pointer that can be written"],
    ),
    (
        "constant hooks, a context's fields, locals, parameters, template arguments, tests and fuzz targets pass",
        {
            "internal/osc/osc.h": "#pragma once\n#include <functional>\nnamespace tovanel::osc {\n"
            "using Fn = std::function<int(int)>;\nstruct Pages {\n  Fn Status;\n  int (*parse)(const char*);\n"
            "  std::function<void()> OnDone{};\n  static Fn Make(int n);\n  static std::function<void()> Later();\n};\n"
            "int (*Pick(int k))(int);\nvoid Each(void (*fn)(int), int n);\ntemplate <class T, void (*Free)(T*)>\n"
            "struct Owned {};\n}\n",
            "internal/osc/osc.cpp": "namespace tovanel::osc {\nnamespace {\nint Id(int n) { return n; }\n"
            "int (*const kFirst)(int) = Id;\nconstexpr int (*kSecond)(int) = Id;\n"
            "const std::function<int(int)> kThird = Id;\nconst Fn kFourth = Id;\nFn const kFifth = Id;\n"
            "}  // namespace\nint Twice(const Fn& f) {\n  int (*local)(int) = Id;\n  std::function<int(int)> g = f;\n"
            "  static const std::function<int(int)> kKept(Id);\n  return (*local)(g(1));\n}\n}\n"
            "// static std::function<void()> old; was the old way\n",
            "internal/osc/osc_test.cpp": "std::function<void()> hook;\nint (*swap)(int) = nullptr;\n",
            "internal/osc/osc_fuzz.cpp": "static void (*sink)(int);\n",
        },
        [],
    ),
    (
        "a CMake dependency the table lacks",
        {"internal/relay/CMakeLists.txt": "tovanel_package(relay DEPS tovanel::osc tovanel::base)\n"},
        ["the CMake files say | relay | base, osc |"],
    ),
    (
        "a stale generated file: a use gone",
        {"internal/relay/CMakeLists.txt": "tovanel_package(relay DEPS tovanel::base)\n",
         "internal/relay/relay.cpp": '#include "internal/base/error.h"\n'},
        ["the table says   | relay | osc |", "the CMake files say | osc, relay, testkit | base |",
         "docs/dependencies.md:13: is not the file the CMake files make (scripts/deps.py write): "
         "it says ' 2  relay', write makes ' 1  osc  relay  testkit'"],
    ),
    (
        "a hand edit of the generated file",
        {"docs/dependencies.md": GENERATED.replace("## Direct uses", "## Direct uses, by hand")},
        ["docs/dependencies.md:18: is not the file the CMake files make (scripts/deps.py write): "
         "it says '## Direct uses, by hand', write makes '## Direct uses'"],
    ),
    (
        "a generated file cut short",
        {"docs/dependencies.md": GENERATED[: GENERATED.index("| relay | osc |")]},
        ["the CMake files say | relay | osc |", "docs/dependencies.md:29: is not the file the CMake files make"],
    ),
    (
        "no generated file",
        {"docs/dependencies.md": None},
        ["docs/dependencies.md: missing (scripts/deps.py write makes it)"],
    ),
    (
        "uses that go round in a circle",
        {"internal/osc/CMakeLists.txt": "tovanel_package(osc DEPS tovanel::base tovanel::testkit)\n",
         "internal/testkit/CMakeLists.txt": "tovanel_package(testkit DEPS tovanel::osc)\n"},
        ["the packages' uses go round in a circle: osc -> testkit -> osc"],
    ),
    ("the map at its limits", {"docs/architecture.md": map_of(300, 2500)}, []),
    (
        "the map a line over",
        {"docs/architecture.md": map_of(301, 2500)},
        ["docs/architecture.md: 301 lines, over 300"],
    ),
    (
        "the map a word over",
        {"docs/architecture.md": map_of(300, 2501)},
        ["docs/architecture.md: 2501 words, over 2500"],
    ),
]


class DepsCheck(unittest.TestCase):
    def tree(self, changes):
        top = tempfile.TemporaryDirectory()
        self.addCleanup(top.cleanup)
        files = dict(TREE)
        files.update(changes)
        for path, text in files.items():
            if text is None:
                continue
            full = os.path.join(top.name, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        return top.name

    def run_deps(self, top, mode="check"):
        return subprocess.run([sys.executable, DEPS, "--top", top, mode], capture_output=True, text=True)

    def test_cases(self):
        for name, changes, want in CASES:
            with self.subTest(name):
                out = self.run_deps(self.tree(changes))
                if not want:
                    self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
                    self.assertIn("agree with the CMake files", out.stdout)
                    continue
                self.assertEqual(out.returncode, 1, out.stdout + out.stderr)
                for w in want:
                    if w.startswith("not: "):
                        self.assertNotIn(w[len("not: "):], out.stdout)
                    else:
                        self.assertIn(w, out.stdout)

    def test_a_listed_file_that_keeps_nothing(self):
        # The list of files still to move only shrinks, so the check runs
        # with an entry of this tree's own added to it.
        top = self.tree({"internal/osc/spare.cpp": "namespace tovanel::osc {}\n"})
        run = (
            "import sys\n"
            f"sys.path.insert(0, {os.path.dirname(DEPS)!r})\n"
            "import deps\n"
            "deps.STATIC_OBJECTS_PENDING['internal/osc/spare.cpp'] = 'kept for the test'\n"
            "sys.exit(deps.main(['--top', sys.argv[1], 'check']))\n"
        )
        out = subprocess.run([sys.executable, "-c", run, top], capture_output=True, text=True)
        self.assertEqual(out.returncode, 1, out.stdout + out.stderr)
        self.assertIn(
            "internal/osc/spare.cpp: is on the list of files still to move, but keeps no such state: take it off",
            out.stdout,
        )

    def test_write_mends_the_file(self):
        for name, changes in [
            ("a stale table",
             {"docs/dependencies.md": GENERATED.replace("| osc, testkit | base |\n", "| osc | base |\n")}),
            # A row wrapped by hand reads as the same row, yet is not write's.
            ("a hand edit", {"docs/dependencies.md": GENERATED.replace(" 1  osc  testkit", " 1  osc\n    testkit")}),
            ("no file", {"docs/dependencies.md": None}),
        ]:
            with self.subTest(name):
                top = self.tree(changes)
                self.assertEqual(self.run_deps(top).returncode, 1)
                self.assertEqual(self.run_deps(top, "write").returncode, 0)
                with open(os.path.join(top, "docs/dependencies.md"), encoding="utf-8") as f:
                    self.assertEqual(f.read(), GENERATED)
                with open(os.path.join(top, "docs/architecture.md"), encoding="utf-8") as f:
                    self.assertEqual(f.read(), TREE["docs/architecture.md"])
                self.assertEqual(self.run_deps(top).returncode, 0)

    def test_write_refuses_a_circle(self):
        top = self.tree({
            "internal/testkit/CMakeLists.txt": "tovanel_package(testkit DEPS tovanel::relay)\n",
            "internal/relay/CMakeLists.txt": "tovanel_package(relay DEPS tovanel::osc tovanel::testkit)\n",
        })
        out = self.run_deps(top, "write")
        self.assertEqual(out.returncode, 1)
        self.assertIn("go round in a circle", out.stderr)
        with open(os.path.join(top, "docs/dependencies.md"), encoding="utf-8") as f:
            self.assertEqual(f.read(), GENERATED)


if __name__ == "__main__":
    unittest.main()
