"""The build installed as a user would install it, under DESTDIR into a scratch folder."""

import configparser
import os
import subprocess
import tempfile

from build_cache import cache_value


class ScratchInstall:
    """cmake --install of `build` at a prefix that exists nowhere, staged in this run's folder.

    root is where the prefix's files landed; entry and binary are the installed menu entry and
    shell (they may be missing when the install failed: the caller checks).
    """

    def __init__(self, build):
        self.app_id = cache_value(build, "TOVIK_APP_IDENTIFIER")
        self.stage = tempfile.mkdtemp(prefix="install-", dir=os.environ.get("TOVIK_E2E_DIR"))
        # Were DESTDIR ignored, the files would appear at this prefix.
        self.prefix = f"/opt/tovik-install-test-{os.getpid()}"
        self.root = self.stage + self.prefix
        self.run = subprocess.run(["cmake", "--install", build, "--prefix", self.prefix],
                                  env=dict(os.environ, DESTDIR=self.stage), capture_output=True,
                                  text=True)
        self.entry = os.path.join(self.root, "share/applications", f"{self.app_id}.desktop")
        self.binary = os.path.join(self.root, "bin", "tovik-velmar")

    def launch_env(self, **extra):
        """The environment of a menu start: the prefix's bin/ first on PATH."""
        return dict(os.environ, PATH=os.path.join(self.root, "bin") + os.pathsep +
                    os.environ["PATH"], **extra)


def read_entry(path):
    """The [Desktop Entry] group, as the desktop's own parsers read its keys."""
    parser = configparser.RawConfigParser(delimiters=("=",), comment_prefixes=("#",),
                                          interpolation=None, strict=True)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return dict(parser["Desktop Entry"])


def desktop_file_id(path):
    """The ID desktops know an entry by in applications/: its file name without .desktop."""
    name = os.path.basename(path)
    return name[:-len(".desktop")] if name.endswith(".desktop") else None
