#!/usr/bin/env python3
"""The layering check fails the build for each broken rule and passes a tree
that keeps them. Each case writes a small source tree and runs the check on it."""
import os
import subprocess
import sys
import tempfile
import unittest

CMAKE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake")
CHECK = os.path.join(CMAKE_DIR, "check_layering.cmake")


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        # The project's own table of which folder may include which.
        os.makedirs(os.path.join(root, "cmake"))
        with open(os.path.join(CMAKE_DIR, "include_lanes.txt")) as src, \
                open(os.path.join(root, "cmake", "include_lanes.txt"), "w") as dst:
            dst.write(src.read())
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        r = subprocess.run(["cmake", "-DROOT=" + root, "-DSTAMP=" + os.path.join(root, "stamp"), "-P", CHECK],
                           capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr


GOOD = {
    "src/base/text.cpp": '#include "base/text.h"\n#include <string>\n',
    "src/base/thread_info_win.cpp": "#include <windows.h>\n",
    "src/ipc/channel_kit_win.cpp": '#include <windows.h>\n#include <sddl.h>\n#include "ipc/ipc.h"\n',
    "src/ipc/channel_kit_win_test.cpp": "#include <windows.h>\n",
    "src/platform/registry_win.cpp": '#include <windows.h>\n#include "base/text.h"\n#include "platform/registry_win.h"\n',
    "src/platform/process_win_test.cpp": '#include "platform/process_win.h"\n#include "support/test_support.h"\n',
    "tools/peer_win.cpp": "#include <windows.h>\n",
    # The one-handle helpers, tests and tools may delete by path; product
    # code that only names the helpers, or erases from a vector, passes.
    "src/base/remove_tree_win.cpp": "#include <windows.h>\nvoid f() { DeleteFileW(p); }\n",
    "src/base/tree_test.cpp": "void f() { std::filesystem::remove_all(dir); }\n",
    "tools/standin_win.cpp": "#include <windows.h>\nvoid f() { CopyFileW(a, b, FALSE); }\n",
    "src/app/clean_win.cpp": "#include <windows.h>\nvoid f() { platform::DeleteFileWhereNamed(p); "
                             "v.erase(std::remove_if(v.begin(), v.end(), g), v.end()); }\n",
    # Down the lanes, and anything from a test or the composition root.
    "src/install/task.cpp": '#include "install/task.h"\n#include "services/oem_table.h"\n#include "base/log.h"\n',
    "src/ui/window_win.cpp": '#include <windows.h>\n#include "ui/kit/window_win.h"\n#include "install/frontend.h"\n',
    "src/install/task_test.cpp": '#include "ui/install_ui_win.h"\n#include "support/test_support.h"\n',
    "src/app/main_win.cpp": '#include <windows.h>\n#include "ui/install_window_win.h"\n#include "resource_ids.h"\n',
}


class LayeringCheck(unittest.TestCase):
    def test_a_tree_that_keeps_the_rules_passes(self):
        code, out = run_check(GOOD)
        self.assertEqual(code, 0, out)

    def test_each_broken_rule_fails(self):
        cases = [
            ("Win32 header in a portable file", "src/install/task.cpp", "#include <windows.h>\n", "only files named"),
            ("indented include with quotes", "src/net/http.h", '  #  include "winhttp.h"\n', "only files named"),
            ("Win32 header in a tool", "tools/stamp.cpp", "#include <shellapi.h>\n", "only files named"),
            ("Win32 header in a test", "tests/e2e/helper.cpp", "#include <objbase.h>\n", "only files named"),
            ("platform uses a subsystem", "src/platform/drives_win.cpp", '#include "ipc/ipc.h"\n',
             "depends on base/ and platform/ only"),
            ("platform code uses test support", "src/platform/files_win.cpp", '#include "support/test_support.h"\n',
             "depends on base/ and platform/ only"),
            ("a path-based delete in portable code", "src/install/step.cpp",
             "void f() {\n  std::filesystem::remove(path, ec);\n}\n", "base::RemoveTree"),
            ("a path-based rename", "src/telemetry/log.cpp", "void f() { fs::rename(a, b, ec); }\n",
             "base::MoveFileReplacing"),
            ("a Win32 delete in product code", "src/app/clean_win.cpp",
             "#include <windows.h>\nvoid f() { DeleteFileW(path.c_str()); }\n", "platform::DeleteFileWhereNamed"),
            ("a Win32 move, indented after a brace", "src/ui/move_win.cpp",
             "#include <windows.h>\nvoid f() {MoveFileExW(a, b, 0);}\n", "one-handle helpers"),
            ("a hard link made", "src/system/links_win.cpp",
             "#include <windows.h>\nvoid f() { CreateHardLinkW(a, b, nullptr); }\n", "one-handle helpers"),
            ("the engine includes a front-end", "src/install/stage.cpp", '#include "ui/install_ui_win.h"\n',
             'includes "ui/install_ui_win.h" (src/install/ may include'),
            ("a sideways include", "src/net/sign.cpp", '#include "telemetry/vexlor_client.h"\n',
             "see cmake/include_lanes.txt"),
            ("the window kit includes the windows", "src/ui/kit/view.cpp", '#include "ui/store_launch.h"\n',
             "src/ui/kit/ may include"),
            ("product code includes test support", "src/system/store.cpp", '#include "support/make_zip.h"\n',
             "src/system/ may include"),
            ("a folder the table does not name", "src/extra/thing.cpp", '#include "base/log.h"\n',
             "src/extra/ has no line in cmake/include_lanes.txt"),
        ]
        for name, path, text, says in cases:
            with self.subTest(name):
                files = dict(GOOD)
                files[path] = text
                code, out = run_check(files)
                self.assertNotEqual(code, 0, out)
                self.assertIn(path, out)
                self.assertIn(says, out)


if __name__ == "__main__":
    sys.exit(unittest.main())
