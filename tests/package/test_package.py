# SPDX-License-Identifier: Apache-2.0
"""The course package: layout, control data and maintainer scripts, the
desktop entry, the icons, and what lintian says about it."""

import os
import shutil
import struct
import subprocess
import unittest
import xml.etree.ElementTree as ET

from package_support import (Options, SOURCE_DIR, build_package, control_field, make_temp_dir,
                             parse_depends)

# Packages the program loads at run time without linking them (plugins and
# QML modules); the package must name them itself.
RUNTIME_PACKAGES = [
    "qml-module-qtquick2", "qml-module-qtquick-window2", "qml-module-qtquick-controls",
    "qml-module-qtquick-dialogs", "qml-module-qtquick-localstorage", "qml-module-qtwebengine",
    "qml-module-qtwebchannel", "qml-module-qtmultimedia", "libqt5sql5-sqlite",
    "gstreamer1.0-libav", "gstreamer1.0-plugins-bad", "gstreamer1.0-pulseaudio", "gstreamer1.0-x",
]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(26)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError("%s is not a PNG file" % path)
    width, height, depth, colour = struct.unpack(">IIBB", head[16:26])
    return width, height, depth, colour


class PackageTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.options = Options()
        cls.work = make_temp_dir("daveri-package-")
        cls.deb = build_package(os.path.join(cls.work, "out"))
        cls.root = os.path.join(cls.work, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)
        print("package %s: %d bytes; installed tree %d bytes (Installed-Size %s KiB)" % (
            os.path.basename(cls.deb), os.path.getsize(cls.deb), tree_size(cls.root),
            control_field(cls.deb, "Installed-Size")))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_file_name_and_control_fields(self):
        o = self.options
        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
        if not os.environ.get("DAVERI_PACKAGE_DEB"):
            self.assertEqual(os.path.basename(self.deb), "%s_%s_%s.deb" % (o.package, o.version, arch))
        self.assertEqual(control_field(self.deb, "Package"), o.package)
        self.assertEqual(control_field(self.deb, "Version"), o.version)
        self.assertEqual(control_field(self.deb, "Architecture"), arch)
        self.assertEqual(control_field(self.deb, "Maintainer"), o.maintainer)
        description = control_field(self.deb, "Description").split("\n")
        self.assertTrue(description[0] and len(description) > 1, description)
        self.assertTrue(all(len(line) <= 80 for line in description), description)

    def test_dependencies(self):
        groups = parse_depends(control_field(self.deb, "Depends"))
        names = {n for g in groups for n in g}
        # From the shared libraries the program links...
        for linked in ("libqt5webenginecore5", "libqt5webengine5", "libqt5qml5", "libquazip1-qt5-1", "libc6"):
            self.assertIn(linked, names)
        # ...and the plugins and modules it loads.
        for loaded in RUNTIME_PACKAGES:
            self.assertIn(loaded, names)
        # None of the build's own development packages.
        self.assertFalse([n for n in names if n.endswith("-dev")], names)

    def test_layout(self):
        o = self.options
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], check=True, capture_output=True,
                                 text=True).stdout.splitlines()
        entries = {}
        for line in listing:
            fields = line.split(None, 5)
            mode, owner, name = fields[0], fields[1], fields[5]
            self.assertEqual(owner, "root/root", line)
            link = None
            if " -> " in name:
                name, link = name.split(" -> ")
            entries[name[1:]] = (mode, link)
        files = {n: v for n, v in entries.items() if not v[0].startswith("d")}
        program_dir = "/usr/lib/%s/" % o.package
        expected = {
            "/usr/bin/" + o.launcher, program_dir + "daveri", program_dir + "daveri-shell.so",
            program_dir + "data.bin", program_dir + "vazovazo.config",
            "/usr/share/applications/%s.desktop" % o.package,
            "/usr/share/icons/hicolor/scalable/apps/%s.svg" % o.package,
            "/usr/share/doc/%s/copyright" % o.package, "/usr/share/doc/%s/changelog.gz" % o.package,
            "/usr/share/man/man1/%s.1.gz" % o.launcher,
            # The course maker's kit.
            program_dir + "daveri-pack", "/usr/bin/%s-pack" % o.package,
            "/usr/share/%s/kit/daveri.js" % o.package, "/usr/share/%s/kit/daveri.d.ts" % o.package,
        } | {"/usr/share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, o.package) for s in (48, 128, 256)}
        self.assertEqual(set(files), expected)
        self.assertEqual(files["/usr/bin/" + o.launcher], ("lrwxrwxrwx", "../lib/%s/daveri" % o.package))
        self.assertEqual(files["/usr/bin/%s-pack" % o.package], ("lrwxrwxrwx", "../lib/%s/daveri-pack" % o.package))
        self.assertEqual(files[program_dir + "daveri"][0], "-rwxr-xr-x")
        self.assertEqual(files[program_dir + "daveri-pack"][0], "-rwxr-xr-x")
        for name in expected - {"/usr/bin/" + o.launcher, program_dir + "daveri", program_dir + "daveri-pack",
                                "/usr/bin/%s-pack" % o.package}:
            self.assertEqual(files[name][0], "-rw-r--r--", name)
        # The launcher leads to the program folder, where data.bin lies.
        launcher = os.path.join(self.root, "usr/bin", o.launcher)
        self.assertEqual(os.path.realpath(launcher), os.path.join(self.root, program_dir[1:], "daveri"))
        # The program and its shell module are stripped; the archive is the
        # build's course.
        for binary in (os.path.realpath(launcher), os.path.join(self.root, program_dir[1:], "daveri-shell.so")):
            kind = subprocess.run(["file", "-b", binary], capture_output=True, text=True).stdout
            self.assertIn("stripped", kind, binary)
            self.assertNotIn("not stripped", kind, binary)
        with open(os.path.join(self.root, program_dir[1:], "vazovazo.config"), encoding="utf-8") as f:
            config = f.read()
        self.assertIn("ProductName=", config)
        # The shell's licence and that of the bundled SCORM run-time library travel with it.
        with open(os.path.join(self.root, "usr/share/doc", o.package, "copyright"), encoding="utf-8") as f:
            copyright_text = f.read()
        self.assertIn("Apache License, Version 2.0", copyright_text)
        self.assertIn("scorm-again", copyright_text)
        self.assertIn("Permission is hereby granted, free of charge", copyright_text)

    def test_kit_packer_finds_its_types(self):
        # From the link on PATH, as a course maker runs it: --init copies the
        # package's own daveri.d.ts into the new course.
        o = self.options
        course = os.path.join(self.work, "starter")
        result = subprocess.run([os.path.join(self.root, "usr/bin", o.package + "-pack"), "--init", course],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(course, "daveri.d.ts"), "rb") as a, \
                open(os.path.join(self.root, "usr/share", o.package, "kit", "daveri.d.ts"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        lint = subprocess.run([os.path.join(self.root, "usr/bin", o.package + "-pack"), "--lint", course],
                              capture_output=True, text=True)
        self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)

    def test_maintainer_scripts(self):
        control = os.path.join(self.work, "control")
        subprocess.run(["dpkg-deb", "-e", self.deb, control], check=True)
        info = subprocess.run(["dpkg-deb", "-I", self.deb], check=True, capture_output=True, text=True).stdout
        for script in ("postinst", "postrm"):
            self.assertRegex(info, r"\b%s\b" % script)
            path = os.path.join(control, script)
            self.assertEqual(oct(os.stat(path).st_mode & 0o777), "0o755")
            subprocess.run(["sh", "-n", path], check=True)
            with open(path) as f:
                self.assertIn("update-desktop-database", f.read())
        # Both scripts run without harm where the desktop tools are missing.
        env = dict(os.environ, PATH="/nonexistent")
        for script, argument in (("postinst", "configure"), ("postrm", "remove"), ("postrm", "purge")):
            result = subprocess.run(["/bin/sh", os.path.join(control, script), argument], env=env)
            self.assertEqual(result.returncode, 0, script)

    def test_desktop_entry(self):
        o = self.options
        path = os.path.join(self.root, "usr/share/applications/%s.desktop" % o.package)
        validation = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
        self.assertEqual((validation.returncode, validation.stdout + validation.stderr), (0, ""))
        entry = read_entry(path)
        self.assertEqual(entry["Exec"], "%s %%u" % o.launcher)
        self.assertEqual(entry["Name"], o.product)
        self.assertEqual(entry["Icon"], o.package)
        self.assertEqual(entry.get("MimeType", ""), "".join("x-scheme-handler/%s;" % s for s in o.schemes))

    def test_desktop_entry_for_other_options(self):
        # The same writer with several schemes and a name that needs escaping.
        path = os.path.join(self.work, "algebra-1.desktop")
        subprocess.run(["cmake", "-DOUTPUT=" + path, "-DNAME=Algebra 1: sets\\maps", "-DLAUNCHER=algebra-1",
                        "-DICON=algebra-1", "-DCOMMENT=Numbers, sets", "-DSCHEMES=algebra1  geo.x",
                        "-P", os.path.join(SOURCE_DIR, "packaging", "DesktopEntry.cmake")], check=True)
        validation = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
        self.assertEqual((validation.returncode, validation.stdout + validation.stderr), (0, ""))
        entry = read_entry(path)
        self.assertEqual(entry["MimeType"], "x-scheme-handler/algebra1;x-scheme-handler/geo.x;")
        self.assertEqual(entry["Name"], "Algebra 1: sets\\\\maps")
        self.assertEqual(entry["Exec"], "algebra-1 %u")

    def test_icons(self):
        base = os.path.join(self.root, "usr/share/icons/hicolor")
        for size in (48, 128, 256):
            width, height, depth, colour = png_size(os.path.join(base, "%dx%d/apps/%s.png" % (
                size, size, self.options.package)))
            self.assertEqual((width, height), (size, size))
            self.assertEqual((depth, colour), (8, 6), "8-bit RGBA")
        svg = ET.parse(os.path.join(base, "scalable/apps/%s.svg" % self.options.package)).getroot()
        self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")
        self.assertEqual(svg.get("viewBox"), "0 0 256 256")

    @unittest.skipUnless(shutil.which("lintian"), "lintian is not installed")
    def test_lintian(self):
        result = subprocess.run(["lintian", "--pedantic", "--display-experimental", self.deb],
                                capture_output=True, text=True)
        tags = [l for l in result.stdout.splitlines() if l[:2] in ("E:", "W:", "I:", "P:", "X:", "O:")]
        print("lintian:\n" + ("\n".join(tags) or "(nothing)"))
        errors = [l for l in tags if l.startswith("E:")]
        self.assertFalse(errors, "\n".join(errors) + "\n" + result.stderr)
        self.assertEqual(result.returncode, 0, result.stderr)


def read_entry(path):
    entry = {}
    group = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line:
                key, value = line.split("=", 1)
                entry[key] = value
    return entry


def tree_size(root):
    total = 0
    for folder, _dirs, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                total += os.path.getsize(path)
    return total


if __name__ == "__main__":
    unittest.main()
