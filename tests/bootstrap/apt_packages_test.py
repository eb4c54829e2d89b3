#!/usr/bin/env python3
"""Cases of scripts/apt-packages, the package rules of scripts/bootstrap and scripts/fuzz-explore.

dpkg-query is replaced by a script that answers from a table, so that every package state can be
shown without installing anything; the lock case holds a real POSIX lock on a temporary file."""
import fcntl
import os
import stat
import subprocess
import sys
import tempfile

root = sys.argv[1]
lib = os.path.join(root, "scripts", "apt-packages")

# (package, what dpkg-query -W -f='${Status}' prints for it (None: not known to dpkg), present)
STATES = [
    ("plain", "install ok installed", True),
    ("held", "hold ok installed", True),
    ("pending", "install ok triggers-pending", True),
    ("awaited", "install ok triggers-awaited", True),
    ("marked-for-removal", "deinstall ok installed", True),
    ("half-configured", "install ok half-configured", False),
    ("unpacked", "install ok unpacked", False),
    ("half-installed", "install ok half-installed", False),
    ("config-files", "deinstall ok config-files", False),
    ("not-installed", "unknown ok not-installed", False),
    ("broken", "install reinstreq half-installed", False),
    ("unknown-to-dpkg", None, False),
]

failures = []


def bash(script, env=None):
    result = subprocess.run(["bash", "-c", f'set -euo pipefail; . "{lib}"; {script}'],
                            capture_output=True, text=True, env=env)
    return result.returncode, result.stdout, result.stderr


with tempfile.TemporaryDirectory() as base:
    # A dpkg-query that answers -W -f='${Status}' NAME from the table, and fails for an unknown
    # package as the real one does.
    fake = os.path.join(base, "dpkg-query")
    with open(fake, "w") as f:
        f.write("#!/bin/sh\nfor a; do name=\"$a\"; done\ncase \"$name\" in\n")
        for name, status, _ in STATES:
            if status is not None:
                f.write(f"  {name}) printf '%s' '{status}' ;;\n")
        f.write("  *) echo \"dpkg-query: no packages found matching $name\" >&2; exit 1 ;;\nesac\n")
    os.chmod(fake, os.stat(fake).st_mode | stat.S_IXUSR)
    env = dict(os.environ, PATH=base + os.pathsep + os.environ["PATH"])

    names = " ".join(name for name, _, _ in STATES)
    code, out, err = bash(f"missing_packages {names}", env)
    expected_missing = [name for name, _, present in STATES if not present]
    if code != 0 or out.split() != expected_missing:
        failures.append(f"missing_packages: exit {code}, got {out.split()}, "
                        f"expected {expected_missing}\n{err}")
    for name, _, present in STATES:
        code, _, _ = bash(f"package_present {name}", env)
        if (code == 0) != present:
            failures.append(f"package_present {name}: exit {code}, present expected: {present}")

    # A lock held by this process is named with its program and pid; a free one names nothing.
    lockfile = os.path.join(base, "lock-frontend")
    open(lockfile, "w").close()
    code, out, err = bash(f'lock_holder "{lockfile}"')
    if code != 0 or out != "":
        failures.append(f"free lock: exit {code}, named '{out}'\n{err}")
    fd = os.open(lockfile, os.O_RDWR)
    fcntl.lockf(fd, fcntl.LOCK_EX)
    code, out, err = bash(f'lock_holder "{lockfile}"')
    with open(f"/proc/{os.getpid()}/comm") as f:
        me = f.read().strip()
    if code != 0 or out != f"{me} (pid {os.getpid()})":
        failures.append(f"held lock: exit {code}, named '{out}', expected '{me} (pid {os.getpid()})'"
                        f"\n{err}")
    os.close(fd)

for f in failures:
    print("FAIL:", f)
print(f"{len(STATES) + 3 - len(failures)} checks passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
