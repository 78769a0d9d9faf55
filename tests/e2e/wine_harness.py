"""Helpers for end-to-end scenarios that run the real installer under Wine in
the build tree's Wine session (see scripts/wine-session.sh): the prefix and
its registry (Wine), the product server's controls, the window driver, and
InstallerCase, the base every scenario class derives from."""
import datetime
import os
import re
import shutil
import subprocess
import tempfile
import unittest

# The product's registry key (machine and user hives) and the installer's log
# file name: the same for every scenario.
PRODUCT_KEY = r"HKLM\SOFTWARE\Corvell\Zentrova"
USER_PRODUCT_KEY = r"HKCU\SOFTWARE\Corvell\Zentrova"
# The installer's own administrator settings (service hosts, CA, collector).
ADMIN_SETTINGS_KEY = r"HKLM\SOFTWARE\Corvell\ZentrovaInstaller"
LOG_NAME = "quillon_install.log"
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SESSION_SCRIPT = os.path.join(ROOT, "scripts", "wine-session.sh")
COLLECTOR_SCRIPT = os.path.join(ROOT, "scripts", "telemetry-collector.sh")


class Wine:
    def __init__(self, session):
        self.session = os.path.abspath(session)
        self.telemetry_host = "127.0.0.1:9"  # nothing listens there: events wait in the store
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": os.path.join(self.session, "prefix"),
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "winemenubuilder.exe=d;winebrowser.exe=d;mscoree=d;mshtml=d;winedbg.exe=d",
        })
        display = os.path.join(self.session, "display")
        if os.path.exists(display):
            with open(display) as f:
                self.env["DISPLAY"] = f.read().strip()

    def run(self, *args, timeout=120, stdin=subprocess.DEVNULL, cwd=None):
        """Runs a Windows program; output goes to a file so Wine's helper
        processes never hold our pipes. `cwd`, a host folder inside the
        prefix, becomes the program's working folder. Returns (exit code,
        output)."""
        out_path = os.path.join(self.session, "e2e-run.out")
        with open(out_path, "wb") as out:
            rc = subprocess.run(["wine", *args], env=self.env, stdin=stdin, stdout=out,
                                stderr=subprocess.STDOUT, timeout=timeout, cwd=cwd).returncode
        with open(out_path, "rb") as f:
            return rc, f.read().decode("utf-8", "replace")

    def kill_all(self):
        """Ends every Windows process of the session and waits until the
        wineserver itself has gone: a program started while the killed
        server is still shutting down attaches to it and dies with it
        ("wine client error", exit code 1)."""
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, stderr=subprocess.DEVNULL)

    def popen(self, *args):
        return subprocess.Popen(["wine", *args], env=self.env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def c_drive(self, *parts):
        return os.path.join(self.session, "prefix", "drive_c", *parts)

    def temp_dir(self):
        """The Windows temporary folder of the prefix's user, as a host path."""
        users = self.c_drive("users")
        for user in sorted(os.listdir(users)):
            for candidate in (("Temp",), ("AppData", "Local", "Temp")):
                path = os.path.join(users, user, *candidate)
                if user != "Public" and os.path.isdir(path):
                    return path
        raise RuntimeError("no Temp folder in " + users)

    def installer_log(self):
        """The installer's log file in this prefix, as a host path."""
        return os.path.join(self.temp_dir(), "Corvell", "Zentrova", LOG_NAME)

    def reg_query(self, key, name):
        """(type, value) of a registry value, or None. Read through `reg
        export`, since Wine's `reg query` prints no QWORD values."""
        out_file = os.path.join(self.session, "e2e-export.reg")
        if os.path.exists(out_file):
            os.remove(out_file)
        rc, _ = self.run("reg", "export", key, out_file, "/y")
        if rc != 0 or not os.path.exists(out_file):
            return None
        with open(out_file, "rb") as f:
            text = f.read().decode("utf-16")
        section = text.split("\r\n\r\n", 2)[1] if "\r\n\r\n" in text else text
        label = '@' if name == "" else '"%s"' % re.escape(name)  # "@" is the default value
        m = re.search(r'^%s=(.*)$' % label, section, re.M)
        if not m:
            return None
        raw = m.group(1).strip()
        if raw.startswith('"'):
            return "REG_SZ", raw[1:-1].replace('\\"', '"').replace("\\\\", "\\")
        if raw.startswith("dword:"):
            return "REG_DWORD", int(raw[6:], 16)
        if raw.startswith("hex(b):"):
            data = bytes(int(b, 16) for b in raw[7:].split(","))
            return "REG_QWORD", int.from_bytes(data, "little")
        return "OTHER", raw

    def reg_delete(self, key):
        self.run("reg", "delete", key, "/f")

    def reg_set(self, key, name, kind, value):
        # A prefix just copied from a live session's may need a moment before
        # its first registry write goes through: three tries, a second apart.
        import time
        for attempt in range(3):
            rc, out = self.run("reg", "add", key, "/v", name, "/t", kind, "/d", str(value), "/f")
            if rc == 0:
                return
            time.sleep(1)
        raise RuntimeError("reg add %s %s failed (%d): %s" % (key, name, rc, out))

    def use_product_server(self, server_state, trust_in_root_store=False):
        """Points the installer's services at the local product server and
        trusts its test CA, so no run ever looks for the production hosts:
        libcurl through the installer's TrustedCaFile setting and, when asked,
        WinHTTP through the machine's root store. Only sessions of their own
        ask: the shared test session keeps an untouched root store, where the
        test CA is untrusted (a WinHTTP test relies on that)."""
        import json
        with open(os.path.join(server_state, "ports.json")) as f:
            ports = json.load(f)
        key = ADMIN_SETTINGS_KEY
        # Events go to a loopback collector, or to a closed loopback port when
        # the test runs none: never to the production host.
        self.reg_set(key, "TelemetryHost", "REG_SZ", self.telemetry_host)
        self.reg_set(key, "ServiceHost", "REG_SZ", "localhost:%d" % ports["https"])
        self.reg_set(key, "ServiceTestHost", "REG_SZ", "localhost:%d" % ports["https"])
        self.reg_set(key, "TrustedCaFile", "REG_SZ", self.windows_path(ports["ca"]))
        if trust_in_root_store:
            self.trust_root(ports["ca"])
        return ports

    def use_collector(self, collector_state):
        """Points the installer's telemetry at the local collector of
        `collector_state` (tools/telemetry_collector.py)."""
        import json
        with open(os.path.join(collector_state, "ports.json")) as f:
            port = json.load(f)["port"]
        self.telemetry_host = "127.0.0.1:%d" % port
        self.reg_set(ADMIN_SETTINGS_KEY, "TelemetryHost", "REG_SZ", self.telemetry_host)
        return port

    def trust_root(self, pem_path):
        """Adds a CA certificate to the machine's root store, as an
        administrator deploying a private CA would. The store keeps each
        certificate under its SHA-1 thumbprint as a serialized element: the
        property id 32 (the encoded certificate), a reserved 1, the length,
        then the DER bytes."""
        import hashlib
        import ssl
        import struct
        with open(pem_path) as f:
            der = ssl.PEM_cert_to_DER_cert(f.read())
        blob = struct.pack("<III", 32, 1, len(der)) + der
        reg_file = os.path.join(self.session, "e2e-root.reg")
        with open(reg_file, "w", encoding="ascii") as f:
            f.write("Windows Registry Editor Version 5.00\n\n")
            f.write("[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\%s]\n"
                    % hashlib.sha1(der).hexdigest().upper())
            f.write('"Blob"=hex:%s\n' % ",".join("%02x" % b for b in blob))
        rc, out = self.run("regedit", "/s", self.windows_path(reg_file))
        if rc != 0:
            raise RuntimeError("importing the root certificate failed: " + out)

    def forget_product(self):
        """Removes what earlier runs left of the product in this prefix (its
        keys, its folders, the download cache, the log): a first install."""
        import shutil
        for key in (PRODUCT_KEY, USER_PRODUCT_KEY,
                    r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Zentrova",
                    r"HKLM\SOFTWARE\Classes\Zentrova"):
            self.reg_delete(key)
        for path in (self.installer_log(), self.c_drive("Program Files", "Corvell", "Zentrova"),
                     self.c_drive("ZentrovaData")):
            if os.path.isdir(path):
                shutil.rmtree(path, ignore_errors=True)
            elif os.path.exists(path):
                os.remove(path)

    def windows_path(self, host_path):
        return "Z:" + os.path.abspath(host_path).replace("/", "\\")


def first_log_time(log, text):
    """When (seconds since 1970, local time as the log writes it) the first
    installer log line holding `text` was written; None when there is none."""
    for line in log.splitlines():
        m = re.match(r"^\[(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})\]", line)
        if m and text in line:
            mo, d, h, mi, sec, ms = (int(g) for g in m.groups())
            return datetime.datetime(datetime.date.today().year, mo, d, h, mi, sec, ms * 1000).timestamp()
    return None


def serve_release(server_state, release_dir):
    """Makes the product server of `server_state` offer `release_dir` (None:
    the release it started with)."""
    control(server_state, "/__control/release", {"dir": release_dir})

def control(server_state, path, body=None):
    """GET (no body) or POST a control path of the product server of
    `server_state`; its JSON answer (None when empty)."""
    import json
    import urllib.request
    with open(os.path.join(server_state, "ports.json")) as f:
        port = json.load(f)["http"]
    data = json.dumps(body).encode() if body is not None else None
    with urllib.request.urlopen(urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=data),
                                timeout=10) as r:
        return json.loads(r.read() or b"null")


