#!/usr/bin/env python3
"""Walks through the launcher as a user meets it, and checks each step.

The real launcher runs under an X server of its own (Xvfb) in a fresh demo
install, against the stand-in services, and is driven by real input events
(xdotool): it logs in with "Remember", shows the news and the account page,
starts Online Race, downloads a mod from the news strip, updates to the newer
build (the stand-in installer starts it again, and it logs in by itself) and
verifies the install. A screenshot is saved at each step.

The launcher runs with VELORIN_STARTUP_PROBE=watch: it reports on standard
error where its windows, widgets, tabs and links are, each line its text boxes
gain and each page its web views load. That tells the walk where to click and
what the window says; the checks of the wire, the files and the started
programs read the services' request log, the demo install and launch.log.

Run it in a session bus with a Secret Service, so that "Remember" can keep
the password (tests/controller/with-keyring.sh does that):

    tests/controller/with-keyring.sh scripts/walkthrough.py --build build --shots DIR

Exit code 0 when every check held; otherwise the failed check is printed and
the screenshots so far, the launcher's report and the services' log are kept
in the work folder, whose path is printed.
"""

import argparse
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVICES = os.path.join(ROOT, "tools", "services", "velorin_services.py")
DEMO_DATA = os.path.join(ROOT, "tools", "services", "demo-data.json")
MAKE_DEMO = os.path.join(ROOT, "tools", "make_demo_install.py")

EMAIL = "demo@velorin.test"
PASSWORD = "demo"
FIRST_NAME = "Dana"
PUBLIC_ID = "pub-0c1d2e3f-demo"
PRIVATE_ID = "priv-7a8b9c0d1e2f3a4b-demo"
OLD_BUILD, NEW_BUILD = "1583", "1600"
MOD = "Team Liveries.vlcmp"
MOD_SIZE = 1048576
HELD_PACKAGE = "Content/Tracks/Lakeside.trk"
PACKAGES = ["Docs/ReleaseNotes.txt", "Content/Tracks/Lakeside.cfg", HELD_PACKAGE, "Updates/PatchHost.exe"]

# Every wait ends at the latest after this long; the steps themselves take
# seconds.
LIMIT = 60.0


class WalkFailed(Exception):
    pass


def wait_until(predicate, what, limit=LIMIT):
    """Polls `predicate` until it gives a true value, which is returned."""
    deadline = time.monotonic() + limit
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise WalkFailed(f"gave up waiting for {what}")
        time.sleep(0.05)


def check(condition, what):
    if not condition:
        raise WalkFailed(what)


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def rect(words):
    """(x, y, w, h) from the first four words of a report."""
    return tuple(int(v) for v in words[:4])


class Probe:
    """What the launcher (and the launcher the installer starts again)
    reported on standard error. `mark()` starts a new round: later queries see
    only reports made after it."""

    def __init__(self, path):
        self.path = path
        self.start = 0

    def lines(self):
        text = read_text(self.path)[self.start:]
        prefix = "velorin-probe: "
        return [line[len(prefix):] for line in text.splitlines() if line.startswith(prefix)]

    def mark(self):
        self.start = len(read_text(self.path))

    def reports(self, kind, *keys):
        """Each report of `kind` whose first words are `keys`: the words after
        them, and the text after " | "."""
        for line in self.lines():
            head, _, text = line.partition(" | ")
            words = head.split(" ")
            if words[0] == kind and tuple(words[1 : 1 + len(keys)]) == keys:
                yield words[1 + len(keys) :], text

    @staticmethod
    def _last(items):
        items = list(items)
        return items[-1] if items else None

    def windows(self, name):
        return [(rect(words), title) for words, title in self.reports("window", name)]

    def widget(self, window, name):
        """The last report of a widget: ((x, y, w, h), text) or None."""
        return self._last((rect(words), text) for words, text in self.reports("widget", window, name))

    def widget_with_text(self, window, kind, text):
        return self._last(rect(words) for words, shown in self.reports("widget", window, kind) if shown == text)

    def tab(self, text):
        return self._last(rect(words[1:]) for words, shown in self.reports("tab") if shown == text)

    def texts(self, name):
        return [text for _, text in self.reports("text", name)]

    def pages(self, view):
        """(outcome, address) of each page loaded."""
        return [(words[0], words[1] if len(words) > 1 else "") for words, _ in self.reports("page", view)]

    def page_text(self, view):
        return self._last(text for _, text in self.reports("page-text", view))

    def links(self, view):
        """The links of the page last loaded: [(x, y, url, text)]."""
        links = []
        for line in self.lines():
            head, _, text = line.partition(" | ")
            words = head.split(" ")
            if words[:2] == ["page-text", view]:
                links = []
            elif words[:2] == ["link", view]:
                links.append((int(words[2]), int(words[3]), words[4], text))
        return links

    def first_paints(self):
        return [line for line in self.lines() if line.startswith("build-label ")]


