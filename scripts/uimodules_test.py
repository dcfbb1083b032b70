#!/usr/bin/env python3
"""scripts/uimodules.py on small trees of its own: the layouts and imports
it lets through and each fault it must name. Run by CTest
(tests/uimodules.cmake)."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "uimodules.py")

KIT = {
    "kit/index.js": "export * from './dom.js';\n",
    "kit/dom.js": "export function el() {}\n",
}
PAGE = '<!--#page title="A" scripts="a/a.js" skip="Skip" -->\n<main></main>\n'


class UIModules(unittest.TestCase):
    def check(self, files):
        with tempfile.TemporaryDirectory() as tmp:
            ui = os.path.join(tmp, "ui")
            for name, text in {**KIT, **files}.items():
                os.makedirs(os.path.dirname(os.path.join(ui, name)), exist_ok=True)
                with open(os.path.join(ui, name), "w", encoding="utf-8") as f:
                    f.write(text)
            got = subprocess.run([sys.executable, CHECK, ui], capture_output=True, text=True, check=False)
            return got.returncode, got.stdout + got.stderr

    def test_clean_trees_pass(self):
        cases = {
            "a page and its feature's modules through one shared module": {
                "a.html": PAGE,
                "a/a.js": "import * as T from '../kit/index.js';\nimport {s} from './core.js';\nimport {p} from './part.js';\n",
                "a/part.js": "import {s} from './core.js';\nexport var p = 1;\n",
                "a/core.js": "import * as T from '../kit/index.js';\nexport var s = 1;\n",
            },
            "another feature's module, a page in a folder, a phone page rooted at the top": {
                "a.html": PAGE,
                "a/a.js": "import {b} from '../b/b.js';\n",
                "b/b.js": "export var b = 1;\n",
                "b/inner/page.html": '<!--#phone title="P" scripts="b/b.js" base="/" -->\n<body></body>\n',
                "c.html": '<script src="kit/dom.js"></script>\n<link rel="stylesheet" href="style.css">\n',
                "style.css": "body {}\n",
            },
            "import words in comments, strings, templates and regular expressions": {
                "a.html": PAGE,
                "a/a.js": ("// import * as b from './b.js';\n/* import './b.js'; */\n"
                           "var s = 'from \"./b.js\"';\nvar t = `import('./b.js') ${'x' + `from './b.js'`}`;\n"
                           "var r = /['\"]/g;\nvar q = x.import('./b.js');\n"
                           "import {c} from './c.js';\n"),
                "a/b.js": "import {x} from './a.js';\n",
                "a/c.js": "export var c = 1;\n",
            },
        }
        for what, files in cases.items():
            with self.subTest(what):
                code, out = self.check(files)
                self.assertEqual(code, 0, out)
                self.assertIn("no import circle", out)

    def test_faults_are_named(self):
        cases = {
            "a script at the top": (
                {"a.html": PAGE, "a/a.js": "", "loose.js": ""},
                ["loose.js: a page script outside a feature folder (ui/<feature>/loose.js)"]),
            "two modules importing each other": (
                {"a.html": PAGE, "a/a.js": "import {p} from './part.js';\nexport var s = 1;\n",
                 "a/part.js": "import {s} from './a.js';\nexport var p = 1;\n"},
                ["an import circle: a/a.js → a/part.js → a/a.js"]),
            "a longer circle through a re-export and a dynamic import": (
                {"a.html": PAGE, "a/a.js": "export {b} from './b.js';\n",
                 "a/b.js": "import * as c from './c.js';\nexport var b = 1;\n",
                 "a/c.js": "export function later() { return import('./a.js'); }\n"},
                ["an import circle: a/a.js → a/b.js → a/c.js → a/a.js"]),
            "a circle across features, written over several lines": (
                {"a.html": PAGE, "a/a.js": "import {\n  b,\n} from '../b/b.js';\nexport var a = 1;\n",
                 "b/b.js": "import {a} from '../a/a.js';\nexport var b = 1;\n"},
                ["an import circle: a/a.js → b/b.js → a/a.js"]),
            "a module importing itself": (
                {"a.html": PAGE, "a/a.js": "import * as me from './a.js';\n"},
                ["an import circle: a/a.js → a/a.js"]),
            "the kit importing a feature": (
                {"a.html": PAGE, "a/a.js": "", "kit/dom.js": "import {a} from '../a/a.js';\n"},
                ["kit/dom.js:1: the kit imports a/a.js"]),
            "an import of a module the tree doesn't have": (
                {"a.html": PAGE, "a/a.js": "\nimport {x} from './gone.js';\n"},
                ["a/a.js:2: imports ./gone.js, which the tree doesn't have"]),
            "a dynamic import of a computed path": (
                {"a.html": PAGE, "a/a.js": "var n = 'b';\nimport('./' + n + '.js');\n"},
                ["a/a.js:2: a dynamic import of a computed path"]),
            "pages loading what isn't there": (
                {"a.html": '<!--#page title="A" scripts="a/a.js a.js" skip="S" -->\n<link rel="stylesheet" href="gone.css">\n',
                 "a/a.js": "", "kit.html": '<script type="module" src="kit/gone.js"></script>\n'},
                ["a.html:1: loads a.js, which the tree doesn't have",
                 "a.html:2: loads gone.css, which the tree doesn't have",
                 "kit.html:1: loads kit/gone.js, which the tree doesn't have"]),
        }
        for what, (files, faults) in cases.items():
            with self.subTest(what):
                code, out = self.check(files)
                self.assertEqual(code, 1, out)
                for fault in faults:
                    self.assertIn("uimodules: " + fault, out)


if __name__ == "__main__":
    unittest.main()
