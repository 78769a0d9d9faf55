#!/usr/bin/env python3
"""The windowed part of `make demo`: runs the installer with its window in a
Wine session, clicks through it as a user would (through the X server), and
saves a screenshot of each stage, cropped to the window. With "sdk" and the
stand-in IPC peer, the SDK window (install-ui 1) for an app instead: its
start and installing cards, then the store's "app ready" ends it.

With "dpi" and a DPI, only the start card, as the window draws itself on a
screen of that scale (the session's LogPixels set by the caller).

usage: demo_window.py SESSION_DIR INSTALLER_EXE SERVER_STATE OUT_DIR [sdk PEER_EXE | dpi DPI]"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from wine_harness import Wine, WindowDriver, control, wait_for  # noqa: E402

MAIN = "quillon_install"
BOX = "quillon_install_messagebox"
SDK = "quillon_install_sdk"


def crop_to(ui, full, path, window):
    layout = ui.layout(window)
    l = min(v[0] for v in layout.values()) - 40
    t = min(v[1] for v in layout.values()) - 16
    r = max(v[2] for v in layout.values()) + 20
    b = max(v[3] for v in layout.values()) + 16
    subprocess.run(["convert", full, "-crop", "%dx%d+%d+%d" % (r - l, b - t, l, t), "+repage", path], check=True)


def save_cropped(ui, path, rect):
    """A screenshot of the screen's `rect` (l, t, r, b) at `path`."""
    full = ui.screenshot(path + ".full.png")
    l, t, r, b = rect
    subprocess.run(["convert", full, "-crop", "%dx%d+%d+%d" % (r - l, b - t, l, t), "+repage", path], check=True)
    os.remove(full)


