#!/usr/bin/env python3
"""scripts/usagelines.py on a header of its own: which usage lines it lets
through and which it fails, by what the compiler finds."""

import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import usagelines  # noqa: E402

HEADER = """#pragma once
// A header whose first comment shows its use.
//
//   auto n = stage::patch::Count(x);       // a function of the namespace
//   stage::patch::Plug p{.Name = "Vox"};   // a type
//   stage::patch::Plug::Kind k{};          // a class's nested type
//   stage::patch::Plug::Of("A.1");         // a class's function
//   stage::patch::Plug::kMax;              // a class's value
//   auto m = stage::Count(x);              // moved to stage::patch
//   stage::patch::Plug::Gone();            // a member no more
//   std::vector<int> v; v.push_back(1);    // no name of the project's
//   p.Name = "stage::Count";               // a text, and a member of a variable
//   base::Quote(stage::patch::Plug::Of(3).Name);  // another package's, an overload

namespace tovanel::stage::patch {
struct Plug {
  struct Kind {};
  static Plug Of(const char* socket);
  static Plug Of(int channel);
  static constexpr int kMax = 3;
  const char* Name = "";
};
int Count(int x);
}  // namespace tovanel::stage::patch
"""


class UsageLines(unittest.TestCase):
    def compiler(self, top, cache=None):
        cc = usagelines.Compiler(["-std=c++2b", "-I" + top], cache, top)
        self.addCleanup(cc.close)
        return cc

    def test_the_names_each_line_gives(self):
        tops = {"stage", "base"}
        lines = usagelines.usage_lines(HEADER)
        self.assertEqual([n for n, _ in lines], list(range(4, 14)))
        got = [usagelines.names_of(code, tops) for _, code in lines]
        self.assertEqual(
            got,
            [["stage::patch::Count"], ["stage::patch::Plug"], ["stage::patch::Plug::Kind"],
             ["stage::patch::Plug::Of"], ["stage::patch::Plug::kMax"], ["stage::Count"],
             ["stage::patch::Plug::Gone"], [], [], ["base::Quote", "stage::patch::Plug::Of"]],
        )

    def test_what_the_compiler_finds(self):
        with tempfile.TemporaryDirectory() as top:
            os.makedirs(os.path.join(top, "internal/stage/patch"))
            os.makedirs(os.path.join(top, "internal/base"))
            with open(os.path.join(top, "internal/stage/patch/plugs.h"), "w", encoding="utf-8") as f:
                f.write(HEADER)
            # Another package's header, which plugs.h doesn't include.
            with open(os.path.join(top, "internal/base/text.h"), "w", encoding="utf-8") as f:
                f.write("#pragma once\nnamespace tovanel::base {\nint Quote(const char* s);\n}\n")
            failed, err = usagelines.check_header(
                "internal/stage/patch/plugs.h", usagelines.usage_lines(HEADER), {"stage", "base"}, self.compiler(top),
                {"internal/stage/patch": ["internal/stage/patch/plugs.h"], "internal/base": ["internal/base/text.h"]},
            )
        self.assertIsNone(err)
        self.assertEqual([(n, name) for n, name, _ in failed], [(9, "stage::Count"), (10, "stage::patch::Plug::Gone")])
        self.assertIn("has not been declared in", failed[0][2])

    def test_a_header_that_does_not_compile_alone(self):
        broken = HEADER.replace("int Count(int x);", "Missing Count(int x);")
        with tempfile.TemporaryDirectory() as top:
            os.makedirs(os.path.join(top, "internal/stage/patch"))
            with open(os.path.join(top, "internal/stage/patch/plugs.h"), "w", encoding="utf-8") as f:
                f.write(broken)
            failed, err = usagelines.check_header(
                "internal/stage/patch/plugs.h", usagelines.usage_lines(broken), {"stage"}, self.compiler(top), {}
            )
        self.assertEqual(failed, [])
        self.assertIn("internal/stage/patch/plugs.h: does not compile alone: ", err)
        self.assertIn("Missing", err)

    def test_a_folder_read_in_one_unit(self):
        # Two headers of one folder looked up together: each failure goes to
        # its own header and line, a name one header gives and another
        # declares passes, and a folder whose headers can't stand in one
        # unit (two Count of one signature and two answers) is read header
        # by header with the same findings.
        a = ("#pragma once\n// A.\n//\n//   stage::patch::Count(1);\n//   stage::Gone(1);\n"
             "namespace tovanel::stage::patch {\nint Count(int x);\n}\n")
        b = ("#pragma once\n// B.\n//\n//   stage::patch::Count(1);\n//   stage::patch::Missing(2);\n"
             "namespace tovanel::stage::patch {\nint Other();\n}\n")
        clash = b.replace("int Other();", "long Count(int x);")
        for case, second, together in [("together", b, True), ("apart", clash, False)]:
            with self.subTest(case):
                with tempfile.TemporaryDirectory() as top:
                    os.makedirs(os.path.join(top, "internal/stage/patch"))
                    for name, text in [("a.h", a), ("b.h", second)]:
                        with open(os.path.join(top, "internal/stage/patch", name), "w", encoding="utf-8") as f:
                            f.write(text)
                    heads = ["internal/stage/patch/a.h", "internal/stage/patch/b.h"]
                    flags = self.compiler(top)
                    self.assertIsNone(usagelines.alone_fault(heads[1], flags))
                    _, elsewhere = usagelines.look_up(usagelines.includes_of(heads, [], {}), ["stage::patch::Count"], flags)
                    self.assertEqual(elsewhere, not together)
                    got = usagelines.check_folder(
                        [(h, usagelines.usage_lines(t)) for h, t in zip(heads, [a, second])], {"stage"}, flags,
                        {"internal/stage/patch": heads},
                    )
                self.assertEqual(
                    [(h, [(n, name) for n, name, _ in failed]) for h, failed in got],
                    [(heads[0], [(5, "stage::Gone")]), (heads[1], [(5, "stage::patch::Missing")])],
                )

    def write(self, top, files):
        for name, text in files.items():
            path = os.path.join(top, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)

    def test_each_header_alone(self):
        # Each header is compiled alone, most from a hub, hub.h precompiled:
        # only a header that reads the hub anyway is given it, so one that
        # misses an include the hub would have brought still fails, on the
        # line the compiler names (for an error inside a library's header,
        # the header's line that led there).
        hub = "#pragma once\n#include <vector>\nnamespace tovanel::pkg { using Ints = std::vector<int>; }\n"
        cases = [
            ("takes.h", '#include "internal/pkg/hub.h"\nstd::vector<long> Longs();\n', None),
            ("misses.h", "#include <string>\nstd::vector<long> Longs();\n", 4),
            ("code_first.h", 'std::vector<long> Longs();\n#include "internal/pkg/hub.h"\n', 3),
            ("if_defined.h", '#ifdef NEVER\n#include "internal/pkg/hub.h"\n#endif\nstd::vector<long> Longs();\n', 6),
            ("incomplete.h", "#include <memory>\nstruct A;\ninline void Drop(std::unique_ptr<A>& p) { p.reset(); }\n", 5),
        ]
        with tempfile.TemporaryDirectory() as top:
            files = {"internal/pkg/hub.h": hub}
            files.update({f"internal/pkg/{name}": "#pragma once\n// A header.\n" + text for name, text, _ in cases})
            self.write(top, files)
            cc = self.compiler(top)
            cc.hubs[("internal/pkg/hub.h", ())] = 1.0
            for name, text, line in cases:
                with self.subTest(name):
                    header = f"internal/pkg/{name}"
                    err = usagelines.alone_fault(header, cc)
                    if line is None:
                        self.assertIsNone(err)
                    else:
                        self.assertIsNotNone(err)
                        self.assertTrue(err.startswith(f"{header}: does not compile alone: {header}:{line}: "), err)
            self.assertEqual(cc.taken[("internal/pkg/hub.h", ())], 1)

    def test_a_test_header_with_its_targets_defines(self):
        # A fixture may read what only its test target defines (the path of
        # a program it starts, test hooks on where the library has them off):
        # it compiles alone with those defines, as the test that includes it does.
        fixture = '#pragma once\nstatic_assert(HOOKS == 1);\ninline const char* kProgram = PROGRAM;\n'
        with tempfile.TemporaryDirectory() as top:
            build = os.path.join(top, "build")
            self.write(top, {"internal/pkg/fixture_test.h": fixture})
            units = [
                {"directory": build, "file": os.path.join(top, "internal/pkg/pkg.cpp"),
                 "command": f"c++ -DHOOKS=0 -I{top} -c {top}/internal/pkg/pkg.cpp"},
                {"directory": build, "file": os.path.join(build, "internal/pkg/CMakeFiles/pkg_test.dir/Unity/unity_0_cxx.cxx"),
                 "command": f'c++ -DHOOKS=1 -DPROGRAM=\\"/bin/true\\" -I{top} -c unity_0_cxx.cxx'},
            ]
            self.write(top, {"build/compile_commands.json": json.dumps(units)})
            flags = ["-std=c++2b", "-I" + top, "-DHOOKS=0"]
            extra = usagelines.test_defines_of(build, flags)["internal/pkg"]
            cc = usagelines.Compiler(flags, None, top)
            self.addCleanup(cc.close)
            self.assertIsNotNone(usagelines.alone_fault("internal/pkg/fixture_test.h", cc))
            self.assertIsNone(usagelines.alone_fault("internal/pkg/fixture_test.h", cc, extra))

    def test_a_kept_result_is_read_again_only_while_all_it_read_is_the_same(self):
        # A header that passed is compiled again when any file the compiler
        # read for it changes, a library's header too, or the flags do; else
        # its kept result is reused without running the compiler.
        head = '#pragma once\n#include <lib.h>\n#include "internal/pkg/dep.h"\ninline int Two() { return One() + Lib(); }\n'
        dep = "#pragma once\ninline int One() { return 1; }\n"
        lib = "#pragma once\ninline int Lib() { return 1; }\n"
        cases = [
            ("nothing changed", {}, [], False, 0),
            ("a header it includes", {"internal/pkg/dep.h": "#pragma once\n"}, [], True, 2),
            ("a library's header", {"lib/lib.h": "#pragma once\n"}, [], True, 2),
            ("the flags", {}, ["-DOne=1"], True, 2),
        ]
        for case, changes, flags, fails, runs in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as top:
                files = {"internal/pkg/head.h": head, "internal/pkg/dep.h": dep, "lib/lib.h": lib}
                self.write(top, files)
                # Written a while ago: a result is not kept from files that
                # change while a run reads them.
                for name in files:
                    then = os.path.getmtime(os.path.join(top, name)) - 60
                    os.utime(os.path.join(top, name), (then, then))
                cache = os.path.join(top, "cache")
                flags0 = ["-std=c++2b", "-I" + top, "-isystem", os.path.join(top, "lib")]
                # dep.h a hub: what the compiler reads from a precompiled
                # header counts too.
                hub = ("internal/pkg/dep.h", ())
                with usagelines.Compiler(flags0, cache, top) as cc:
                    cc.hubs[hub] = 1.0
                    self.assertIsNone(usagelines.alone_fault("internal/pkg/head.h", cc))
                    self.assertEqual(cc.taken[hub], 1)
                self.write(top, changes)
                with usagelines.Compiler(flags0 + flags, cache, top) as cc:
                    cc.hubs[hub] = 1.0
                    err = usagelines.alone_fault("internal/pkg/head.h", cc)
                    self.assertEqual(err is not None, fails, err)
                    self.assertEqual(cc.runs, runs)


if __name__ == "__main__":
    unittest.main()
