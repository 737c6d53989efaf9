#!/usr/bin/env python3
"""Stands in for the update installer, "PatchHost.exe", in a demo install.

The launcher puts it into the data folder's Updates/ and starts it as

    PatchHost.exe update core_path=<install root> data_path=<data folder>
                  origin_build=B destination_build=N [monolithic]

(one argument per word). It records its command line in launch.log, waits
until the launcher has exited, installs the update's files under the install
root, writes build N into Core/Version.txt and starts the launcher again.

    plain       every Updates/B/N/Data/<path>.vlbz2 of the data folder (but
                Updates/PatchHost.exe.vlbz2, the installer itself) is a bzip2
                stream of the file <path> of the install root
    monolithic  Updates/Vl2_B-N.vlbz2 of the data folder is a bzip2-compressed
                tar of the files and folders to install

No file is written outside the install root: a path that is absolute, starts
with a drive letter, holds "..", or leads through a symbolic link out of the
install root, and a tar member that is neither a file nor a folder, refuse
the whole update before anything is changed.

Started as "PatchHost.exe launched" (how the launcher starts a stand-alone
update program), it records its command line and ends.

Exit codes: 0 done; 1 the update failed, or the launcher did not exit in
time; 2 a command line it does not understand. After an error it still
starts the launcher again (when it knows the install root and the old
launcher has gone), so that the user is not left without one.

Whose launcher the update is for, one rule for the lock it waits on and
for the launcher it starts again: run as root for a user (the launcher's
elevated helper starts it so when the install belongs to root, and names
the user who asked in VELORIN_LAUNCHER_UID), that user's lock is the one it
waits on, and the launcher is started again as that user, with that user's
groups, HOME, USER and LOGNAME: it never runs as root for them. Run as root
without the variable (by a root user's own launcher) or with root's id, the
launcher starts again as root, as it ran. A variable that is no user's id
does not fail the update: the lock must be its own uid's, and no launcher is
started; it logs why. Not run as root, it passes the variable over: the lock
is its own uid's and it starts the launcher as itself.

Environment:
  VELORIN_STANDIN_LOG     the log file instead of <install root>/launch.log
  VELORIN_PATCHHOST_WAIT  seconds to wait for the launcher to exit (default 60)
  VELORIN_LAUNCHER_LOCK   the launcher's single-instance lock file, as the
                          launcher that started it names it; without it the
                          lock is found by the launcher's rules
                          (XDG_RUNTIME_DIR, /run/user/<uid>,
                          ~/.cache/velorin-launcher)
  VELORIN_LAUNCHER_UID    only when run as root: the user that asked for the
                          update, whose launcher it waits for and starts again
"""

import bz2
import fcntl
import os
import pwd
import re
import stat
import subprocess
import sys
import tarfile
import tempfile
import time

NAME = os.path.basename(sys.argv[0]) or "PatchHost.exe"
LOCK_KEY = "VelorinLauncher"  # the launcher's single-instance key
LOCK_VARIABLE = "VELORIN_LAUNCHER_LOCK"  # the lock file, named by the launcher
RUN_USER = "/run/user"
OWN_FOLDER = os.path.join(".cache", "velorin-launcher")  # below the home
DEFAULT_WAIT = 60.0  # seconds
POLL = 0.05  # seconds between two tries of the lock
SUFFIX = ".vlbz2"
INSTALLER_PACKAGE = "Updates/PatchHost.exe" + SUFFIX
PIECE = 1 << 20  # bytes copied at a time
BUILD = re.compile(r"[0-9]+\Z")
LAUNCHER_UID = "VELORIN_LAUNCHER_UID"  # who asked, when we run as root
DRIVE = re.compile(r"[A-Za-z]:")


class Failure(Exception):
    """The update cannot go on; the text says why."""


def stamp():
    return time.strftime("%Y-%m-%d %H:%M:%S")


