#!/usr/bin/env python3
"""Cases of scripts/check-links on a small temporary tree: each page holds one link; a link to a
file that exists passes, and each broken one makes the check fail naming the page, the line and
the target."""
import os
import subprocess
import sys
import tempfile

root = sys.argv[1]
check = os.path.join(root, "scripts", "check-links")

# Files of the tree every case starts from.
TREE = ["docs/guide.md", "docs/images/shot.png", "docs/my file.md", "src/code.cpp", "README.md"]

# (what, page, text, None when the check passes or the target it must name)
CASES = [
    ("a link to a page beside it", "docs/a.md", "See [the guide](guide.md).", None),
    ("an image below the page's folder", "docs/a.md", "![shot](images/shot.png)", None),
    ("a link up and into the code", "docs/a.md", "[code](../src/code.cpp)", None),
    ("a link from the repository root", "docs/a.md", "[code](/src/code.cpp)", None),
    ("a folder", "README.md", "[docs](docs/)", None),
    ("an anchor of another page", "README.md", "[part](docs/guide.md#part)", None),
    ("a link with a title", "docs/a.md", '[guide](guide.md "The guide")', None),
    ("a bracketed target with a space", "docs/a.md", "[mine](<my file.md>)", None),
    ("a percent-encoded space", "docs/a.md", "[mine](my%20file.md)", None),
    ("web, mail and the page's own anchors", "docs/a.md",
     "[w](https://example.org/x.md) [m](mailto:a@b.c) [here](#top)", None),
    ("a broken link in a fenced code block", "docs/a.md", "```\n[x](missing.md)\n```", None),
    ("a broken link in a code span", "docs/a.md", "Write `[x](missing.md)` for a link.", None),
    ("a broken link in the README", "README.md", "Intro.\n\nSee [the guide](docs/gone.md).", "docs/gone.md"),
    ("a broken image", "docs/a.md", "![shot](images/gone.png)", "images/gone.png"),
    ("an image named from the wrong folder", "docs/sub/a.md", "![shot](images/shot.png)",
     "images/shot.png"),
    ("a missing page with an anchor", "docs/a.md", "[part](gone.md#part)", "gone.md#part"),
    ("a link after a code span on its line", "docs/a.md", "Run `x` then read [it](gone.md).", "gone.md"),
    ("a broken reference definition", "docs/a.md", "[guide][g]\n\n[g]: gone.md", "gone.md"),
    ("a broken HTML image", "docs/a.md", '<img src="images/gone.png" width="600">', "images/gone.png"),
    ("a broken link after a closed code block", "docs/a.md", "```\ncode\n```\n[x](gone.md)", "gone.md"),
]


def make_tree(base):
    for rel in TREE:
        path = os.path.join(base, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write("# Page\n")


def main():
    failures = []
    for what, page, text, target in CASES:
        with tempfile.TemporaryDirectory() as base:
            make_tree(base)
            path = os.path.join(base, page)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write("# Page\n\n" + text + "\n")
            r = subprocess.run([sys.executable, check, base], capture_output=True, text=True)
            out = r.stdout + r.stderr
            if target is None:
                if r.returncode != 0:
                    failures.append(f"{what}: the check failed:\n{out}")
                continue
            line = 3 + text.split("\n").index(next(l for l in text.split("\n") if target in l))
            expected = f"{page}:{line}: {target} does not exist"
            if r.returncode == 0:
                failures.append(f"{what}: the check passed")
            elif expected not in out:
                failures.append(f"{what}: the output does not name {expected!r}:\n{out}")
    for f in failures:
        print(f)
    print(f"{len(CASES) - len(failures)} of {len(CASES)} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