def wait_for(done, seconds=20):
    """Polls `done` every 0.1 s; its last answer."""
    import time
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if done():
            return True
        time.sleep(0.1)
    return done()


def read_jsonl(path):
    """The JSON lines of a stand-in program's log; empty when there is none."""
    import json
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


class WindowDriver:
    """Drives the installer's windows as a user does: clicks and key presses
    through the X server (xdotool) at the controls' screen rectangles, which
    the window kit logs when ZV_KIT_LAYOUT_LOG is set; geometry from the X
    server; screenshots of the root window (ImageMagick)."""

    LAYOUT = re.compile(r"\[kit\] layout (\w+) (\d+)x(\d+): (.*)$")

    def __init__(self, wine, log_path):
        self.wine = wine
        self.log_path = log_path
        self.offset = 0

    def mark(self):
        """Later reads see only what the log gains from now on."""
        self.offset = os.path.getsize(self.log_path) if os.path.exists(self.log_path) else 0

    def log(self):
        if not os.path.exists(self.log_path):
            return ""
        with open(self.log_path, "rb") as f:
            f.seek(self.offset)
            return f.read().decode("utf-8", "replace")

    def layout(self, window_class):
        """{name: (l, t, r, b)} of the latest layout line of that window, or None."""
        found = None
        for line in self.log().splitlines():
            m = self.LAYOUT.search(line)
            if m and m.group(1) == window_class:
                found = {n: tuple(int(v) for v in r.split(","))
                         for n, r in (item.split("=") for item in m.group(4).split())}
        return found

    def wait_layout(self, window_class, control, seconds=30):
        """The window's layout once `control` is shown in it."""
        ok = wait_for(lambda: (self.layout(window_class) or {}).get(control) is not None, seconds)
        if not ok:
            raise AssertionError("%s never showed %s:\n%s" % (window_class, control, self.log()[-3000:]))
        return self.layout(window_class)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.wine.env, capture_output=True, text=True,
                              timeout=30).stdout

    def click(self, window_class, control):
        l, t, r, b = self.wait_layout(window_class, control)[control]
        self.xdotool("mousemove", str((l + r) // 2), str((t + b) // 2))
        import time
        time.sleep(0.2)
        self.xdotool("click", "1")

    def key(self, *keys):
        for k in keys:
            self.xdotool("key", k)

    def geometry(self, title_part):
        """(width, height) of the first visible X window whose title contains
        `title_part`, or None."""
        ids = self.xdotool("search", "--onlyvisible", "--name", title_part).split()
        for wid in ids:
            out = self.xdotool("getwindowgeometry", wid)
            m = re.search(r"Geometry: (\d+)x(\d+)", out)
            if m:
                return int(m.group(1)), int(m.group(2))
        return None

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.wine.env, check=True, timeout=60)
        return path

    @staticmethod
    def pixel(path, x, y):
        out = subprocess.run(["convert", path, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                             capture_output=True, text=True, check=True).stdout
        m = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1])
        return tuple(int(v) for v in m.groups())

    @staticmethod
    def pixels(path, rect):
        """Every (r, g, b) of a screen rectangle."""
        l, t, r, b = rect
        out = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (r - l, b - t, l, t), "-depth", "8", "txt:-"],
                             capture_output=True, text=True, check=True).stdout
        return [tuple(int(v) for v in m) for m in re.findall(r": \((\d+),(\d+),(\d+)", out)]

    @staticmethod
    def distinct_colours(path, rect):
        """How many different colours a screen rectangle holds (text drawn
        in a label shows as many)."""
        l, t, r, b = rect
        out = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (r - l, b - t, l, t), "-unique-colors",
                              "txt:-"], capture_output=True, text=True, check=True).stdout
        return max(0, len(out.splitlines()) - 1)

    def created(self, window_class):
        """How many windows of that class were created (since mark())."""
        return self.log().count("[kit] window %s created" % window_class)

    def open_box(self, window_class, control, box_class="quillon_install_messagebox"):
        """Clicks `control` and waits for a new box to show; its layout."""
        before = self.created(box_class)
        self.click(window_class, control)
        if not wait_for(lambda: self.created(box_class) > before and
                        (self.layout(box_class) or {}).get("close_btn") is not None, 30):
            raise AssertionError("no new %s:\n%s" % (box_class, self.log()[-3000:]))
        import time
        time.sleep(0.3)
        return self.layout(box_class)

    def quit_through_box(self, seconds=60):
        """Closes the main window as a user does: its close button, then the
        quit box's confirm."""
        self.open_box("quillon_install", "close_btn")
        self.click("quillon_install_messagebox", "confirm_btn")

    def run_to_exit(self, args, timeout=300, env=None):
        """Runs the installer and answers whatever window it shows by quitting
        (the main window's close button and the quit box's confirm; a lone
        box's confirm). Returns the exit code."""
        import time
        self.mark()
        out = open(os.path.join(self.wine.session, "e2e-window-run.out"), "wb")
        run_env = dict(self.wine.env, ZV_KIT_LAYOUT_LOG="1", **(env or {}))
        p = subprocess.Popen(["wine", *args], env=run_env, stdin=subprocess.DEVNULL, stdout=out,
                             stderr=subprocess.STDOUT)
        end = time.monotonic() + timeout
        clicked = set()
        try:
            while p.poll() is None and time.monotonic() < end:
                box = self.layout("quillon_install_messagebox") or {}
                main = self.layout("quillon_install") or {}
                if "confirm_btn" in box and "box" not in clicked:
                    clicked.add("box")
                    self.click("quillon_install_messagebox", "confirm_btn")
                elif "close_btn" in main and "main" not in clicked and "box" not in clicked:
                    clicked.add("main")
                    self.click("quillon_install", "close_btn")
                time.sleep(0.3)
            return p.wait(timeout=max(1, end - time.monotonic()))
        finally:
            if p.poll() is None:
                p.kill()
            out.close()


