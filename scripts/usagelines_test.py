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


if __name__ == "__main__":
    unittest.main()
