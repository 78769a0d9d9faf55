"""What the window benchmarks share: a local product server of their own and
a warm Wine session (a copy of the test session's prefix) pointed at it, with
the installer stamped under the benchmark's window title."""
import contextlib
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from wine_harness import Wine, WindowDriver  # noqa: E402

SCRIPTS = os.path.join(ROOT, "scripts")


@contextlib.contextmanager
def server_and_session(build, host, work, server_args, title):
    """Yields (wine, server, ports, exe, ui); stops the session and the
    server afterwards. `server_args` are the product server's release
    options (["--test-release"] or ["--release", DIR])."""
    key = subprocess.run(["sed", "-n", "s/^ZV_SIGNING_KEY:STRING=//p", os.path.join(build, "CMakeCache.txt")],
                         capture_output=True, text=True).stdout.strip()
    server = os.path.join(work, "server")
    subprocess.run([os.path.join(SCRIPTS, "product-server.sh"), "stop", server], stdout=subprocess.DEVNULL)
    shutil.rmtree(server, ignore_errors=True)
    subprocess.run([os.path.join(SCRIPTS, "product-server.sh"), "start", server, key, *server_args],
                   check=True, stdout=subprocess.DEVNULL)
    session = os.path.join(work, "session")
    try:
        subprocess.run([os.path.join(SCRIPTS, "wine-session.sh"), "stop", session], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(session, ignore_errors=True)
        subprocess.run([os.path.join(SCRIPTS, "wine-session.sh"), "start", session], check=True,
                       env=dict(os.environ, ZV_WINE_TEMPLATE=os.path.join(build, "wine", "prefix")),
                       stdout=subprocess.DEVNULL)
        wine = Wine(session)
        wine.forget_product()
        ports = wine.use_product_server(server)
        exe = os.path.join(session, "installer.exe")
        subprocess.run([os.path.join(host, "tools", "config_stamp"), "stamp",
                        os.path.join(build, "ZentrovaInstaller.exe"), exe, "--json",
                        '{"channel_id":3101,"display_name":"%s"}' % title], check=True, stdout=subprocess.DEVNULL)
        yield wine, server, ports, exe, WindowDriver(wine, wine.installer_log())
    finally:
        subprocess.run([os.path.join(SCRIPTS, "wine-session.sh"), "stop", session], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run([os.path.join(SCRIPTS, "product-server.sh"), "stop", server], stdout=subprocess.DEVNULL)