class Log:
    """Appends to the launch log as the stand-in programs do: whole records
    under an exclusive flock, so that records of programs started at the
    same time do not mix."""

    def __init__(self, path):
        self.path = path

    def append(self, text):
        try:
            fd = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o644)
        except OSError as e:
            print(f"{NAME}: cannot open {self.path}: {e}", file=sys.stderr)
            return
        try:
            fcntl.flock(fd, fcntl.LOCK_EX)
            os.write(fd, text.encode("utf-8", "surrogateescape"))
        finally:
            os.close(fd)  # releases the lock

    def record(self, args):
        """The command line, in the stand-in program's record format."""
        lines = [f"{stamp()} started {NAME}", f"  cwd [{os.getcwd()}]", f"  argc {len(args)}"]
        lines += [f"  arg [{arg}]" for arg in args]
        self.append("\n".join(lines) + "\n")

    # Lines of its own never hold the word the log's readers take for the
    # start of a record.
    def line(self, text):
        self.append(f"{stamp()} {NAME} {text}\n")

    def error(self, text):
        print(f"{NAME}: error: {text}", file=sys.stderr, flush=True)
        self.line(f"error: {text}")


def usable_core(args):
    """The install root named on the command line when it is a folder, else
    None; even a command line that is wrong elsewhere tells where to log and
    which launcher to start again."""
    for arg in args:
        if arg.startswith("core_path="):
            path = arg[len("core_path=") :]
            return path if os.path.isabs(path) and os.path.isdir(path) else None
    return None


def log_path(core):
    configured = os.environ.get("VELORIN_STANDIN_LOG")
    if configured:
        return configured
    if core:
        return os.path.join(core, "launch.log")
    # two folders above its own: the install root when it sits in <root>/Data/Updates
    return os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(sys.argv[0])))), "launch.log")


def parse(args):
    """The command line's values, or Failure."""
    if args == ["launched"]:
        return {"mode": "launched"}
    if not args or args[0] not in ("update", "repair"):
        raise Failure(f"the first argument must be update or repair (or launched alone), not {args[:1]}")
    rest = args[1:]
    monolithic = bool(rest) and rest[-1] == "monolithic"
    if monolithic:
        rest = rest[:-1]
    keys = ("core_path", "data_path", "origin_build", "destination_build")
    if len(rest) != len(keys):
        raise Failure(f"expected {' '.join(key + '=...' for key in keys)} [monolithic] after update")
    values = {"mode": args[0], "monolithic": monolithic}
    for arg, key in zip(rest, keys):
        name, equals, value = arg.partition("=")
        if name != key or not equals:
            raise Failure(f"expected {key}=..., got {arg!r}")
        values[key] = value
    for key in ("core_path", "data_path"):
        if not os.path.isabs(values[key]) or not os.path.isdir(values[key]):
            raise Failure(f"{key} {values[key]!r} is not the absolute path of a folder")
    for key in ("origin_build", "destination_build"):
        if not BUILD.match(values[key]):
            raise Failure(f"{key} {values[key]!r} is not a build number")
    # a repair puts the installed build's own files back
    if values["mode"] == "repair" and (values["origin_build"] != values["destination_build"] or monolithic):
        raise Failure("a repair goes from a build to the same build, from packages")
    return values


class Owner:
    """Whose launcher the update is for. uid: whose lock the installer waits
    on; user: the passwd entry to start the launcher again as when run as
    root for another user, None to start it as we run (as_ourselves) or not
    at all (for the reason in why)."""

    def __init__(self, uid, user=None, why=None, as_ourselves=False):
        self.uid, self.user, self.why, self.as_ourselves = uid, user, why, as_ourselves


def launcher_user():
    """The passwd entry of the user that VELORIN_LAUNCHER_UID names; Failure
    when it is no user id or names no user."""
    text = os.environ.get(LAUNCHER_UID, "")
    if not re.fullmatch(r"[0-9]+", text):
        raise Failure(f"{LAUNCHER_UID}={text!r} is not a user id")
    try:
        return pwd.getpwuid(int(text))
    except (KeyError, OverflowError):
        raise Failure(f"{LAUNCHER_UID}={text} names no user") from None


def launcher_owner():
    """The one rule for the lock and the relaunch. VELORIN_LAUNCHER_UID is
    set by the launcher's root helper to the user who asked, so it counts
    only when we run as root; then a usable one names both whose lock we wait
    on and whom the launcher is started again as. Without it, we run as the
    launcher that started us ran (a root user's own launcher): its lock is
    ours, and it starts as we run. A malformed one never fails the update:
    the lock is then our own uid's and no launcher is started. Not run as
    root, the variable is passed over: no user may widen whose lock we
    accept."""
    if os.geteuid() != 0 or LAUNCHER_UID not in os.environ:
        return Owner(os.getuid(), as_ourselves=True)
    try:
        user = launcher_user()
    except Failure as e:
        return Owner(os.getuid(), why=str(e))
    if user.pw_uid == os.getuid():
        return Owner(user.pw_uid, as_ourselves=True)
    return Owner(user.pw_uid, user)


