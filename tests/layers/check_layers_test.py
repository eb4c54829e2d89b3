#!/usr/bin/env python3
"""Cases of scripts/check-layers on a temporary copy of src/ and tests/: the unchanged copy
passes, and each deliberate fault makes the check fail naming the file and the include or
dependency."""
import os
import shutil
import subprocess
import sys
import tempfile

root = sys.argv[1]
check = os.path.join(root, "scripts", "check-layers")


def append(path, text):
    with open(path, "a", encoding="utf-8") as f:
        f.write(text)


def replace(path, old, new):
    with open(path, encoding="utf-8") as f:
        s = f.read()
    assert old in s, f"{old!r} not in {path}"
    with open(path, "w", encoding="utf-8") as f:
        f.write(s.replace(old, new, 1))


def add_library_folder(copy):
    os.makedirs(os.path.join(copy, "src", "extra"))
    with open(os.path.join(copy, "src", "extra", "CMakeLists.txt"), "w") as f:
        f.write("velmora_subsystem(extra DEPS velmora_platform)\n")


# (what, fault, texts the output must hold)
CASES = [
    ("a library includes the application",
     lambda c: append(os.path.join(c, "src/formats/TiffToPdf.cpp"), '#include "app/Velmora4App.h"\n'),
     ["src/formats/TiffToPdf.cpp:", '#include "app/Velmora4App.h"', "app is above formats"]),
    ("a header includes a library above it",
     lambda c: append(os.path.join(c, "src/base/CToken.h"), '#include "scanparam/ScanParam.h"\n'),
     ["src/base/CToken.h:", '#include "scanparam/ScanParam.h"', "scanparam is above base"]),
    ("a library includes a lower library it does not declare",
     lambda c: append(os.path.join(c, "src/scanviews/ScanPrefView.h"), '#include "csvcore/CColTitleDlg.h"\n'),
     ["src/scanviews/ScanPrefView.h:", '#include "csvcore/CColTitleDlg.h"',
      "csvcore is not among the declared dependencies of scanviews"]),
    ("a library declares a dependency above it",
     lambda c: replace(os.path.join(c, "src/controls/CMakeLists.txt"), "DEPS velmora_platform",
                       "DEPS velmora_platform velmora_scanparam"),
     ["src/controls/CMakeLists.txt", "velmora_scanparam", "not below controls"]),
    ("a test includes a library above its own",
     lambda c: append(os.path.join(c, "tests/base/CsvTest.cpp"), '#include "scanparam/ScanParam.h"\n'),
     ["tests/base/CsvTest.cpp:", '#include "scanparam/ScanParam.h"', "scanparam is above base"]),
    ("a library folder missing from the layer file",
     add_library_folder,
     ["src/extra", "missing from src/LAYERS"]),
]


def run(copy):
    r = subprocess.run([sys.executable, check, copy], capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def fresh_copy(base):
    copy = tempfile.mkdtemp(dir=base)
    for part in ("src", "tests"):
        shutil.copytree(os.path.join(root, part), os.path.join(copy, part),
                        ignore=shutil.ignore_patterns("corpus", "*.tif", "*.pdf", "*.jpg"))
    return copy


failures = []
with tempfile.TemporaryDirectory() as base:
    code, out = run(fresh_copy(base))
    if code != 0:
        failures.append(f"unchanged copy: exit {code}\n{out}")
    for what, fault, expected in CASES:
        copy = fresh_copy(base)
        fault(copy)
        code, out = run(copy)
        if code == 0:
            failures.append(f"{what}: the check passed\n{out}")
            continue
        lines = [l for l in out.splitlines() if all(e in l for e in expected)]
        if not lines:
            failures.append(f"{what}: no line names {expected}\n{out}")

for f in failures:
    print("FAIL:", f)
print(f"{len(CASES) + 1 - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