class Screen:
    """The X server's screen: real input through xdotool, pictures through
    the screen-grab tool."""

    def __init__(self, display, grab, shots):
        self.env = dict(os.environ, DISPLAY=display)
        self.grab = grab
        self.shots = shots
        self.count = 0

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, stdout=subprocess.DEVNULL)

    def click(self, rect):
        x, y = rect[0] + rect[2] // 2, rect[1] + rect[3] // 2
        self.click_at(x, y)

    def click_at(self, x, y):
        self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("click", "1")

    def type(self, text):
        self.xdotool("type", "--delay", "15", "--", text)

    def key(self, name):
        self.xdotool("key", name)

    def pixels(self, rect):
        """The RGB bytes of a part of the screen."""
        path = os.path.join(self.shots, ".part.ppm")
        subprocess.run([self.grab, "--rect", *(str(v) for v in rect), path], env=self.env, check=True)
        with open(path, "rb") as f:
            data = f.read()
        os.remove(path)
        # P6, width, height, maximum, then the pixels after one white space
        fields, at = [], 0
        while len(fields) < 4:
            while data[at : at + 1].isspace():
                at += 1
            end = at
            while not data[end : end + 1].isspace():
                end += 1
            fields.append(data[at:end])
            at = end
        check(fields[0] == b"P6", "the screen grab is not a PPM picture")
        return data[at + 1 :]

    def bar_fill(self, rect):
        """How much of a progress bar is filled: the share of blue pixels
        along a row above its text."""
        x, y, w, h = rect
        row = self.pixels((x, y + h // 5, w, 1))
        blue = sum(1 for i in range(0, len(row) - 2, 3) if row[i + 2] > row[i] + 60)
        return blue / w

    def shot(self, name, rect=None):
        """Saves the screen, or the part `rect` of it, as <number>-<name>.png."""
        self.count += 1
        path = os.path.join(self.shots, f"{self.count:02d}-{name}.png")
        part = ["--rect", *(str(v) for v in rect)] if rect else []
        subprocess.run([self.grab, *part, path], env=self.env, check=True)
        print(f"screenshot: {path}", flush=True)
        return path


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_end,),
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip():
        xvfb.kill()
        raise WalkFailed("Xvfb did not start")
    return xvfb, ":" + number.decode().strip()


def start_services(work, demo):
    """The stand-in services with the demo's data, but the update's large
    package held at its half until the walk has its picture of the download."""
    with open(DEMO_DATA, encoding="utf-8") as f:
        data = json.load(f)
    for package in data["packages"]:
        if package["path"] == HELD_PACKAGE:
            # sent at its rate up to the hold, so that the progress shown
            # (Qt reports it at most every 100 ms) gets there too
            package["hold"] = "release-download"
    data_file = os.path.join(work, "services-data.json")
    with open(data_file, "w", encoding="utf-8") as f:
        json.dump(data, f, indent=1)
    services = subprocess.Popen(
        [sys.executable, SERVICES, "--state", os.path.join(work, "services"), "--data", data_file,
         "--install-root", demo],
        stdout=subprocess.PIPE,
        text=True,
    )
    variables = {}
    for line in services.stdout:
        line = line.strip()
        if line == "# ready":
            break
        if line.startswith("export "):
            name, _, value = line[len("export "):].partition("=")
            variables[name] = shlex.split(value)[0] if value else ""
    check("VELORIN_ACCOUNT_URL" in variables, "the stand-in services did not start")
    return services, variables, os.path.join(work, "services", "requests.log"), os.path.join(work, "release-download")


def requests(log):
    out = []
    for line in read_text(log).splitlines():
        if line.strip():
            out.append(json.loads(line))
    return out


def launcher_pids(demo):
    found = subprocess.run(["pgrep", "-f", os.path.join(demo, "Launcher", "VelorinLauncher")],
                           capture_output=True, text=True).stdout.split()
    return [int(pid) for pid in found]


def launches(demo, program):
    """The stand-ins' records of one program: a list of argument lists."""
    records, current = [], None
    for line in read_text(os.path.join(demo, "launch.log")).splitlines():
        if " started " in line and not line.startswith(" "):
            current = [] if line.endswith(" started " + program) else None
            if current is not None:
                records.append(current)
        elif current is not None and line.startswith("  arg ["):
            current.append(line[len("  arg ["):-1])
    return records


def walk(args, work, shots):
    build = os.path.abspath(args.build)
    launcher = os.path.join(build, "app", "VelorinLauncher")
    grab = os.path.join(build, "tools", "screenshots", "screen-grab")
    standin = os.path.join(build, "tools", "standin", "velorin-standin")
    demo = os.path.join(work, "demo")
    subprocess.run([sys.executable, MAKE_DEMO, "--root", demo, "--standin", standin, "--launcher", launcher,
                    "--build", OLD_BUILD], check=True, stdout=subprocess.DEVNULL)

    processes = []
    try:
        xvfb, display = start_xvfb()
        processes.append(xvfb)
        services, variables, request_log, release = start_services(work, demo)
        processes.append(services)
        screen = Screen(display, grab, shots)

        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ, **variables, DISPLAY=display, VELORIN_STARTUP_PROBE="watch")
        env.setdefault("XDG_RUNTIME_DIR", runtime)
        env.pop("QT_QPA_PLATFORM", None)
        report = os.path.join(work, "launcher.err")
        probe = Probe(report)
        with open(report, "ab") as err:
            first = subprocess.Popen([os.path.join(demo, "Launcher", "VelorinLauncher")],
                                     cwd=os.path.join(demo, "Launcher"), env=env, stdout=err, stderr=err,
                                     stdin=subprocess.DEVNULL)
        processes.append(first)
        try:
            steps(screen, probe, demo, request_log, release, first)
        except WalkFailed:
            screen.shot("failure")
            raise
        finally:
            for pid in launcher_pids(demo):
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()


