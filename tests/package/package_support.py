# SPDX-License-Identifier: Apache-2.0
"""Builds the course package of a build folder and reads what it holds.

The package is made by cpack from the build folder's install rules, so it
holds the program that folder already built. DAVERI_PACKAGE_DEB names a
ready package to check instead (e.g. one from scripts/package.sh, with
DAVERI_BUILD_DIR set to the folder it came from).
"""

import glob
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from display import start_xvfb  # noqa: E402

BUILD_DIR = os.path.abspath(os.environ.get("DAVERI_BUILD_DIR") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build"))
SOURCE_DIR = os.path.abspath(os.environ.get("DAVERI_SOURCE_DIR") or os.path.join(
    os.path.dirname(__file__), "..", ".."))


def cache_value(name):
    """A value from the build folder's CMakeCache.txt ('' when unset)."""
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^%s:[A-Z]+=(.*)$" % re.escape(name), line.rstrip("\n"))
            if m:
                return m.group(1)
    return ""


class Options:
    """The course options the build folder was configured with."""

    def __init__(self):
        self.package = cache_value("DAVERI_PACKAGE_NAME")
        self.product = cache_value("DAVERI_PRODUCT_NAME")
        self.version = cache_value("DAVERI_VERSION")
        self.maintainer = cache_value("DAVERI_MAINTAINER")
        self.schemes = [s for s in cache_value("DAVERI_URL_SCHEMES").split(" ") if s]
        self.launcher = self.package
        # Names the learner's data folder, the log and the single-instance id.
        self.application = cache_value("DAVERI_APPLICATION_NAME_RESOLVED") or "Daveri"


def build_package(out_dir):
    """Makes the package into out_dir and returns its path."""
    ready = os.environ.get("DAVERI_PACKAGE_DEB")
    if ready:
        return os.path.abspath(ready)
    subprocess.run(["cpack", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", out_dir],
                   check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    debs = glob.glob(os.path.join(out_dir, "*.deb"))
    if len(debs) != 1:
        raise RuntimeError("cpack made %r" % debs)
    return debs[0]


def control_field(deb, field):
    return subprocess.run(["dpkg-deb", "-f", deb, field], check=True, capture_output=True,
                          text=True).stdout.strip()


def parse_depends(text):
    """Depends text to a list of alternatives, each a list of package names."""
    groups = []
    for group in text.split(","):
        names = [re.sub(r"\s*\(.*?\)|:\w+$", "", alt).strip() for alt in group.split("|")]
        names = [n for n in names if n]
        if names:
            groups.append(names)
    return groups


def _installed():
    """Installed packages: name -> (depends text, provides list)."""
    out = subprocess.run(["dpkg-query", "-W", "-f",
                          "${Package}\t${db:Status-Abbrev}\t${Depends}, ${Pre-Depends}\t${Provides}\n"],
                         check=True, capture_output=True, text=True).stdout
    packages = {}
    for line in out.splitlines():
        name, status, depends, provides = (line.split("\t") + ["", "", ""])[:4]
        if not status.startswith("ii"):
            continue
        packages[name] = (depends, [re.sub(r"\s*\(.*?\)", "", p).strip() for p in provides.split(",") if p.strip()])
    return packages


def dependency_closure(depends_text):
    """Every installed package that the given Depends text pulls in,
    following the dependencies of installed packages and virtual packages."""
    packages = _installed()
    providers = {}
    for name, (_deps, provides) in packages.items():
        for virtual in provides:
            providers.setdefault(virtual, set()).add(name)
    seen = set()
    todo = [n for group in parse_depends(depends_text) for n in group]
    while todo:
        name = todo.pop()
        candidates = ({name} if name in packages else set()) | providers.get(name, set())
        for pkg in candidates:
            if pkg in seen:
                continue
            seen.add(pkg)
            todo.extend(n for group in parse_depends(packages[pkg][0]) for n in group)
    return seen


def owning_packages(paths):
    """Maps each path to the installed package holding it (None when none)."""
    result = {p: None for p in paths}
    if not paths:
        return result
    out = subprocess.run(["dpkg", "-S"] + sorted(paths), capture_output=True, text=True).stdout
    for line in out.splitlines():
        if ": " not in line:
            continue
        names, path = line.split(": ", 1)
        if path in result:
            result[path] = names.split(",")[0].strip().split(":")[0]
    # dpkg knows the paths it installed; /lib/... may stand for /usr/lib/...
    missing = [p for p, pkg in result.items() if pkg is None]
    alternatives = {}
    for p in missing:
        for a, b in (("/usr/lib/", "/lib/"), ("/lib/", "/usr/lib/")):
            if p.startswith(a):
                alternatives[b + p[len(a):]] = p
    if alternatives:
        out = subprocess.run(["dpkg", "-S"] + sorted(alternatives), capture_output=True, text=True).stdout
        for line in out.splitlines():
            if ": " in line:
                names, path = line.split(": ", 1)
                if path in alternatives:
                    result[alternatives[path]] = names.split(",")[0].strip().split(":")[0]
    return result


def make_temp_dir(prefix):
    return tempfile.mkdtemp(prefix=prefix)


def start_display():
    """A private X server; returns (process, display name)."""
    return start_xvfb()


def processes_of(program, spare=()):
    """Pids of the processes running `program` (by real path) and of every
    process in their sessions (the web engine's helpers), but `spare`."""
    sessions, pids = set(), set()
    stats = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stats[int(name)] = int(f.read().rsplit(")", 1)[1].split()[3])
            if os.path.realpath("/proc/%s/exe" % name) == program:
                pids.add(int(name))
        except OSError:
            continue
    sessions = {stats[p] for p in pids if p in stats}
    found = pids | {p for p, s in stats.items() if s in sessions and s != os.getsid(0)}
    return found - set(spare)
