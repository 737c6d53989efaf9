#!/usr/bin/env python3
"""Makes the monolithic update package of a build from the stand-in
services' data file.

    tools/patchhost/make_package.py --build 1583 --out demo/Data/Updates
        [--signing-key PEM | --unsigned]

writes <out>/Vl2_<build>-<update>.vlbz2: a bzip2-compressed tar holding, for
every package of the build's update that the launcher fetches with ".vlbz2"
appended, the package's content as a file under the package's path, in the
order of the data file. The installer's own package (Updates/PatchHost.exe)
is left out: a monolithic update is installed by the installer already in
place. A launcher that finds the file in its updates folder installs it
without asking the update service.

Beside it goes the package's signed description, <package>.sig, made by
tools/signing/velorin-sign with the demo key (or the key of --signing-key;
--unsigned writes none). It vouches for the installer that may install the
package: <out>/PatchHost.exe, which is the stand-in installer (patchhost.py)
when no file was there, and whatever that file holds otherwise.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tarfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "services"))
import velorin_services  # noqa: E402

INSTALLER = "Updates/PatchHost.exe"
VELORIN_SIGN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "signing", "velorin-sign")


class BodyReader:
    """A package body read as a file, piece by piece."""

    def __init__(self, body):
        self.pieces = body.pieces(0, body.size)
        self.rest = b""

    def read(self, size=-1):
        while size < 0 or len(self.rest) < size:
            piece = next(self.pieces, None)
            if piece is None:
                break
            self.rest += bytes(piece)
        if size < 0:
            size = len(self.rest)
        data, self.rest = self.rest[:size], self.rest[size:]
        return data


def make_package(data_file, build, folder):
    """Writes the package of build into folder and returns its path."""
    data = velorin_services.load_data(data_file)
    packages, builds = velorin_services.load_updates(data, os.path.dirname(os.path.abspath(data_file)))
    entry = builds.get(str(build))
    if entry is None or entry.update is None:
        raise ValueError(f"the data file has no update for build {build}")
    contents = [
        package
        for package in packages.values()
        if package.set_name == entry.set_name
        and package.name.endswith(velorin_services.PACKAGE_SUFFIX)
        and package.path != INSTALLER
    ]
    path = os.path.join(folder, f"Vl2_{build}-{entry.update}{velorin_services.PACKAGE_SUFFIX}")
    temporary = path + ".part"
    with tarfile.open(temporary, "w:bz2", format=tarfile.PAX_FORMAT) as archive:
        for package in contents:
            body = package.content()
            member = tarfile.TarInfo(package.path)
            member.size = body.size
            member.mode = 0o644
            archive.addfile(member, BodyReader(body))
    os.replace(temporary, path)
    return path


def place_installer(folder):
    """<folder>/PatchHost.exe: the stand-in installer, executable, put there
    when nothing is; a file (or link) already there is left as it is."""
    path = os.path.join(folder, "PatchHost.exe")
    try:
        # never over a file, nor through a link, that is there
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o700)
    except FileExistsError:
        return path
    try:
        with os.fdopen(fd, "wb") as out, open(velorin_services.PATCHHOST, "rb") as source:
            shutil.copyfileobj(source, out)
            os.fchmod(out.fileno(), 0o755)
    except BaseException:
        os.unlink(path)
        raise
    return path


def sign_package(package, key, installer):
    """Writes <package>.sig through velorin-sign, vouching for installer."""
    result = subprocess.run(
        [VELORIN_SIGN, "package", key, package, "--installer", installer],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
    )
    if result.returncode != 0:
        raise ValueError(f"velorin-sign could not sign {package}: {result.stderr.strip()}")
    return package + ".sig"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument(
        "--data", default=velorin_services.DEFAULT_DATA, help="data file (default: the services' demo-data.json)"
    )
    parser.add_argument("--build", required=True, type=int, help="the installed build the package updates")
    parser.add_argument("--out", required=True, help="folder to write the package into (a launcher's Updates folder)")
    signing = parser.add_mutually_exclusive_group()
    signing.add_argument(
        "--signing-key",
        metavar="PEM",
        default=velorin_services.DEMO_KEY,
        help="Ed25519 private key that signs the package's description (default: the services' demo key)",
    )
    signing.add_argument("--unsigned", action="store_true", help="write no signed description")
    args = parser.parse_args()
    try:
        path = make_package(args.data, args.build, args.out)
        if not args.unsigned:
            sign_package(path, args.signing_key, place_installer(args.out))
        print(path)
    except (OSError, ValueError) as e:
        sys.exit(f"make_package: {e}")


if __name__ == "__main__":
    main()