def home_of(uid):
    """The home of the passwd entry, as the launcher takes it; $HOME only for
    our own uid without an entry."""
    try:
        return pwd.getpwuid(uid).pw_dir
    except KeyError:
        return os.environ.get("HOME", "") if uid == os.getuid() else ""


def private_folder(path, uid):
    """Whether path is a folder of uid that no one else can write."""
    try:
        info = os.lstat(path)
    except OSError:
        return False
    return stat.S_ISDIR(info.st_mode) and info.st_uid == uid and not info.st_mode & (stat.S_IWGRP | stat.S_IWOTH)


def lock_path(uid, environ=os.environ, run_user=RUN_USER, home=None):
    """The launcher's single-instance lock file and how it was found: the
    file VELORIN_LAUNCHER_LOCK names, else by the launcher's own rules.
    Failure when the launcher would have refused its folder."""
    named = environ.get(LOCK_VARIABLE)
    if named:
        return named, f"named by {LOCK_VARIABLE}"
    runtime = environ.get("XDG_RUNTIME_DIR")
    if runtime:
        return os.path.join(runtime, LOCK_KEY + ".lock"), "in XDG_RUNTIME_DIR"
    folder = os.path.join(run_user, str(uid))
    if private_folder(folder, uid):
        return os.path.join(folder, LOCK_KEY + ".lock"), "in the user's runtime folder"
    home = home_of(uid) if home is None else home
    if not home:
        raise Failure(f"no folder for the launcher's lock: XDG_RUNTIME_DIR is not set and uid {uid} has no home")
    folder = os.path.join(home, OWN_FOLDER)
    try:
        info = os.lstat(folder)
    except FileNotFoundError:
        info = None  # no launcher has run here
    if info is not None:
        if stat.S_ISLNK(info.st_mode):
            why = "is a symbolic link"
        elif not stat.S_ISDIR(info.st_mode):
            why = "is not a folder"
        elif info.st_uid != uid:
            why = f"belongs to uid {info.st_uid}, not to uid {uid}"
        elif info.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
            why = "can be written by other users"
        else:
            why = None
        if why:
            raise Failure(f"the launcher's lock folder {folder} {why}: remove it and start the update again")
    return os.path.join(folder, LOCK_KEY + ".lock"), "in the user's own folder"


def wait_limit():
    try:
        return max(0.0, float(os.environ.get("VELORIN_PATCHHOST_WAIT", DEFAULT_WAIT)))
    except ValueError:
        return DEFAULT_WAIT


