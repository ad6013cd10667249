#!/usr/bin/python3
"""cpack -G DEB from the build: the package's name, version, maintainer, description,
dependencies and files, as dpkg-deb reads them.

Argument: the build folder.
"""

import glob
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e", "lib"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from build_cache import cache_value
from tovik_e2e import case, check, check_equal, finish

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_KEY = os.path.join(HERE, "..", "fixtures", "update", "test-only-publisher-key.pub")
build = os.path.abspath(sys.argv[1])


def test_public_key():
    """The published test key, as the build setting spells a key."""
    with open(TEST_KEY, encoding="ascii") as f:
        return f.read().strip()


def names(relation_field):
    """Package names of a Depends-like field, alternatives included, without versions."""
    return {re.sub(r"[\s(:].*", "", alt.strip()) for part in relation_field.split(",")
            for alt in part.split("|") if alt.strip()}


def dpkg_deb(*args):
    return subprocess.run(["dpkg-deb", *args], capture_output=True, text=True,
                          check=True).stdout


app_id = cache_value(build, "TOVIK_APP_IDENTIFIER")
with_test_key = cache_value(build, "TOVIK_UPDATE_PUBLIC_KEY") == test_public_key()

with tempfile.TemporaryDirectory(prefix="tovik-deb-") as out:
    run = subprocess.run(["cpack", "-G", "DEB", "-B", out,
                          "--config", os.path.join(build, "CPackConfig.cmake")],
                         cwd=out, capture_output=True, text=True, timeout=100)
    if not check_equal(run.returncode, 0, f"cpack exit code; {run.stdout}{run.stderr}"):
        finish()
    debs = glob.glob(os.path.join(out, "*.deb"))
    if not check_equal(len(debs), 1, f"packages made: {debs}"):
        finish()
    deb = debs[0]
    fields = {name: dpkg_deb("--field", deb, name).strip()
              for name in ("Package", "Version", "Architecture", "Maintainer", "Description",
                           "Depends", "Recommends")}

    case("name, version, maintainer and description come from the build settings")
    check_equal(fields["Package"], cache_value(build, "TOVIK_PACKAGE_NAME"), "Package")
    check_equal(fields["Maintainer"], cache_value(build, "TOVIK_PACKAGE_MAINTAINER"), "Maintainer")
    check_equal(fields["Description"].split("\n")[0], cache_value(build, "TOVIK_PACKAGE_SUMMARY"),
                "Description's first line")
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                          text=True).stdout.strip()
    check_equal(fields["Architecture"], arch, "Architecture")

    case("a package that trusts the published test key says so in its version and file name"
         if with_test_key else "a package with the build's own key is the plain release")
    want_version = "1.0.0~test-key" if with_test_key else "1.0.0"
    check_equal(fields["Version"], want_version, "Version")
    check_equal(os.path.basename(deb), f"{fields['Package']}_{want_version}_{arch}.deb",
                "file name")

    case("dependencies: the libraries the binary links and the programs it starts")
    depends = names(fields["Depends"])
    for wanted in ("libwebkit2gtk-4.1-0", "libsecret-1-0", "libgtk-3-0", "libcurl4", "libc6",
                   "xdg-utils"):
        check(wanted in depends, f"Depends lacks {wanted}: {fields['Depends']}")
    check_equal(names(fields["Recommends"]), {"speech-dispatcher"}, "Recommends")

    case("the files are the install layout under /usr, with a stripped binary")
    listed = {line.split(None, 5)[5].split(" -> ")[0] for line in
              dpkg_deb("--contents", deb).splitlines() if not line.startswith("d")}
    expected = {"./usr/bin/tovik-velmar", f"./usr/share/applications/{app_id}.desktop"}
    expected |= {f"./usr/share/icons/hicolor/{n}x{n}/apps/{app_id}.png"
                 for n in (32, 128, 256, 512)}
    check_equal(listed, expected, "files in the package")
    tree = os.path.join(out, "tree")
    dpkg_deb("--extract", deb, tree)
    binary = os.path.join(tree, "usr", "bin", "tovik-velmar")
    if os.path.exists(binary):
        kind = subprocess.run(["file", "-b", binary], capture_output=True, text=True).stdout
        check(", stripped" in kind, f"the packaged binary is not stripped: {kind}")

finish()
