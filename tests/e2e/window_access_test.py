"""The main installer window on screens at 100, 150 and 200 %, and what a
screen reader gets from it (names, roles, states, default actions, focus
events), under Wine and Xvfb. The main window's other scenarios and the
shared helpers are in window_test.py."""
import os
import subprocess
import tempfile

import window_test
from window_test import BOX, MAIN, TITLE, WindowCase
from wine_harness import SESSION_SCRIPT, Wine, WindowDriver, wait_for


class WindowAccessTest(WindowCase):
    # --- high-DPI screens ------------------------------------------------------

    def start_at_dpi(self, dpi):
        """The installer's window in a session of its own whose screen is at
        `dpi` (Wine's LogPixels) and big enough for the window at 200 %."""
        subprocess.run([SESSION_SCRIPT, "stop", self.session], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        session = tempfile.mkdtemp(prefix="dpi%d_" % dpi, dir=self.work)
        env = dict(os.environ, ZV_WINE_TEMPLATE=os.path.join(self.args.session, "prefix"), ZV_XVFB_SCREEN="2048x1536x24")
        subprocess.run([SESSION_SCRIPT, "start", session], env=env, check=True, stdout=subprocess.DEVNULL)
        self.addCleanup(subprocess.run, [SESSION_SCRIPT, "stop", session], stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
        self.wine = Wine(session)
        self.wine.forget_product()
        self.wine.use_product_server(self.args.server)
        for key in (r"HKCU\Control Panel\Desktop",
                    r"HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts"):
            self.wine.reg_set(key, "LogPixels", "REG_DWORD", dpi)
        self.wine.kill_all()  # read when the session's processes start
        self.ui = WindowDriver(self.wine, self.wine.installer_log())
        self.session = session
        return self.start()

    @staticmethod
    def relative(layout, name):
        """A control's rectangle from the window's top-left corner."""
        ox, oy = layout["main_card"][:2]
        l, t, r, b = layout[name]
        return l - ox, t - oy, r - ox, b - oy

    @staticmethod
    def grey_levels(values):
        return len(set(values))

    def test_the_window_scales_with_the_screen(self):
        rects, rows = {}, {}
        for dpi, size in ((96, (664, 480)), (144, (996, 720)), (192, (1328, 960))):
            layout = self.start_at_dpi(dpi)
            self.assertIn("[kit] window quillon_install created %dx%d" % size, self.ui.log())
            self.assertEqual(self.ui.geometry(TITLE), size, "dpi %d" % dpi)
            rects[dpi] = self.relative(layout, "install_btn")
            if dpi != 96:
                self.assertEqual(rects[dpi], tuple(round(v * dpi / 96) for v in rects[96]), "dpi %d" % dpi)
            # The button's text: the middle row of its rectangle, in grey.
            l, t, r, b = layout["install_btn"]
            shot = self.shot("install_%d" % dpi)
            row = (t + b) // 2
            rows[dpi] = [round(0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2]) for p in self.ui.pixels(shot, (l, row, r, row + 1))]
            if dpi == 96:
                # Stretched as Windows stretches an unaware window: 2x, bilinear.
                subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (r - l, b - t, l, t), "+repage",
                                "-filter", "Triangle", "-resize", "200%", "-colorspace", "Gray",
                                os.path.join(self.session, "stretched.png")], check=True)
                stretched = os.path.join(self.session, "stretched.png")
                rows["stretched"] = [p[0] for p in self.ui.pixels(stretched, (0, b - t, 2 * (r - l), b - t + 1))]
            # A real click at the scaled place consents and installs.
            self.ui.click(MAIN, "authorize_option")
            self.wait_event(element_id="authorize_option", page_id="popup_install", setup="enable")
            self.ui.click(MAIN, "install_btn")
            self.wait_log("NotifyInstallStart", 60)
            self.assertEqual(self.exit_code(), 0, self.ui.log()[-3000:])
        print("grey levels along the install button's middle row: 96 dpi stretched 2x: %d, 192 dpi: %d"
              % (self.grey_levels(rows["stretched"]), self.grey_levels(rows[192])))
        self.assertLess(self.grey_levels(rows[192]), 0.75 * self.grey_levels(rows["stretched"]))

    # --- what screen readers get ----------------------------------------------

    def accessible_listing(self, window=MAIN):
        """The window's client object and children as an MSAA client lists
        them: [(id, role, name, states, value, (l, t, w, h))]."""
        rc, out = self.wine.run(self.args.accessible, "list", window, timeout=60)
        self.assertEqual(rc, 0, out)
        rows = []
        for line in out.splitlines():
            parts = line.split("\t")
            if len(parts) == 6 and parts[0].isdigit():  # Wine's own lines aside
                rows.append((int(parts[0]), parts[1], parts[2], set(filter(None, parts[3].split(","))), parts[4],
                             tuple(int(v) for v in parts[5].split(","))))
        self.assertTrue(rows, out)
        return rows

    def accessible_item(self, name, window=MAIN):
        found = [r for r in self.accessible_listing(window) if r[2] == name]
        self.assertEqual(len(found), 1, "%r in %r" % (name, self.accessible_listing(window)))
        return found[0]

    def default_action(self, name, window=MAIN):
        rc, out = self.wine.run(self.args.accessible, "do", window, name, timeout=60)
        self.assertEqual(rc, 0, out)

    def test_a_screen_reader_reads_and_operates_the_start_card(self):
        # A fast install would leave the installing card before its
        # progress bar could be read.
        self.serve_slow_setup(8000)
        layout = self.start()
        rows = self.accessible_listing()
        print("accessible tree of the start card:\n" + "\n".join(
            "%d %s %r [%s] %r %s" % (i, role, name, ",".join(sorted(states)), value, place)
            for i, role, name, states, value, place in rows))
        self.assertEqual(rows[0][:3], (0, "client", TITLE))
        by_name = {r[2]: r for r in rows}
        for name, role in (("最小化", "pushbutton"), ("关闭", "pushbutton"), ("立即安装", "pushbutton"),
                           ("阅读并同意用户协议和隐私条款", "checkbutton"), ("用户协议", "link"),
                           ("隐私条款", "link"), ("自定义安装", "link"), ("阅读并同意", "text")):
            self.assertIn(name, by_name, rows)
            self.assertEqual(by_name[name][1], role, name)
        consent, install = by_name["阅读并同意用户协议和隐私条款"], by_name["立即安装"]
        self.assertNotIn("checked", consent[3])
        self.assertIn("focusable", consent[3])
        self.assertIn("unavailable", install[3])
        # The places are the controls' places on the screen.
        l, t, r, b = layout["install_btn"]
        self.assertEqual(install[5], (l, t, r - l, b - t))
        # Nothing of the hidden cards is listed.
        self.assertNotIn("安装位置", by_name)
        self.assertNotIn("安装进度", by_name)

        # The close button's action opens the quit box, which lists its own.
        self.default_action("关闭")
        self.ui.wait_layout(BOX, "close_btn")
        box = self.accessible_listing(BOX)
        buttons = [r for r in box if r[1] == "pushbutton"]
        self.assertIn("关闭", [r[2] for r in buttons])
        self.assertGreaterEqual(len([r for r in buttons if r[2] and r[2] != "关闭"]), 2, box)
        self.default_action("关闭", BOX)
        self.wait_log("[ui] box quit_install_card closed with 8")

        # The consent option's action is the click: reported like one, and
        # the option is checked and the install button available after it.
        self.default_action("阅读并同意用户协议和隐私条款")
        self.wait_event(element_id="authorize_option", page_id="popup_install", setup="enable")
        self.assertTrue(wait_for(lambda: "checked" in self.accessible_item("阅读并同意用户协议和隐私条款")[3], 10))
        self.assertNotIn("unavailable", self.accessible_item("立即安装")[3])
        self.default_action("立即安装")
        self.wait_log("NotifyInstallStart", 60)
        bars = []
        self.assertTrue(wait_for(lambda: bars.extend(r for r in self.accessible_listing() if r[1] == "progressbar")
                                 or bars, 20), self.ui.log()[-3000:])
        bar = bars[0]
        self.assertEqual(bar[2], "安装进度")
        self.assertRegex(bar[4], r"^\d+%$")
        self.assertEqual(self.exit_code(), 0, self.ui.log()[-3000:])

    def test_focus_moves_are_announced(self):
        self.start()
        out_path = os.path.join(self.session, "watch.out")
        with open(out_path, "wb") as out:
            watcher = subprocess.Popen(["wine", self.args.accessible, "watch", MAIN, "12"], env=self.wine.env,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: watcher.poll() is None and watcher.kill())
        def read():
            with open(out_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        self.assertTrue(wait_for(lambda: "ready" in read(), 30), read())
        wid = self.ui.xdotool("search", "--onlyvisible", "--name", TITLE).split()[0]
        self.ui.xdotool("windowactivate", "--sync", wid)
        self.ui.key("Tab")
        self.assertTrue(wait_for(lambda: "focus\t" in read(), 10), read())
        focus = [l.split("\t") for l in read().splitlines() if l.startswith("focus\t")]
        self.assertEqual(focus[0][2], "最小化", read())  # the first control in the tab order
        self.ui.key("Tab")
        self.assertTrue(wait_for(lambda: len([l for l in read().splitlines() if l.startswith("focus\t")]) >= 2, 10))
        focus = [l.split("\t") for l in read().splitlines() if l.startswith("focus\t")]
        self.assertEqual(focus[1][2], "关闭", read())
        watcher.wait(timeout=30)
        self.ui.quit_through_box()
        self.assertEqual(self.exit_code(60), 0)


if __name__ == "__main__":
    window_test.main()
