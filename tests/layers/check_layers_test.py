#!/usr/bin/env python3
"""Runs scripts/check_layers.py on tiny trees written to a temporary folder:
a clean two-layer tree passes; an upward include, an include of the program,
a cycle, a folder and its sub-folder including each other, a dependency
on an unknown layer, and a file that defines something in another layer's
namespace (or, in the program's frontend/, outside gifconv) each fail with a
message naming the file and line or the layers."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                       "check_layers.py")

# base <- top, with a sub-folder base/sub that joins the base layer.
CLEAN = {
    "base/CMakeLists.txt": "gifengine_layer(base a.cpp)\nadd_subdirectory(sub)\n",
    "base/a.h": ("#pragma once\n#include <vector>\n"
                 "namespace gifengine::base {\nnamespace {\n}\nnamespace detail { int f(); }\n}\n"),
    "base/a.cpp": '#include "base/a.h"\n#include "base/sub/s.h"\n',
    "base/sub/CMakeLists.txt": "target_sources(gifengine_base PRIVATE s.cpp)\n",
    "base/sub/s.h": '#pragma once\n#include <cstdint>\n',
    "top/CMakeLists.txt": ("gifengine_layer(top t.cpp)\n"
                           "target_link_libraries(gifengine_top\n"
                           "  PUBLIC gifengine::base)  # the layer below\n"),
    "top/t.cpp": '#include "top/t.h"\n#include "base/sub/s.h"\n#include "jpeglib.h"\n',
    "top/t.h": ("#pragma once\n// namespace gifengine::base { int g(); }\n"
                "namespace gifengine::base {\nclass TBase;\nstruct TOther;\n}  // namespace\n"
                "namespace gifengine {\nnamespace top {\nvoid Use(const base::TBase&);\n}\n}\n"),
    "frontend/f.cpp": 'namespace gifconv {\nconst char* kText = "namespace gifengine::top {";\n}\n',
    "app/CMakeLists.txt": "add_executable(app main.cpp)\n",
    "app/main.cpp": '#include "top/t.h"\n',
}


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def run_checker(files):
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, files)
        result = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True,
                                check=False)
        return result.returncode, result.stdout


class CheckLayersTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        code, out = run_checker(CLEAN)
        self.assertEqual(code, 0, out)
        self.assertIn("2 layers", out)

    def test_failures(self):
        cases = [
            ("upward include", {"base/sub/s.cpp": '#include "top/t.h"\n'},
             "base/sub/s.cpp:1: includes \"top/t.h\" but layer 'base' does not depend on "
             "layer 'top'"),
            ("include of the program", {"top/t.h": '#pragma once\n\n#include "app/main.h"\n'},
             'top/t.h:3: includes "app/main.h", which is outside the engine'),
            ("cycle", {"base/CMakeLists.txt": ("gifengine_layer(base a.cpp)\n"
                                               "target_link_libraries(gifengine_base "
                                               "PRIVATE gifengine::top)\n")},
             "layers form a cycle: base -> top -> base"),
            ("folder and sub-folder", {"base/sub/s.cpp": '#include "base/a.h"\n'},
             "folders form a cycle: base -> base/sub -> base"),
            ("unknown layer", {"top/CMakeLists.txt": ("gifengine_layer(top t.cpp)\n"
                                                      "target_link_libraries(gifengine_top "
                                                      "PUBLIC gifengine::bsae)\n")},
             "layer 'top' depends on unknown layer 'bsae'"),
            ("definition in another layer's namespace",
             {"top/t.cpp": "namespace gifengine::top {\n}\n\nnamespace gifengine::base {\nint g();\n}\n"},
             "top/t.cpp:4: opens namespace 'gifengine::base', not its own 'gifengine::top'"),
            ("nested in another layer's namespace",
             {"base/sub/s.h": "namespace gifengine {\nnamespace top {\nclass T {};\n}\n}\n"},
             "base/sub/s.h:2: opens namespace 'gifengine::top', not its own 'gifengine::base'"),
            ("program outside its namespace",
             {"frontend/f.cpp": "namespace gifengine::top {\nvoid Run() {}\n}\n"},
             "frontend/f.cpp:1: opens namespace 'gifengine::top', not its own 'gifconv'"),
        ]
        for name, change, message in cases:
            with self.subTest(name):
                code, out = run_checker({**CLEAN, **change})
                self.assertEqual(code, 1, out)
                self.assertIn(message, out)

    def test_commented_out_dependency_does_not_count(self):
        code, out = run_checker({
            **CLEAN, "top/CMakeLists.txt": ("gifengine_layer(top t.cpp)\n"
                                            "# target_link_libraries(gifengine_top "
                                            "PUBLIC gifengine::base)\n")})
        self.assertEqual(code, 1, out)
        self.assertIn("layer 'top' does not depend on layer 'base'", out)


if __name__ == "__main__":
    unittest.main()