def open_lock(path, uid):
    """A read-only descriptor of the lock file (flock needs no more), or None
    when there is none. Failure for a file the launcher would not have
    locked: a link (never followed), anything but a regular file (a FIFO
    would block the open), a file of another user than uid."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except FileNotFoundError:
        return None  # no launcher has run here
    except OSError as e:
        if os.path.islink(path):
            raise Failure(f"the launcher's lock {path} is a symbolic link, which is not followed: remove it") from None
        raise Failure(f"cannot open the launcher's lock {path}: {e}") from None
    info = os.fstat(fd)
    if not stat.S_ISREG(info.st_mode):
        why = "is not a regular file"
    elif info.st_uid != uid:
        why = f"belongs to uid {info.st_uid}, not to uid {uid}, whose launcher this update is for"
    else:
        return fd
    os.close(fd)
    raise Failure(f"the launcher's lock {path} {why}: remove it and start the update again")


def wait_for_launcher(log, uid):
    """True once no launcher of uid holds its single-instance lock: the
    launcher that started us has exited and its files can be replaced."""
    try:
        path, source = lock_path(uid)
        fd = open_lock(path, uid)
    except Failure as e:
        log.error(f"{e}; nothing was changed")
        return False
    if fd is None:
        log.line(f"no launcher's lock at {path} ({source}): no launcher runs")
        return True
    try:
        limit = wait_limit()
        deadline = time.monotonic() + limit
        told = False
        while True:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                fcntl.flock(fd, fcntl.LOCK_UN)  # the launcher we start next takes it
                log.line(f"the launcher has exited (lock {path}, {source})")
                return True
            except BlockingIOError:
                pass
            if not told:
                log.line(f"waiting for the launcher to exit (lock {path}, {source})")
                told = True
            if time.monotonic() >= deadline:
                log.error(f"the launcher did not exit within {limit:g} s (lock {path}); nothing was changed")
                return False
            time.sleep(POLL)
    finally:
        os.close(fd)


def confined(relative):
    """The parts of a relative path from a package; Failure for one that is
    absolute or climbs out with "..". "/" and "\\" both separate."""
    text = relative.replace("\\", "/")
    if text.startswith("/") or DRIVE.match(text):
        raise Failure(f"{relative!r} is an absolute path")
    parts = [part for part in text.split("/") if part not in ("", ".")]
    if ".." in parts:
        raise Failure(f"{relative!r} leaves the install root")
    if not parts:
        raise Failure(f"{relative!r} names no file")
    return parts


def inside(path, root):
    return path == root or path.startswith(root.rstrip("/") + "/")


def folder_of(root, parts, create):
    """root/parts as a folder whose every existing step lies inside root,
    also behind symbolic links; missing steps are made when create is set."""
    folder = root
    for part in parts:
        folder = os.path.join(folder, part)
        if not os.path.lexists(folder):
            if not create:
                return folder  # nothing below it exists either
            os.mkdir(folder)
        real = os.path.realpath(folder)
        if not inside(real, root):
            raise Failure(f"{'/'.join(parts)}: {folder} leads out of the install root to {real}")
        if not os.path.isdir(real):
            raise Failure(f"{'/'.join(parts)}: {folder} is not a folder")
    return folder


def check_file(root, parts):
    """Failure unless root/parts can be written as a file."""
    path = os.path.join(folder_of(root, parts[:-1], create=False), parts[-1])
    if os.path.isdir(path) and not os.path.islink(path):
        raise Failure(f"{'/'.join(parts)}: {path} is a folder")


def write_file(path, pieces, mode=None, umask=0o022):
    """Writes a file through a temporary one beside it, so that a file is
    either the old or the new one, and a symbolic link in its place is
    replaced, never written through. The mode is the given one, else the
    replaced file's, else the default."""
    try:
        old = os.lstat(path)
    except FileNotFoundError:
        old = None
    if mode is None:
        mode = stat.S_IMODE(old.st_mode) if old is not None and stat.S_ISREG(old.st_mode) else 0o666 & ~umask
    fd, temporary = tempfile.mkstemp(prefix=".patchhost-", dir=os.path.dirname(path))
    try:
        with os.fdopen(fd, "wb") as out:
            for piece in pieces:
                out.write(piece)
        os.chmod(temporary, mode)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def unpacked(path):
    """The pieces of a bzip2 file's content; a corrupt or cut stream raises."""
    try:
        with bz2.open(path, "rb") as f:
            while piece := f.read(PIECE):
                yield piece
    except (OSError, EOFError) as e:
        raise Failure(f"{path}: {e}") from None


def plain_update(core, data_path, origin, destination, umask):
    source = os.path.join(data_path, "Updates", origin, destination, "Data")
    if not os.path.isdir(source):
        raise Failure(f"{source} is not a folder")
    files = []
    for folder, folders, names in os.walk(source):
        folders.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, source).replace(os.sep, "/")
            if not name.endswith(SUFFIX) or relative == INSTALLER_PACKAGE:
                continue
            if not stat.S_ISREG(os.lstat(path).st_mode):
                raise Failure(f"{relative} is not a regular file")
            files.append((path, confined(relative[: -len(SUFFIX)])))
    for path, parts in files:  # every target is checked before the first is written
        check_file(core, parts)
    for path, parts in files:
        folder = folder_of(core, parts[:-1], create=True)
        write_file(os.path.join(folder, parts[-1]), unpacked(path), umask=umask)
    return len(files)


