#!/usr/bin/env python3
"""scripts/usagelines.py on a header of its own: which usage lines it lets
through and which it fails, by what the compiler finds."""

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
                "internal/stage/patch/plugs.h", usagelines.usage_lines(HEADER), {"stage", "base"}, ["-std=c++2b", "-I" + top],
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
                "internal/stage/patch/plugs.h", usagelines.usage_lines(broken), {"stage"}, ["-std=c++2b", "-I" + top], {}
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
                    flags = ["-std=c++2b", "-I" + top]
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


if __name__ == "__main__":
    unittest.main()