def start_session(path, template_session):
    """A Wine session of its own in `path`, its prefix a copy of the test
    session's (`template_session`): what one scenario does there stays there."""
    env = dict(os.environ, ZV_WINE_TEMPLATE=os.path.join(template_session, "prefix"))
    subprocess.run([SESSION_SCRIPT, "start", path], env=env, check=True, stdout=subprocess.DEVNULL)
    return Wine(path)


def stop_session(path):
    subprocess.run([SESSION_SCRIPT, "stop", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class InstallerCase(unittest.TestCase):
    """The base of the Wine end-to-end scenarios. For the class: a work
    folder, the installer stamped with `block` (`self.exe`), the release the
    product server offers while the class runs, and the Wine session its
    scenarios run in; for each scenario, the product server's faults reset.

    `session_per` says where the scenarios run: "case", a fresh session for
    each (a copy of the test session's prefix, gone with the scenario);
    "class", one for the class; None, the test session itself.

    `args` is the test program's parsed options (run_cases sets it): at least
    exe, stamp, session and server; release when the class serves one."""

    args = None
    block = None            # the configuration block's JSON; None: no stamped installer
    work_prefix = "zv_e2e_"
    session_per = "case"
    serves_release = True   # offer args.release (or what served_release() gives) while the class runs
    resets_server = True    # clear the product server's faults, requests and policy before each scenario

    @classmethod
    def served_release(cls):
        """The release the class's product server offers."""
        return cls.args.release

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix=cls.work_prefix)
        cls.exe = os.path.join(cls.work, "installer.exe")
        if cls.block is not None:
            subprocess.run([cls.args.stamp, "stamp", cls.args.exe, cls.exe, "--json", cls.block], check=True)
        if cls.serves_release:
            serve_release(cls.args.server, cls.served_release())
        if cls.session_per == "class":
            cls.session = os.path.join(cls.work, "session")
            cls.wine = start_session(cls.session, cls.args.session)
        elif cls.session_per is None:
            cls.wine = Wine(cls.args.session)

    @classmethod
    def tearDownClass(cls):
        if cls.session_per == "class":
            stop_session(cls.session)
        if cls.serves_release:
            serve_release(cls.args.server, None)  # the shared server's own release for the next test program
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        if self.resets_server:
            control(self.args.server, "/__control/reset", {})
        if self.session_per == "case":
            self.session = tempfile.mkdtemp(prefix="session_", dir=self.work)
            self.wine = start_session(self.session, self.args.session)

    def tearDown(self):
        # Also called by a scenario that wants a fresh session half-way
        # (tearDown, then setUp).
        if self.session_per == "case":
            stop_session(self.session)
            shutil.rmtree(self.session, ignore_errors=True)

    def control(self, path, body=None):
        return control(self.args.server, path, body)

    def start_collector(self):
        """The telemetry collector, in the scenario's session folder
        (`self.collector`) and stopped with it; the installer is pointed at
        it. Needs the program's --key option."""
        self.collector = os.path.join(self.session, "collector")
        subprocess.run([COLLECTOR_SCRIPT, "start", self.collector, self.args.key], check=True, stdout=subprocess.DEVNULL)
        self.addCleanup(subprocess.run, [COLLECTOR_SCRIPT, "stop", self.collector], stdout=subprocess.DEVNULL)
        self.wine.use_collector(self.collector)


def parse_options(options):
    """Parses the test program's options (each required) and hands them to
    InstallerCase and its subclasses: the options, and the arguments left
    for unittest."""
    import argparse
    parser = argparse.ArgumentParser()
    for name in options:
        parser.add_argument("--" + name, required=True)
    args, rest = parser.parse_known_args()
    InstallerCase.args = args
    return args, rest
