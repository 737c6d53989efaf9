#!/usr/bin/env python3
"""Lays out a demo install of the launcher.

    install root/
      Launcher/       the launcher's folder and working directory
      Core/           Version.txt (and data.path once the launcher ran)
      Bin32/, Bin64/  stand-in programs under the simulation's executable names
      Data/           the user's data folder (named in Core/data.path)
        Updates/PatchHost.exe   the stand-in update installer
      launch.log      what the stand-ins were started with

Every stand-in is a copy of the velorin-standin program, which records its
arguments and working directory in launch.log. The update installer is the
stand-in of tools/patchhost/, so that an update package put into
Data/Updates by hand finds an installer in place.
"""

import argparse
import os
import shutil
import stat
import sys

BIN32 = ["Velorin2.exe", "Velorin2 Mod Mode.exe", "Velorin2 Dedicated.exe", "PkgMgr.exe", "Vl Config.exe"]
BIN64 = ["Velorin2.exe", "Velorin2 Mod Mode.exe", "Velorin2 Dedicated.exe"]
PATCHHOST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "patchhost", "patchhost.py")


def copy_executable(source, target):
    shutil.copyfile(source, target)
    mode = os.stat(target).st_mode
    os.chmod(target, mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True, help="install root to create (emptied first)")
    parser.add_argument("--standin", required=True, help="path of the built velorin-standin program")
    parser.add_argument("--launcher", help="path of the built launcher, linked into Launcher/")
    parser.add_argument("--build", default="1583", help="build number written to Core/Version.txt")
    args = parser.parse_args()

    root = os.path.abspath(args.root)
    if os.path.exists(root):
        # only ever empty a folder this script made
        if not os.path.exists(os.path.join(root, "Launcher")) and os.listdir(root):
            sys.exit(f"{root} exists and is not a demo install; refusing to empty it")
        shutil.rmtree(root)

    for folder in ("Launcher", "Core", "Bin32", "Bin64", "Data/UserData", "Data/Updates"):
        os.makedirs(os.path.join(root, folder), exist_ok=True)

    for name in BIN32:
        copy_executable(args.standin, os.path.join(root, "Bin32", name))
    for name in BIN64:
        copy_executable(args.standin, os.path.join(root, "Bin64", name))
    copy_executable(PATCHHOST, os.path.join(root, "Data", "Updates", "PatchHost.exe"))

    write_bytes(os.path.join(root, "Core", "Version.txt"), f"2.4 {args.build}\r\n".encode("ascii"))
    # one line, no line end, as the launcher writes it itself
    write_bytes(os.path.join(root, "Core", "data.path"), os.path.join(root, "Data").encode("utf-8"))
    write_bytes(os.path.join(root, "launch.log"), b"")

    if args.launcher:
        link = os.path.join(root, "Launcher", "VelorinLauncher")
        os.symlink(os.path.abspath(args.launcher), link)

    print(root)


if __name__ == "__main__":
    main()
