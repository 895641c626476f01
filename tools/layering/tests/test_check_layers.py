"""The layering check on small trees: what it accepts and what it refuses."""

import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import check_layers  # noqa: E402


def tree(files):
    root = tempfile.mkdtemp(prefix="layers-")
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return root


BASE = {
    "Client/core/CMakeLists.txt": "kestro_add_library(kestro_core LIBS kestro_platform Qt5::Core)\n",
    "Client/core/a.cpp": '#include "core/a.h"\n#include "platform/p.h"\n',
    "Client/core/a.h": "#pragma once\n",
    "Client/platform/CMakeLists.txt": "kestro_add_library(kestro_platform LIBS Qt5::Core)\n",
    "Client/platform/p.h": "#pragma once\n",
    "Client/filesystem/CMakeLists.txt": "kestro_add_library(kestro_filesystem LIBS kestro_core)\n",
    "Client/filesystem/f.cpp": '#include "core/a.h"\n',
    "Client/database/CMakeLists.txt": "kestro_add_library(kestro_database LIBS kestro_core)\n",
    "Client/database/d.cpp": '#include "core/a.h"\n',
}


def problems_of(files):
    return check_layers.check(tree(files))[-1]


class LayeringCheck(unittest.TestCase):
    def test_downward_includes_pass(self):
        self.assertEqual(problems_of(BASE), [])

    def test_an_upward_include_fails(self):
        files = dict(BASE)
        files["Client/core/b.cpp"] = '#include "filesystem/f.h"\n'
        problems = problems_of(files)
        self.assertEqual(len(problems), 1)
        self.assertIn('core/b.cpp: includes "filesystem/f.h" of the higher layer filesystem', problems[0])

    def test_an_include_needs_its_library_on_the_link_line(self):
        files = dict(BASE)
        files["Client/filesystem/g.cpp"] = '#include "platform/p.h"\n'
        self.assertEqual(problems_of(files),
                         ["Client/filesystem/CMakeLists.txt: includes platform but does not link kestro_platform"])

    def test_linking_a_higher_or_unused_library_fails(self):
        files = dict(BASE)
        files["Client/core/CMakeLists.txt"] = "kestro_add_library(kestro_core LIBS kestro_platform kestro_database)\n"
        files["Client/filesystem/CMakeLists.txt"] = "kestro_add_library(kestro_filesystem LIBS kestro_core kestro_platform)\n"
        problems = problems_of(files)
        self.assertIn("Client/core/CMakeLists.txt: links kestro_database, which is not below core", problems)
        self.assertIn("Client/filesystem/CMakeLists.txt: links kestro_platform but includes nothing of platform",
                      problems)

    def test_model_types_sit_below_the_file_system(self):
        files = dict(BASE)
        files["Client/api/model/n.h"] = '#include "core/a.h"\n'
        files["Client/api/model/CMakeLists.txt"] = "kestro_add_library(kestro_api_model LIBS kestro_core)\n"
        files["Client/filesystem/f.cpp"] = '#include "core/a.h"\n#include "api/model/n.h"\n'
        files["Client/filesystem/CMakeLists.txt"] = "kestro_add_library(kestro_filesystem LIBS kestro_core kestro_api_model)\n"
        self.assertEqual(problems_of(files), [])
        files["Client/api/model/n.h"] = '#include "filesystem/f.h"\n'
        self.assertTrue(any("api/model/n.h" in p for p in problems_of(files)))

    def test_seams_are_listed_and_must_be_declared_at_or_below_their_callers(self):
        files = dict(BASE)
        files["Client/filesystem/lookup.h"] = "class tree_lookup {\npublic:\n  virtual ~tree_lookup();\n};\n"
        files["Client/filesystem/f.cpp"] = '#include "core/a.h"\nvoid f() { seam<tree_lookup>::get(); }\n'
        files["Client/database/d.cpp"] = '#include "core/a.h"\nvoid g() { seam<tree_lookup>::install(x); }\n'
        edges, decl, get, fill, problems = check_layers.check(tree(files))
        self.assertEqual(problems, [])
        out = io.StringIO()
        check_layers.report(edges, decl, get, fill, problems, out)
        self.assertIn("tree_lookup: declared in filesystem/lookup.h; called from filesystem; filled by database",
                      out.getvalue())
        files["Client/core/a.cpp"] = '#include "platform/p.h"\nvoid h() { seam<tree_lookup>::get(); }\n'
        self.assertIn("seam<tree_lookup> is called from core, below filesystem where it is declared",
                      problems_of(files))

    def test_examples_in_comments_are_not_uses(self):
        files = dict(BASE)
        files["Client/core/a.h"] = "#pragma once\n// seam<nothing_here>::get();\n/* #include \"gui/x.h\" */\n"
        self.assertEqual(problems_of(files), [])

    def test_the_real_tree_passes(self):
        root = os.path.join(os.path.dirname(__file__), "..", "..", "..")
        self.assertEqual(check_layers.check(os.path.abspath(root))[-1], [])


if __name__ == "__main__":
    unittest.main()