def steps(screen, probe, demo, request_log, release, first):
    main = "LauncherClass"
    wait_until(lambda: probe.widget(main, "LaunchLoginDialogButton"), "the launcher's window")
    wait_until(probe.first_paints, "the window's first paint")
    check(probe.first_paints() == [f"build-label Current Build: {OLD_BUILD}"],
          f"the window does not show build {OLD_BUILD}: {probe.first_paints()}")
    indicator = wait_until(lambda: probe.widget(main, "LoggedInWidget"), "the login indicator")[0]

    def shot(name, *others):
        """A picture of the main window and of the windows `others` (names)
        over it or beside it."""
        rects = [probe.windows(main)[-1][0]] + [probe.windows(other)[-1][0] for other in others]
        left, top = min(r[0] for r in rects), min(r[1] for r in rects)
        right, bottom = max(r[0] + r[2] for r in rects), max(r[1] + r[3] for r in rects)
        screen.shot(name, (max(left, 0), max(top, 0), right - max(left, 0), bottom - max(top, 0)))

    unlit = screen.pixels(indicator)
    shot("start")

    # log in with "Remember"
    screen.click(probe.widget(main, "LaunchLoginDialogButton")[0])
    dialog = "LoginDialog"
    wait_until(lambda: probe.widget(dialog, "LoginButton"), "the login dialog")
    screen.click(probe.widget(dialog, "LoginEmailLineEdit")[0])
    screen.type(EMAIL)
    screen.click(probe.widget(dialog, "LoginPasswordLine")[0])
    screen.type(PASSWORD)
    screen.click(probe.widget(dialog, "RememberCredentialsCheckBox")[0])
    shot("login-dialog", dialog)
    screen.click(probe.widget(dialog, "LoginButton")[0])

    sessions = lambda: [r for r in requests(request_log) if r["service"] == "account"]
    wait_until(lambda: len(sessions()) >= 2, "the login and the user request")
    login, user = sessions()[:2]
    check(login["method"] == "POST" and login["target"].endswith("/sessions"), f"not a login: {login}")
    check(json.loads(login["body"]).get("username") == EMAIL, "the login names another account")
    check(user["method"] == "GET" and user["target"].endswith(f"/sessions/{PRIVATE_ID}/user"),
          f"not the user request: {user}")
    check(user["connection"] == login["connection"], "the user request came on a connection of its own")

    # a successful login closes the dialog; a failed one would show why
    wait_until(lambda: screen.pixels(indicator) != unlit, "the login indicator to light")
    lit = screen.pixels(indicator)

    # the news page for this account
    news = lambda: [p for p in probe.pages("NewsWebView") if p[1].endswith("/launcher/motd.php")]
    wait_until(news, "the news page")
    check(news()[-1][0] == "ok", f"the news page failed to load: {news()}")
    wait_until(lambda: FIRST_NAME in (probe.page_text("NewsWebView") or ""), "the news page to greet the account")
    motd = [r for r in requests(request_log) if r["service"] == "web" and r["target"].endswith("motd.php")]
    check(motd and f"email={EMAIL.replace('@', '%40')}" in motd[-1].get("body", ""),
          f"the news request does not name the account: {motd}")
    account_file = os.path.join(demo, "Data", "UserData", "Account.json")
    wait_until(lambda: os.path.exists(account_file), "the remembered account")
    check(EMAIL in read_text(account_file) and PASSWORD not in json.loads(read_text(account_file)).values(),
          "Account.json does not keep the account, or keeps the password")
    shot("simulate")

    # the account page
    screen.click(probe.tab("Profile"))
    profile = wait_until(lambda: [p for p in probe.pages("webViewProfile") if "account-manager" in p[1]],
                         "the account page")
    check(profile[-1][0] == "ok", f"the account page failed to load: {profile}")
    wait_until(lambda: FIRST_NAME in (probe.page_text("webViewProfile") or ""), "the account page to name the account")
    site = wait_until(lambda: [r for r in requests(request_log) if r["service"] == "site"], "the account page request")
    cookies = [value for name, value in site[-1]["headers"] if name.lower() == "cookie"]
    check(cookies and f"RUVIVUDUZ={PRIVATE_ID}" in cookies[0], f"the account page was asked without the session: {site[-1]}")
    shot("profile")

    # Online Race with the account's ids
    screen.click(probe.tab("Simulate"))
    wait_until(lambda: probe.widget(main, "MultiPlayerButton"), "the Simulate tab")
    before = len(launches(demo, "Velorin2.exe"))
    screen.click(probe.widget(main, "MultiPlayerButton")[0])
    wait_until(lambda: len(launches(demo, "Velorin2.exe")) > before, "Online Race to start")
    race = launches(demo, "Velorin2.exe")[-1]
    check(f"+publicid={PUBLIC_ID}" in race and f"+privateid={PRIVATE_ID}" in race,
          f"Online Race started without the account's ids: {race}")

    # a mod package from the news strip
    def mod_link():
        view = probe.widget(main, "NewsWebView")
        for x, y, url, _ in probe.links("NewsWebView"):
            if urllib.parse.unquote(url).endswith("/" + MOD) and view:
                vx, vy, vw, vh = view[0]
                if vx <= x < vx + vw and vy <= y < vy + vh:
                    return x, y
        return None

    x, y = wait_until(mod_link, f"a visible link to {MOD} in the news strip")
    screen.click_at(x, y)
    package = os.path.join(demo, "Data", "Packages", MOD)
    wait_until(lambda: os.path.exists(package) and os.path.getsize(package) == MOD_SIZE, f"{MOD} in Packages")
    done = wait_until(lambda: probe.widget_with_text("QMessageBox", "qt_msgbox_label", "Successfully Mod Download"),
                      "the message that the mods have arrived")
    shot("mod-downloaded", "QMessageBox")
    screen.click(wait_until(lambda: probe.widget_with_text("QMessageBox", "QPushButton", "OK"), "the message's OK"))
    del done

    screen.click(probe.tab("Advanced"))
    wait_until(lambda: probe.widget(main, "DataPathLabel"), "the Advanced tab")
    shot("advanced")

    # the update
    screen.click(probe.tab("Update"))
    wait_until(lambda: f"Update to build {NEW_BUILD} found." in " ".join(probe.texts("UpdatesStatusTextBox")),
               "the update to be found")
    query = [r for r in requests(request_log) if r["service"] == "update" and f"Sync/Unstable/{OLD_BUILD}/" in r["target"]]
    check(query and query[-1]["method"] == "POST", f"no update query for build {OLD_BUILD}: {query}")
    minor = probe.widget(main, "updateMinorProgressBar")[0]
    screen.click(probe.widget(main, "updateAutoButton")[0])
    held = lambda: [r for r in requests(request_log) if r["service"] == "update" and "Lakeside.trk" in r["target"]]
    wait_until(held, "the download of the held package")
    # the service holds the package at its half: so does the file's bar
    wait_until(lambda: screen.bar_fill(minor) > 0.4, "the file's progress bar at the held half")
    shot("update-download")
    with open(release, "w"):
        pass

    # the hand-off: the launcher quits, the installer installs and starts it again
    try:
        code = first.wait(LIMIT)
    except subprocess.TimeoutExpired:
        raise WalkFailed("the launcher did not quit for the installer")
    check(code == 0, f"the launcher quit with {code}")
    # from here on, what the launcher started again reports
    probe.mark()
    downloads = [r["target"] for r in requests(request_log) if r["service"] == "update" and r["method"] == "GET"]
    # up to four are fetched side by side: the service logs them as it answers
    check(sorted(downloads) == sorted(f"/packages/{OLD_BUILD}-{NEW_BUILD}/{path}.vlbz2" for path in PACKAGES),
          f"the packages fetched: {downloads}")
    updates = os.path.join(demo, "Data", "Updates", OLD_BUILD, NEW_BUILD)
    check(read_text(os.path.join(updates, f"{NEW_BUILD}.status")) == "COMPLETE",
          "the update's status marker does not say COMPLETE")
    with open(os.path.join(updates, f"{NEW_BUILD}.action"), "rb") as f:
        action = f.read()
    check(action == b"".join(b"file://" + path.encode() + b"\r\n" for path in PACKAGES),
          f"the action marker: {action!r}")
    check(read_text(os.path.join(updates, f"{NEW_BUILD}.url")).endswith(f"/packages/{OLD_BUILD}-{NEW_BUILD}/"),
          "the url marker does not name the update's packages")
    # the signed answer that vouched for the packages stays beside them
    for kept in (f"{NEW_BUILD}.answer", f"{NEW_BUILD}.answer.sig"):
        check(os.path.isfile(os.path.join(updates, kept)), f"the update's {kept} was not kept")
    installer = wait_until(lambda: launches(demo, "PatchHost.exe"), "the installer's record")
    check(installer and installer[-1] == ["update", f"core_path={demo}", f"data_path={os.path.join(demo, 'Data')}",
                                          f"origin_build={OLD_BUILD}", f"destination_build={NEW_BUILD}"],
          f"the installer's command line: {installer}")
    wait_until(probe.first_paints, "the launcher started again", 90)
    check(probe.first_paints() == [f"build-label Current Build: {NEW_BUILD}"],
          f"the launcher started again at {probe.first_paints()}")
    check(read_text(os.path.join(demo, "Core", "Version.txt")).split()[-1] == NEW_BUILD, "Version.txt")

    # logged in again by itself, from the remembered account
    logins = lambda: [r for r in requests(request_log) if r["service"] == "account" and r["method"] == "POST"]
    wait_until(lambda: len(logins()) >= 2, "the remembered login after the restart")
    wait_until(lambda: probe.widget(main, "LoggedInWidget"), "the restarted window")
    indicator = probe.widget(main, "LoggedInWidget")[0]
    wait_until(lambda: screen.pixels(indicator) == lit, "the login indicator to light after the restart")
    check(read_text(os.path.join(demo, "Docs", "ReleaseNotes.txt")).startswith(f"Velorin 2.4, build {NEW_BUILD}"),
          "the update's files are not installed")

    # verify the updated install
    if not probe.widget(main, "updateVerifyButton"):
        screen.click(wait_until(lambda: probe.tab("Update"), "the Update tab"))
    wait_until(lambda: "The current build is up to date." in probe.texts("UpdatesStatusTextBox"),
               "the update check after the restart")
    screen.click(wait_until(lambda: probe.widget(main, "updateVerifyButton"), "the Verify button")[0])
    wait_until(lambda: "Install has been checked." in probe.texts("UpdatesStatusTextBox"), "the end of the check")
    log = probe.texts("UpdatesStatusTextBox")
    check("All critical simulation files passed verification" in log, f"the check's summary: {log[-3:]}")
    check(not [line for line in log if line.endswith("failed integrity check.")], "a file failed its check")
    check(f"../{HELD_PACKAGE} passed integrity check." in log, "the updated track was not checked")
    shot("verified")

    # a file changed by hand fails the check, and is repaired through the preview
    damaged = os.path.join(demo, "Bin64", "Velorin2.exe")
    with open(damaged, "rb") as f:
        intact = f.read()
    with open(damaged, "r+b") as f:
        f.write(b"changed by hand")
    screen.click(probe.widget(main, "updateVerifyButton")[0])
    wait_until(lambda: "../Bin64/Velorin2.exe failed verification." in probe.texts("UpdatesStatusTextBox"),
               "the check to name the changed file")
    repair = wait_until(lambda: probe.widget(main, "updateRepairButton"), "the Repair button")
    screen.click(repair[0])
    yes = wait_until(lambda: probe.widget_with_text("QMessageBox", "QPushButton", "&Yes"), "the repair's preview")
    preview = [text for words, text in probe.reports("widget", "QMessageBox") if "downloaded again" in text]
    check(preview and preview[-1].startswith("1 file, ") and preview[-1].endswith(" MB will be downloaded again. Repair?"),
          f"the preview: {preview}")
    shot("repair-preview", "QMessageBox")
    before = len(requests(request_log))
    probe.mark()
    screen.click(yes)
    wait_until(lambda: [r for r in launches(demo, "PatchHost.exe") if r and r[0] == "repair"], "the installer in repair mode")
    fetched = [r for r in requests(request_log)[before:] if r["service"] == "update" and r["method"] == "GET"]
    # the failed file, and the installer the repair's answer vouches for
    check(sorted(r["target"] for r in fetched) == ["/packages/repair-1600/Bin64/Velorin2.exe.vlbz2",
                                                   "/packages/repair-1600/Updates/PatchHost.exe.vlbz2"],
          f"the repair fetched {[r['target'] for r in fetched]}")
    wait_until(lambda: read_bytes(damaged) == intact, "the changed file to be put back")
    wait_until(probe.first_paints, "the launcher started again after the repair", 90)
    wait_until(lambda: probe.widget(main, "LoggedInWidget"), "the window after the repair")
    wait_until(lambda: screen.pixels(probe.widget(main, "LoggedInWidget")[0]) == lit, "the login after the repair")
    screen.click(wait_until(lambda: probe.tab("Update"), "the Update tab"))
    wait_until(lambda: "All critical simulation files passed verification" in probe.texts("UpdatesStatusTextBox"),
               "the check after the repair")
    log = probe.texts("UpdatesStatusTextBox")
    check("The repair was handed to the installer. Checking the install again." in log, f"after the repair: {log[-3:]}")
    check("../Bin64/Velorin2.exe passed integrity check." in log, "the repaired file was not checked")
    shot("repaired")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the build folder (VelorinLauncher, screen-grab, velorin-standin)")
    parser.add_argument("--shots", help="where the screenshots go (default: the work folder's shots/)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder also when every check held")
    args = parser.parse_args()

    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (scripts/install-deps.sh installs it)")
    work = tempfile.mkdtemp(prefix="velorin-walk-")
    shots = os.path.abspath(args.shots) if args.shots else os.path.join(work, "shots")
    os.makedirs(shots, exist_ok=True)
    try:
        walk(args, work, shots)
    except (WalkFailed, subprocess.CalledProcessError) as failure:
        print(f"walk-through FAILED: {failure}", file=sys.stderr)
        print(f"kept for a look: {work} (launcher.err, services/requests.log, demo/launch.log, shots)", file=sys.stderr)
        return 1
    if args.keep:
        print(f"walk-through passed; screenshots in {shots}, work folder {work}")
        return 0
    shutil.rmtree(work, ignore_errors=True)
    print(f"walk-through passed; screenshots in {shots}" if args.shots else "walk-through passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
