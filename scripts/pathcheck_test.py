#!/usr/bin/env python3
"""scripts/pathcheck.py on small trees of its own, against a stand-in for
the engine that prints a route table: the calls it lets through and each
drift it must name. Run by CTest (tests/pathcheck.cmake)."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pathcheck.py")

ROUTES = """GET /
GET /api/health
GET /api/stage/view
POST /api/stage/apply
GET /api/venues/{id}/plan
POST /api/rooms/{name}/mute
GET /guides/{name...}
DELETE /api/cues/{id}
POST /api/plan/
"""


class PathCheck(unittest.TestCase):
    def check(self, scripts, doc=None):
        with tempfile.TemporaryDirectory() as tmp:
            engine = os.path.join(tmp, "engine")
            with open(engine, "w", encoding="utf-8") as f:
                f.write("#!/bin/sh\n[ \"$1\" = routes ] || exit 2\ncat <<'EOF'\n" + ROUTES + "EOF\n")
            os.chmod(engine, 0o755)
            ui = os.path.join(tmp, "ui")
            for name, text in scripts.items():
                os.makedirs(os.path.dirname(os.path.join(ui, name)), exist_ok=True)
                with open(os.path.join(ui, name), "w", encoding="utf-8") as f:
                    f.write(text)
            argv = [sys.executable, CHECK, engine, ui]
            if doc is not None:
                argv.append(os.path.join(tmp, "routes.md"))
                with open(argv[-1], "w", encoding="utf-8") as f:
                    f.write(doc)
            got = subprocess.run(argv, capture_output=True, text=True, check=False)
            return got.returncode, got.stdout + got.stderr

    def test_served_calls_pass(self):
        code, out = self.check({
            "page.js": "\n".join([
                "T.api('GET', '/api/stage/view');",
                "T.api('POST', 'api/stage/apply', {changes: []});",  # a phone copy's relative path
                "T.api('GET', '/api/venues/' + encodeURIComponent(id) + '/plan?x=1');",
                "T.api('POST', '/api/rooms/' + r.name + '/mute', {on: true});",
                "T.api('DELETE', '/api/cues/' + id);",
                "T.api('POST', win.live + 'api/plan/' + id + '/x', {});",  # under a show's window
                "T.fetch(T.apiPath('/guides/' + name + '/part'));",
                "T.eventStream('/api/health');",
                "T.api(method, '/api/stage/apply');",  # a method the page chooses
                "T.api('HEAD', '/api/stage/view');",  # HEAD follows GET
                "// T.api('GET', '/api/nothing') in a comment is no call",
                "T.api('GET', path);",  # wholly computed: counted, not checked
            ]),
            # The client's own declaration is no call.
            "kit/api.js": "export function api(method, path, body) {}\n",
        })
        self.assertEqual(code, 0, out)
        self.assertIn("0 unserved", out)
        self.assertIn("1 with a computed path", out)

    def test_each_drift_is_named(self):
        cases = [
            ("a path no route has", "T.api('GET', '/api/stage/veiw');", "page.js:1: GET /api/stage/veiw"),
            ("the wrong method", "T.api('GET', '/api/stage/apply');", "page.js:1: GET /api/stage/apply"),
            ("a written part that drifted", "T.api('POST', '/api/rooms/' + n + '/mutes', {});",
             "page.js:1: POST /api/rooms/{…}/mutes"),
            ("a segment too many", "T.api('DELETE', '/api/cues/' + id + '/x');", "page.js:1: DELETE /api/cues/{…}/x"),
            ("a fetch's own method", "T.fetch('/api/stage/view', {method: 'POST', body: '{}'});",
             "page.js:1: POST /api/stage/view"),
            ("the pages' catch-all serves no API call", "T.api('GET', '/api/gone');", "page.js:1: GET /api/gone"),
        ]
        for what, call, want in cases:
            with self.subTest(what):
                code, out = self.check({"page.js": call + "\n"})
                self.assertEqual(code, 1, out)
                self.assertIn(want + ": no route serves it", out)


    def test_the_routes_no_page_calls(self):
        page = {"page.js": "T.api('GET', '/api/stage/view');\nT.api('POST', '/api/rooms/' + r + '/mute', {});\n"
                           "change('/api/cues/7', {});\n// '/api/health' in a comment\n"}
        head = "# Routes no page calls\n\n"
        code, out = self.check(page, head + "- `GET /api/health`: a monitor reads it.\n"
                                            "- `POST /api/plan/`: no page plans.\n")
        self.assertEqual(code, 0, out)
        cases = [
            ("a page has come to call it", "- `POST /api/rooms/{name}/mute`: no page mutes.\n",
             "docs/routes.md:3: POST /api/rooms/{name}/mute is listed as called by no page, but page.js:2 calls it"),
            ("the route is gone", "- `GET /api/stage/old`: kept for the app.\n",
             "docs/routes.md:3: GET /api/stage/old: no route serves it"),
            ("a page's own helper calls it", "- `DELETE /api/cues/{id}`: no page deletes cues.\n",
             "docs/routes.md:3: DELETE /api/cues/{id} is listed as called by no page, but page.js:3 calls it"),
            ("another method", "- `POST /api/stage/view`: no page posts.\n",
             "docs/routes.md:3: POST /api/stage/view: no route serves it"),
        ]
        for what, line, want in cases:
            with self.subTest(what):
                code, out = self.check(page, head + line)
                self.assertEqual(code, 1, out)
                self.assertIn(want, out)


if __name__ == "__main__":
    unittest.main()