def sdk_demo(session, exe, server, out_dir, peer):
    wine = Wine(session)
    ui = WindowDriver(wine, wine.installer_log())
    control(server, "/__control/fault", {"path": "/files/client.7z#rate", "mode": "350000", "count": 50})
    control(server, "/__control/fault", {"path": "/v3/zntv_get_app_detail", "mode": "apptype3", "count": 5})
    ui.mark()
    out = open(os.path.join(session, "sdk-demo.out"), "wb")
    proc = subprocess.Popen(["wine", exe, "--install-ui=1", "--app-install-mode=1"], env=dict(wine.env, ZV_KIT_LAYOUT_LOG="1"),
                            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    shots = []

    def shot(name, what):
        time.sleep(0.6)
        path = os.path.join(out_dir, name + ".png")
        full = ui.screenshot(path + ".full.png")
        crop_to(ui, full, path, SDK)
        os.remove(full)
        shots.append((path, what))

    rc = -1
    try:
        ui.wait_layout(SDK, "install_btn")
        shot("6-sdk-start", "the SDK window for an app of type 3: its name and icon from the app-detail service, "
             "\"运行\" in the title and on the button")
        ui.click(SDK, "authorize_option")
        ui.click(SDK, "install_btn")
        wait_for(lambda: any(" bar " in l and int(l.rsplit(" bar ", 1)[1]) >= 20
                             for l in ui.log().splitlines() if "[ui] progress" in l), 60)
        shot("7-sdk-installing", "the SDK window installing: one progress line")
        wait_for(lambda: "[ui] sdk install finished" in ui.log(), 240)
        event = ('{"app_id":"com.example.game","state":"app_install_complete","progress":"1","completed_size":"1",'
                 '"total_size":"1","download_speed":"0","is_installing_engine":false}')
        wine.run(peer, "--client", "40001", "--send", "10008,50001," + event, "--run-ms", "500", timeout=60)
        rc = proc.wait(timeout=120)
    finally:
        if proc.poll() is None:
            proc.kill()
        out.close()
    print("=== SDK window: ZentrovaInstaller.exe --install-ui=1 --app-install-mode=1 exited with code %d" % rc)
    for line in ui.log().splitlines():
        if "[ui] sdk" in line or "[ui] app " in line or "[ui] card" in line:
            print("  " + line.split("]: ", 1)[-1])
    print("=== screenshots:")
    for path, what in shots:
        print("  %s: %s" % (path, what))
    return rc


def dpi_demo(session, exe, out_dir, dpi):
    wine = Wine(session)
    ui = WindowDriver(wine, wine.installer_log())
    ui.mark()
    out = open(os.path.join(session, "dpi-demo.out"), "wb")
    proc = subprocess.Popen(["wine", exe], env=dict(wine.env, ZV_KIT_LAYOUT_LOG="1"), stdin=subprocess.DEVNULL,
                            stdout=out, stderr=subprocess.STDOUT)
    try:
        layout = ui.wait_layout(MAIN, "install_btn", 60)
        time.sleep(0.6)
        path = os.path.join(out_dir, "8-start-card-%ddpi.png" % dpi)
        l, t, r, b = layout["main_card"]
        save_cropped(ui, path, (l, t, r, b))
        ui.quit_through_box()
        rc = proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
        out.close()
    print("  %s: the start card at %d dpi, %dx%d (exit code %d)" % (path, dpi, r - l, b - t, rc))
    return rc


def main():
    session, exe, server, out_dir = sys.argv[1:5]
    os.makedirs(out_dir, exist_ok=True)
    if len(sys.argv) > 6 and sys.argv[5] == "sdk":
        return sdk_demo(session, exe, server, out_dir, sys.argv[6])
    if len(sys.argv) > 6 and sys.argv[5] == "dpi":
        return dpi_demo(session, exe, out_dir, int(sys.argv[6]))
    wine = Wine(session)
    ui = WindowDriver(wine, wine.installer_log())
    # The client archive comes slowly enough to watch the progress.
    control(server, "/__control/fault", {"path": "/files/client.7z#rate", "mode": "350000", "count": 50})
    ui.mark()
    out = open(os.path.join(session, "window-demo.out"), "wb")
    proc = subprocess.Popen(["wine", exe], env=dict(wine.env, ZV_KIT_LAYOUT_LOG="1"), stdin=subprocess.DEVNULL,
                            stdout=out, stderr=subprocess.STDOUT)
    shots = []

    def shot(name, what, window=MAIN):
        time.sleep(0.6)
        path = os.path.join(out_dir, name + ".png")
        l, t, r, b = (ui.layout(window) or {}).get("main_card") or ui.layout(window)["close_btn"]
        if window == BOX:
            layout = ui.layout(BOX)
            l = min(v[0] for v in layout.values()) - 40
            t = min(v[1] for v in layout.values()) - 16
            r = max(v[2] for v in layout.values()) + 20
            b = max(v[3] for v in layout.values()) + 16
        save_cropped(ui, path, (l, t, r, b))
        shots.append((path, what))

    try:
        ui.wait_layout(MAIN, "install_btn")
        shot("1-start-card", "the start card: consent line, install button (disabled until consent), custom block closed")
        ui.click(MAIN, "expand_btn")
        wait_for(lambda: ui.geometry("Corvell") == (664, 580), 10)
        ui.wait_layout(MAIN, "install_path_edit")
        shot("2-custom-card", "the custom block open (664x580): install folder, browse button, three shell options")
        ui.click(MAIN, "authorize_option")
        ui.click(MAIN, "install_btn")
        wait_for(lambda: any(" bar " in l and int(l.rsplit(" bar ", 1)[1]) >= 20
                             for l in ui.log().splitlines() if "[ui] progress" in l), 60)
        shot("3-installing", "installing: the carousel picture, the percentage text and the progress bar")
        box = ui.open_box(MAIN, "close_btn")
        shot("4-quit-box", "the quit box over the window: asks before ending the install", BOX)
        ui.click(BOX, "cancel_btn")
        wait_for(lambda: "card installing_card -> install_complete_card" in ui.log(), 120)
        shot("5-complete", "the end: the install has completed; the complete card lasts a moment (the window "
             "completes by itself and hands over to the store), so this is the last frame before it closes")
        rc = proc.wait(timeout=120)
    finally:
        if proc.poll() is None:
            proc.kill()
        out.close()
    print("=== windowed first install: ZentrovaInstaller.exe exited with code %d" % rc)
    for line in ui.log().splitlines():
        if "[ui] card" in line or "[ui] box" in line or ("[ui] progress" in line and
                                                         int(line.rsplit(" bar ", 1)[1]) % 25 == 0):
            print("  " + line.split("]: ", 1)[-1])
    print("=== screenshots:")
    for path, what in shots:
        print("  %s: %s" % (path, what))
    return rc


if __name__ == "__main__":
    sys.exit(main())