def monolithic_update(core, data_path, origin, destination, umask):
    package = os.path.join(data_path, "Updates", f"Vl2_{origin}-{destination}{SUFFIX}")
    try:
        archive = tarfile.open(package, "r:bz2")
        members = archive.getmembers()  # reads it all: a corrupt package fails before any change
    except (OSError, EOFError, tarfile.TarError) as e:
        raise Failure(f"{package}: {e}") from None
    with archive:
        plan = []
        for member in members:
            if not (member.isreg() or member.isdir()):
                raise Failure(f"{member.name!r} in {package} is neither a file nor a folder")
            parts = confined(member.name)
            if member.isdir():
                folder_of(core, parts, create=False)
            else:
                check_file(core, parts)
            plan.append((member, parts))
        files = 0
        for member, parts in plan:
            if member.isdir():
                folder_of(core, parts, create=True)
                continue
            folder = folder_of(core, parts[:-1], create=True)
            content = archive.extractfile(member)
            try:
                write_file(os.path.join(folder, parts[-1]), iter(lambda: content.read(PIECE), b""), member.mode & 0o777)
            except (EOFError, tarfile.TarError) as e:
                raise Failure(f"{package}: {e}") from None
            files += 1
    return files


def version_word(core):
    """The first word of Core/Version.txt ("2.4" of "2.4 1583")."""
    path = os.path.join(core, "Core", "Version.txt")
    try:
        with open(path, "rb") as f:
            words = f.read().decode("latin-1").split()
    except OSError as e:
        raise Failure(f"cannot read {path}: {e}") from None
    if not words:
        raise Failure(f"{path} is empty")
    return words[0]


def update(values, umask):
    core = os.path.realpath(values["core_path"])
    origin, destination = values["origin_build"], values["destination_build"]
    word = version_word(core)  # before anything changes
    apply = monolithic_update if values["monolithic"] else plain_update
    files = apply(core, values["data_path"], origin, destination, umask)
    version = os.path.join(core, "Core", "Version.txt")
    write_file(version, [f"{word} {destination}\r\n".encode("latin-1")], umask=umask)
    return files


def relaunch(core, log, owner):
    """Starts <core>/Launcher/VelorinLauncher in its folder, detached, with
    our environment. Run as root for another user (by the launcher's
    elevated helper), it starts it as that user, and without a usable user
    not at all. False when starting it failed."""
    folder = os.path.join(core, "Launcher")
    launcher = os.path.join(folder, "VelorinLauncher")
    env, as_user = None, {}
    if not owner.as_ourselves:
        user = owner.user
        if user is None:
            # the update itself may well have been done: the exit code says so
            log.error(f"the launcher is not started as root: {owner.why}")
            return True
        env = {**os.environ, "HOME": user.pw_dir, "USER": user.pw_name, "LOGNAME": user.pw_name}
        as_user = {
            "user": user.pw_uid,
            "group": user.pw_gid,
            "extra_groups": os.getgrouplist(user.pw_name, user.pw_gid),  # as initgroups sets them
        }
    try:
        child = subprocess.Popen(
            [launcher], cwd=folder, env=env, stdin=subprocess.DEVNULL, start_new_session=True, **as_user
        )
    except OSError as e:
        log.error(f"cannot start {launcher} again: {e}")
        return False
    log.line(f"relaunched {launcher} as process {child.pid}" + (f" of user {as_user['user']}" if as_user else ""))
    return True


def main(args):
    umask = os.umask(0)
    os.umask(umask)
    core = usable_core(args)
    log = Log(log_path(core))
    log.record(args)
    owner = launcher_owner()
    try:
        values = parse(args)
    except Failure as e:
        log.error(f"bad command line: {e}")
        if core and wait_for_launcher(log, owner.uid):
            relaunch(core, log, owner)
        return 2
    if values["mode"] == "launched":
        return 0

    if not wait_for_launcher(log, owner.uid):
        return 1  # the old launcher still runs: starting another is no use
    code = 0
    try:
        files = update(values, umask)
        kind = "monolithic package" if values["monolithic"] else "packages"
        if values["mode"] == "repair":
            log.line(f"repaired build {values['origin_build']}: {files} files from the {kind}")
        else:
            log.line(
                f"updated build {values['origin_build']} to {values['destination_build']}: {files} files from the {kind}"
            )
    except (Failure, OSError) as e:
        log.error(f"the update from build {values['origin_build']} to {values['destination_build']} failed: {e}")
        code = 1
    if not relaunch(core, log, owner):
        code = code or 1
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
