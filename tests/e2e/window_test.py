"""The main installer window driven as a user drives it, under Wine and Xvfb:
real clicks and key presses through the X server, geometry read from the X
server, screenshots checked by regions. Each scenario runs the real
installer in a Wine session of its own against the local product server."""
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

from wine_harness import (PRODUCT_KEY, InstallerCase, WindowDriver, control, parse_options,
                          serve_release, wait_for)

ARGS = None
TITLE = "CorvellZentrova-WindowTest"
MAIN = "quillon_install"
BOX = "quillon_install_messagebox"
SDK = "quillon_install_sdk"


class WindowCase(InstallerCase):
    """The window scenarios' base (here, sdk_window_test.py and
    window_access_test.py): a session of its own with no product, the
    installer started with the layout log on, and the helpers that read its
    log, its events, its screenshots and the product server's requests."""

    block = '{"channel_id":3101,"display_name":"%s"}' % TITLE
    work_prefix = "zv_e2e_window_"

    def setUp(self):
        super().setUp()
        self.log = self.wine.installer_log()
        self.wine.forget_product()
        self.wine.use_product_server(ARGS.server)
        self.ui = WindowDriver(self.wine, self.log)
        self.proc = None

    def tearDown(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        super().tearDown()

    def start(self, *options):
        self.ui.mark()
        self.out = open(os.path.join(self.session, "window-run.out"), "wb")
        self.addCleanup(self.out.close)
        self.proc = subprocess.Popen(["wine", getattr(self, "exe_override", None) or self.exe, *options], env=dict(self.wine.env, ZV_KIT_LAYOUT_LOG="1"),
                                     stdin=subprocess.DEVNULL, stdout=self.out, stderr=subprocess.STDOUT)
        return self.ui.wait_layout(MAIN, "install_btn")

    @staticmethod
    def logged_events(log):
        """(code, parameters) of each "report event: <code> <json>" line."""
        marker = "report event: "
        out = []
        for line in log.splitlines():
            if marker in line:
                code, text = line.split(marker, 1)[1].split(" ", 1)
                out.append((code, json.loads(text)))
        return out

    def has_event(self, log, **keys):
        return any(all(params.get(k) == v for k, v in keys.items()) for _, params in self.logged_events(log))

    def wait_event(self, seconds=30, **keys):
        self.assertTrue(wait_for(lambda: self.has_event(self.ui.log(), **keys), seconds),
                        "never reported an event with %r:\n%s" % (keys, self.ui.log()[-3000:]))

    def wait_log(self, text, seconds=30):
        self.assertTrue(wait_for(lambda: text in self.ui.log(), seconds), "never logged %r:\n%s" %
                        (text, self.ui.log()[-4000:]))

    def exit_code(self, seconds=120):
        return self.proc.wait(timeout=seconds)

    def shot(self, name):
        return self.ui.screenshot(os.path.join(self.session, name + ".png"))

    @staticmethod
    def centre(rect):
        l, t, r, b = rect
        return (l + r) // 2, (t + b) // 2

    def consent_and_install(self):
        self.ui.click(MAIN, "authorize_option")
        self.wait_log('"setup":"enable"')
        self.ui.click(MAIN, "install_btn")
        self.wait_log("[ui] card install_start_card -> installing_card")

    def uploads(self):
        return [r for r in control(ARGS.server, "/__control/requests") if r["path"].startswith("/upload/callback_log")]

    def clipboard(self):
        rc, out = self.wine.run(ARGS.clipboard)
        return out if rc == 0 else None

    def check_package(self, upload):
        """The archive as the server received it: unpacked with 7zz; the
        names of what it holds."""
        self.assertRegex(upload["path"], r"remote_path=zentrova/diagnosis/\d{4}/\d\d/\d\d/[0-9a-f]{32}/\d+\.7z$")
        stored = upload["stored"]
        self.assertTrue(stored and os.path.exists(stored), upload)
        out = os.path.join(self.session, "unpacked")
        shutil.rmtree(out, ignore_errors=True)
        subprocess.run(["7zz", "x", "-bd", "-y", "-o" + out, stored], check=True, stdout=subprocess.DEVNULL)
        names = sorted(os.listdir(out))
        print("diagnosis archive %s holds: %s" % (os.path.basename(stored), names))
        with open(os.path.join(out, "diagnosis.log"), encoding="utf-8") as f:
            facts = f.read()
        self.assertRegex(facts, r"^CPU: .+\nwindows version: .+\nGPU: \n")
        for line in ("GUID: ", "ChannelId: 3101", "env detect desc: ", "Zentrova.exe cpu:", "system cpu usage:"):
            self.assertIn(line, facts)
        # What was collected and what the cap left out is said at the end.
        self.assertRegex(facts, r"\nCollected: %d files, \d+ bytes \(cap 134217728 bytes\)\n$"
                         % len([n for n in names if n.startswith("[")]))
        return names

    def assert_no_work_folders_left(self):
        """The package's administrators-only folders (staging, the archive
        as made, the packing library's copy) go when the package is done."""
        left = [n for n in os.listdir(self.wine.c_drive("ProgramData"))
                if n.startswith(("ZentrovaDiagnosis-", "ZentrovaArchiver-"))]
        self.assertEqual(left, [])

    def recall_requests(self):
        return [r for r in control(ARGS.server, "/__control/requests") if r["path"] == "/v3/zntv_recall"]

    def progress_lines(self):
        return [l for l in self.ui.log().splitlines() if "[ui] progress " in l]

    @staticmethod
    def bar(line):
        return int(line.rsplit(" bar ", 1)[1])

    def app_exe(self):
        """An installer stamped with an app id; the window's title is TITLE."""
        exe = os.path.join(self.session, "app.exe")
        subprocess.run([ARGS.stamp, "stamp", ARGS.exe, exe, "--json",
                        '{"channel_id":3101,"app_id":"com.game.one","display_name":"%s"}' % TITLE], check=True)
        self.exe_override = exe

    def download_bars(self):
        """The progress bar's values while the task downloads, as logged."""
        return [int(b) for b in re.findall(r"\[ui\] progress .* bar (\d+)", self.ui.log())]

    def store_starts(self):
        """Each start of the stand-in store: the pseudo-protocol URL it was given."""
        out = []
        for dirpath, _, files in os.walk(self.wine.c_drive("Program Files")):
            if "ipc_peer.jsonl" in files:
                with open(os.path.join(dirpath, "ipc_peer.jsonl"), encoding="utf-8") as f:
                    for line in f:
                        e = json.loads(line)
                        if e["event"] == "started" and "--pseudo-protocol" in e["argv"]:
                            out.append(e["argv"][e["argv"].index("--pseudo-protocol") + 1])
        return out

    def store_sends(self, app_id, state, progress="0", engine_name=None):
        event = {"app_id": app_id, "state": state, "progress": progress, "completed_size": "1",
                 "total_size": "2", "download_speed": "3", "is_installing_engine": False}
        if engine_name:
            event["engine_name"] = engine_name
        rc, out = self.wine.run(ARGS.peer, "--client", "40001", "--send", "10008,50001," + json.dumps(event),
                                "--run-ms", "500", timeout=60)
        self.assertEqual(rc, 0, out)

    def carousel_release(self, pictures):
        """The sample release plus `pictures` ({name: bytes}), served."""
        release = os.path.join(self.session, "release")
        shutil.copytree(ARGS.release, release)
        for name, data in pictures.items():
            with open(os.path.join(release, name), "wb") as f:
                f.write(data)
        serve_release(ARGS.server, release)
        self.addCleanup(serve_release, ARGS.server, ARGS.release)

    def carousel_run(self, urls):
        exe = os.path.join(self.session, "carousel.exe")
        subprocess.run([ARGS.stamp, "stamp", ARGS.exe, exe, "--json",
                        json.dumps({"channel_id": 3101, "display_name": TITLE, "carousel_image_url": urls})],
                       check=True)
        self.exe_override = exe
        # Slow enough to watch the pictures change every 5 s.
        control(ARGS.server, "/__control/fault", {"path": "/files/client.7z#rate", "mode": "150000", "count": 100})
        self.start()
        self.consent_and_install()

    def shown_pictures(self):
        """(seconds since the first, picture) of each carousel change."""
        import datetime
        out = []
        for line in self.ui.log().splitlines():
            m = re.match(r"\[(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\].*\[ui\] carousel picture \d: (.*)$", line)
            if m:
                t = datetime.datetime.strptime(m.group(1), "%m-%d %H:%M:%S.%f")
                out.append((t, m.group(2).strip()))
        return [((t - out[0][0]).total_seconds(), p) for t, p in out]

    @staticmethod
    def files_url(scheme="https"):
        """The product server's release files; over TLS its certificate
        names localhost."""
        with open(os.path.join(ARGS.server, "ports.json")) as f:
            port = json.load(f)[scheme]
        return ("https://localhost:%d/files/" if scheme == "https" else "http://127.0.0.1:%d/files/") % port

    def flat_png(self, colour):
        """A picture of the display card's size in one flat colour (ImageMagick)."""
        path = os.path.join(self.session, "flat.png")
        subprocess.run(["convert", "-size", "664x355", "xc:" + colour, path], check=True)
        with open(path, "rb") as f:
            return f.read()

    def serve_slow_setup(self, milliseconds):
        """Serves a release whose client setup program takes `milliseconds`,
        which keeps the installing card up that long."""
        release = os.path.join(self.session, "slow-setup")
        subprocess.run([sys.executable, ARGS.make_release, "--out", release, "--setup", ARGS.setup, "--peer",
                        ARGS.peer, "--setup-delay", "client=%d" % milliseconds], check=True,
                       stdout=subprocess.DEVNULL)
        serve_release(ARGS.server, release)
        self.addCleanup(serve_release, ARGS.server, ARGS.release)

    @staticmethod
    def _red(p):
        return p[0] > 150 and p[1] < 110 and p[2] < 110


class MainWindowTest(WindowCase):
    def test_consent_custom_block_and_install(self):
        layout = self.start()
        self.assertEqual(self.ui.geometry(TITLE), (664, 480))
        before = self.ui.pixel(self.shot("start"), *self.centre(layout["install_btn"]))
        # The logo and the consent text were drawn.
        self.assertGreater(self.ui.distinct_colours(self.shot("start"), layout["agreement_label"]), 4)
        self.ui.click(MAIN, "authorize_option")
        self.wait_event(element_id="authorize_option", page_id="popup_install", setup="enable")
        time.sleep(0.5)
        after = self.ui.pixel(self.shot("consented"), *self.centre(layout["install_btn"]))
        self.assertGreater(after[0], before[0] + 60, "the install button lights up: %s -> %s" % (before, after))
        self.ui.click(MAIN, "expand_btn")
        self.assertTrue(wait_for(lambda: self.ui.geometry(TITLE) == (664, 580), 10), self.ui.geometry(TITLE))
        self.ui.wait_layout(MAIN, "install_path_edit")
        self.ui.click(MAIN, "expand_label")
        self.assertTrue(wait_for(lambda: self.ui.geometry(TITLE) == (664, 480), 10), self.ui.geometry(TITLE))
        self.ui.click(MAIN, "install_btn")
        self.wait_log("[ui] card install_start_card -> installing_card")
        self.assertEqual(self.exit_code(), 0, self.ui.log()[-4000:])
        log = self.ui.log()
        self.assertIn("[ui] card installing_card -> install_complete_card", log)
        self.assertIn("install_task exit, success", log)
        self.assertTrue(self.has_event(log, card_id="install_start_card", element_id="install_btn"), log)
        self.assertIsNotNone(self.wine.reg_query(PRODUCT_KEY, "InstallPath"))

    def test_the_window_shows_while_the_policy_service_is_silent(self):
        # The service accepts the policy request and never answers: the
        # window comes once the short wait for the answer is over.
        control(ARGS.server, "/__control/fault", {"path": "/v3/zntv_get_downloader_policy", "mode": "slow:60",
                                                   "count": 2})
        started = time.monotonic()
        self.start()
        shown = time.monotonic() - started
        self.assertIn("self update: no policy answer within 1500 ms, no update check in this run", self.ui.log())
        print("window shown %.1f s after the start with a silent policy service" % shown)
        self.assertLess(shown, 30)
        self.ui.quit_through_box()
        self.assertEqual(self.exit_code(60), 0)

    def test_quit_box_close_keeps_the_window_and_confirm_ends_the_run(self):
        self.start()
        box = self.ui.open_box(MAIN, "close_btn")
        self.assertIn("cancel_btn", box, "the quit box has both buttons")
        shot = self.shot("quit_box")
        self.assertGreater(self.ui.distinct_colours(shot, box["content_label"]), 4, "the question was drawn")
        self.ui.click(BOX, "close_btn")
        self.wait_log("[ui] box quit_install_card closed with 8")
        time.sleep(1)
        self.assertIsNone(self.proc.poll(), "the window stays")
        self.assertEqual(self.ui.geometry(TITLE), (664, 480))
        self.ui.quit_through_box()
        self.assertEqual(self.exit_code(60), 0)
        log = self.ui.log()
        self.assertIn("[ui] box quit_install_card closed with 1", log)
        clicks = [l for l in log.splitlines() if '"element_id":"confirm_btn"' in l and "yq_clck" in l]
        self.assertEqual(len(clicks), 1, log)
        self.assertIn('"duration_time"', clicks[0])
        self.assertIn('"source_card_id":"install_start_card"', clicks[0])

    def test_keyboard_reaches_every_control(self):
        self.start()
        wid = self.ui.xdotool("search", "--onlyvisible", "--name", TITLE).split()[0]
        self.ui.xdotool("windowactivate", "--sync", wid)
        # Tab order: minimise, close, then the consent option.
        self.ui.key("Tab", "Tab", "Tab", "space")
        self.wait_event(element_id="authorize_option", page_id="popup_install", setup="enable")
        self.ui.key("shift+Tab", "Tab", "Return")
        self.wait_log('"setup":"disable"')
        self.ui.key("Escape")
        self.ui.wait_layout(BOX, "confirm_btn")
        self.ui.key("Escape")
        self.wait_log("[ui] box quit_install_card closed with 8")
        self.assertIsNone(self.proc.poll())
        self.ui.quit_through_box()
        self.assertEqual(self.exit_code(60), 0)

    def test_progress_while_downloading_feedback_box_and_links(self):
        control(ARGS.server, "/__control/fault", {"path": "/files/client.7z#rate", "mode": "400000", "count": 100})
        layout = self.start()
        # A link opens with the shell (Wine's browser is switched off here).
        self.ui.click(MAIN, "agreement_label")
        self.wait_log('"element_id":"terms_label"')
        self.wait_log("[ui] open https://www.zentrova.corvell.com/agreement.html")
        self.consent_and_install()
        self.assertTrue(wait_for(lambda: any(0 < self.bar(l) < 100 for l in self.progress_lines()), 60),
                        "\n".join(l for l in self.ui.log().splitlines() if "progress" in l or "card" in l
                                   or "download" in l.lower())[-3000:])
        line = [l for l in self.progress_lines() if 0 < self.bar(l) < 100][-1]
        self.assertRegex(line, r"\[ui\] progress \d+\.\d\d% 正在下载Zentrova组件，请稍候\.\.\. bar \d+")
        installing = self.ui.layout(MAIN)
        shot = self.shot("installing")
        l, t, r, b = installing["installing_progress"]
        filled, track = self.ui.pixel(shot, l + 2, (t + b) // 2), self.ui.pixel(shot, r - 3, (t + b) // 2)
        self.assertGreater(filled[0], track[0] + 80, "filled %s, track %s" % (filled, track))
        self.assertGreater(self.ui.distinct_colours(shot, installing["installing_precent_label"]), 4)
        # The feedback link opens the feedback box; its close button keeps the run going.
        box = self.ui.open_box(MAIN, "feedback_label", "quillon_install_feedback_box")
        self.assertIn("diagnosis_option", box)
        self.ui.click("quillon_install_feedback_box", "close_btn")
        self.wait_log("[ui] box install_feedback_tip_card closed with 8")
        self.wait_event(card_id="installing_card", element_id="feedback_label")
        self.assertEqual(self.exit_code(), 0, self.ui.log()[-4000:])

    def test_feedback_group_comes_from_the_recall_service(self):
        control(ARGS.server, "/__control/fault", {"path": "/files/client.7z#rate", "mode": "400000", "count": 100})
        self.start()
        # The main window asked the recall service on its worker (signed, a
        # fresh request id); the local server answers group 700100200.
        self.assertTrue(wait_for(lambda: self.recall_requests(), 20))
        recall = self.recall_requests()
        self.assertEqual(len(recall), 1)
        self.assertEqual(recall[0]["verdict"], "signature ok")
        body = json.loads(recall[0]["body"])
        self.assertEqual(body["reqHead"]["cmd"], "RecallBbsFeedbackCfg")
        self.assertRegex(body["reqHead"]["requestId"], r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
        self.assertEqual(body["condition"], {"bid": "zntv", "listS": {"error_code": {"repStr": ["0"]},
                                                                       "scene": {"repStr": ["unkown"]}}})
        # Without the diagnosis option, joining only opens the fetched link
        # (the feedback link shows while installing).
        self.consent_and_install()
        self.ui.open_box(MAIN, "feedback_label", "quillon_install_feedback_box")
        self.ui.click("quillon_install_feedback_box", "diagnosis_option")
        self.ui.click("quillon_install_feedback_box", "joinkx_btn")
        self.wait_log("[ui] open https://kx.zentrova.corvell.com/group/700100200")
        self.assertNotIn("diagnosis", self.ui.log().rsplit("[ui] open https://kx", 1)[1])
        self.assertEqual(self.exit_code(), 0, self.ui.log()[-4000:])

    def test_feedback_box_group_button_sends_a_diagnosis_package(self):
        control(ARGS.server, "/__control/fault", {"path": "/files/client.7z#rate", "mode": "400000", "count": 100})
        self.start()
        self.consent_and_install()
        self.ui.open_box(MAIN, "feedback_label", "quillon_install_feedback_box")
        self.ui.click("quillon_install_feedback_box", "joinkx_btn")  # the diagnosis option is on
        self.wait_log("[ui] open https://kx.zentrova.corvell.com/group/700100200")
        self.wait_log("diagnosis: package made: true, uploaded: true", 90)
        # The event-log export has no implementation under Wine; the package is made anyway.
        self.assertIn("EvtExportLog failed for initial export with", self.ui.log())
        uploads = self.uploads()
        self.assertEqual(len(uploads), 1)
        names = self.check_package(uploads[0])
        self.assertIn("diagnosis.log", names)
        self.assertIn("[temp-install]quillon_install.log", names)
        self.assertTrue(all(n == "diagnosis.log" or n.startswith("[") for n in names), names)
        self.assert_no_work_folders_left()
        remote = uploads[0]["path"].split("remote_path=", 1)[1]
        text = self.clipboard()
        self.assertEqual(text.split("\n"), ["Diagnosis Path: " + remote, "Channel Id: 3101",
                                            "code-0-d0-0-d1-0-d2-0-d3-0"], text)
        self.assertEqual(self.exit_code(), 0, self.ui.log()[-4000:])

    def test_message_box_feedback_link_sends_a_diagnosis_package(self):
        self.start()
        self.ui.open_box(MAIN, "close_btn")
        self.ui.click("quillon_install_messagebox", "feedback_label")
        self.wait_log("diagnosis: package made: true, uploaded: true", 90)
        uploads = self.uploads()
        self.assertEqual(len(uploads), 1)
        self.assertIn("diagnosis.log", self.check_package(uploads[0]))
        self.assert_no_work_folders_left()
        self.assertTrue(self.clipboard().startswith("Diagnosis Path: zentrova/diagnosis/"))
        self.ui.click("quillon_install_messagebox", "confirm_btn")
        self.assertEqual(self.exit_code(60), 0)

    def test_failure_shows_the_network_text_in_red(self):
        # The update service accepts and never answers: the failure still
        # comes within the answer budget, not after every attempt's limit.
        control(ARGS.server, "/__control/fault", {"path": "/v3/zntv_client_update", "mode": "slow:600",
                                                   "count": 1000})
        try:
            self.start()
            clicked = time.monotonic()
            self.consent_and_install()
            self.wait_log("[ui] install failed, error code 1: 网络下载失败，请检查网络后重新安装", 120)
            took = time.monotonic() - clicked
            print("network failure shown %.1f s after the install click" % took)
            self.assertLess(took, 60)
            time.sleep(1)
            label = self.ui.layout(MAIN)["installing_precent_label"]
            shot = self.shot("failed")
            l, t, r, b = label
            reds = sum(1 for p in self.ui.pixels(shot, (l, t, l + 300, b)) if self._red(p))
            self.assertGreater(reds, 3, "red text in the label")
            self.assertIn('report event: yq_error', self.ui.log())
            self.assertIsNone(self.proc.poll(), "the window stays with its message")
            self.ui.quit_through_box()
            self.assertEqual(self.exit_code(60), 1, "a run that failed ends with its code")
            self.assertIn("install_task exit, success (the task has ended; exit code 1: the release could not be "
                          "asked for)", self.ui.log())
        finally:
            control(ARGS.server, "/__control/reset", {})

    def test_an_app_id_without_the_app_install_flag_completes_at_once(self):
        control(ARGS.server, "/__control/fault", {"path": "/files/client.7z#rate", "mode": "400000", "count": 100})
        self.app_exe()
        self.start()
        self.consent_and_install()
        self.assertEqual(self.exit_code(), 0, self.ui.log()[-3000:])
        log = self.ui.log()
        # The product's download fills the whole bar.
        self.assertGreater(max(self.download_bars()), 18, self.download_bars())
        self.assertIn("[ui] card installing_card -> install_complete_card", log)
        # The app goes to the store with the ordinary hand-over, once.
        self.assertTrue(wait_for(lambda: self.store_starts(), 20), log[-3000:])
        starts = self.store_starts()
        self.assertEqual(len(starts), 1, starts)
        self.assertTrue(starts[0].startswith("Zentrova://app/callAppAutoAdaptiveEnv?"), starts)
        self.assertIn("&silent=0&", starts[0])
        self.assertTrue(self.has_event(log, protocol=starts[0], result="1"), log[-3000:])

    def test_the_app_install_flag_hands_the_app_to_the_store_and_waits(self):
        control(ARGS.server, "/__control/fault", {"path": "/files/client.7z#rate", "mode": "400000", "count": 100})
        self.app_exe()
        self.start("--app-install-mode=1")
        self.consent_and_install()
        # The store installs the app: the window stays on the installing card
        # while the store runs (the stand-in for 5 s).
        self.assertTrue(wait_for(lambda: self.store_starts(), 240), self.ui.log()[-3000:])
        first = self.store_starts()[0]
        self.assertTrue(first.startswith("Zentrova://app/installAndNoticeDownloader?"), first)
        self.assertIn("pkgname=com.game.one", first)
        self.assertNotIn("-> install_complete_card", self.ui.log())
        self.assertIsNone(self.proc.poll())
        # The product's download is 0.18 of the bar: the store's app fills the rest.
        self.assertTrue(self.download_bars(), self.ui.log()[-3000:])
        self.assertLessEqual(max(self.download_bars()), 18, self.download_bars())
        # Once the store has gone, the window completes and hands over again.
        self.assertEqual(self.exit_code(), 0, self.ui.log()[-3000:])
        self.assertIn("[ui] card installing_card -> install_complete_card", self.ui.log())
        starts = self.store_starts()
        self.assertEqual(len(starts), 2, starts)
        self.assertTrue(starts[1].startswith("Zentrova://app/callAppAutoAdaptiveEnv?"), starts)
        self.assertIn("&silent=1&", starts[1])

    def test_an_install_whose_app_the_store_then_pauses_is_installed_on_the_next_run(self):
        # The product installs, the store takes the app over and then reports
        # a pause: the window asks whether to quit, and the user quits on the
        # installing card, so the window's finishing step never runs. The
        # install task had completed all the same: the next run finds the
        # product installed instead of installing it again.
        self.app_exe()
        self.start("--app-install-mode=1")
        self.consent_and_install()
        self.assertTrue(wait_for(lambda: self.store_starts(), 240), self.ui.log()[-3000:])
        self.wait_log("NotifyComplete", 60)
        before = self.ui.created(BOX)
        event = ('{"app_id":"com.game.one","state":"app_download_pause","progress":"0","completed_size":"1",'
                 '"total_size":"2","download_speed":"3","is_installing_engine":false}')
        rc, out = self.wine.run(ARGS.peer, "--client", "40001", "--send", "10008,50001," + event,
                                "--run-ms", "500", timeout=60)
        self.assertEqual(rc, 0, out)
        self.assertTrue(wait_for(lambda: self.ui.created(BOX) > before, 30), self.ui.log()[-3000:])
        self.ui.wait_layout(BOX, "confirm_btn")
        time.sleep(0.3)
        self.ui.click(BOX, "confirm_btn")
        self.exit_code(60)
        self.assertNotIn("-> install_complete_card", self.ui.log())
        self.assertEqual(self.wine.reg_query(PRODUCT_KEY, "InstallUnfinished"), ("REG_QWORD", 0))
        self.ui.mark()
        rc, _ = self.wine.run(self.exe, "--mode=2", timeout=300)
        self.assertEqual(rc, 0, self.ui.log()[-3000:])
        self.assertNotIn("start download client", self.ui.log())

    def test_auto_authorize_enables_the_install_button(self):
        self.start("--auto-authorize=1")
        time.sleep(0.5)
        # No consent click: the button takes the first click.
        self.ui.click(MAIN, "install_btn")
        self.wait_log("[ui] card install_start_card -> installing_card")
        self.assertEqual(self.exit_code(), 0, self.ui.log()[-3000:])
        self.assertTrue(self.has_event(self.ui.log(), card_id="install_start_card", element_id="install_btn",
                                       setup_create_desktop_link="enable"), self.ui.log()[-3000:])

    def test_an_installed_product_runs_the_finishing_step(self):
        rc, _ = self.wine.run(self.exe, "--mode=2", timeout=300)
        self.assertEqual(rc, 0, self.ui.log()[-3000:])
        links = [os.path.join(d, f) for d, _, files in os.walk(self.wine.c_drive()) for f in files
                 if f == "CorvellZentrova-畅玩手机游戏.lnk"]
        self.assertEqual(len(links), 2, (links, self.ui.log()[-3000:]))
        for link in links:
            os.remove(link)
        # The window finds the product installed, shows its complete card and
        # runs the finishing step: the Start-menu shortcut is there again; the
        # desktop one, made once already (its mark), stays as the user left it.
        self.ui.mark()
        rc, _ = self.wine.run(self.exe, timeout=120)
        self.assertEqual(rc, 0, self.ui.log()[-3000:])
        self.assertIn("quillon already install", self.ui.log())
        back = sorted(link for link in links if os.path.exists(link))
        self.assertEqual(len(back), 1, "\n".join(l for l in self.ui.log().splitlines()
                                                  if "report event" not in l)[-3000:])
        self.assertIn("Start Menu", back[0])

    def test_a_stop_while_components_install_ends_the_run_when_they_are_done(self):
        release = os.path.join(self.session, "failing-setup")
        subprocess.run([sys.executable, ARGS.make_release, "--out", release, "--setup", ARGS.setup, "--peer",
                        ARGS.peer, "--setup-delay", "client=6000", "--setup-exit", "client=5"], check=True,
                       stdout=subprocess.DEVNULL)
        serve_release(ARGS.server, release)
        self.addCleanup(serve_release, ARGS.server, ARGS.release)
        self.app_exe()
        self.start()
        self.wait_log("ipc client ZntvInstaller started")
        self.consent_and_install()
        self.wait_log("NotifyInstallStart", 60)
        # The store asks the installer to stop while the setup runs.
        rc, out = self.wine.run(ARGS.peer, "--client", "40001", "--send",
                                '10008,50002,{"code":2,"app_id":"com.game.one"}', "--run-ms", "500", timeout=60)
        self.assertEqual(rc, 0, out)
        self.wait_log("[ui] stop waits for the components' installation")
        # The setup then fails: the stopped window closes, the run ends.
        code = self.exit_code(120)
        self.assertIn(code, (3, 103), self.ui.log()[-3000:])
        self.assertIn("[ui] components installed: the stopped window closes", self.ui.log())

    def test_store_events_reach_the_window(self):
        # An app install: the engine's part weighs 0.18 of the progress.
        self.app_exe()
        self.start("--app-install-mode=1")
        self.wait_log("ipc client ZntvInstaller started")

        def store_sends(state, progress="0"):
            event = ('{"app_id":"com.game.one","state":"%s","progress":"%s","completed_size":"1",'
                     '"total_size":"2","download_speed":"3","is_installing_engine":false}' % (state, progress))
            rc, out = self.wine.run(ARGS.peer, "--client", "40001", "--send", "10008,50001," + event,
                                    "--run-ms", "500", timeout=60)
            self.assertEqual(rc, 0, out)

        store_sends("app_downloading", "0.5")
        self.wait_log("[ui] app event app_downloading: 59.00% 正在下载" + TITLE + "，请稍候...")
        store_sends("app_downloading", "half")
        self.wait_log("[ui] app progress is not a number: half")
        # The store went away: the window asks whether to quit; the user stays.
        before = self.ui.created(BOX)
        store_sends("quillon_store_exit")
        self.assertTrue(wait_for(lambda: self.ui.created(BOX) > before, 30), self.ui.log()[-3000:])
        self.ui.wait_layout(BOX, "cancel_btn")
        time.sleep(0.3)
        self.ui.click(BOX, "cancel_btn")
        self.wait_log("[ui] box quit_install_card closed with 2")
        self.assertIsNone(self.proc.poll())
        self.ui.quit_through_box()
        self.assertEqual(self.exit_code(60), 0)

    def test_carousel_cycles_the_skins_pictures_when_a_download_fails(self):
        base = self.files_url()
        png = self.flat_png("#10E020")
        self.carousel_release({"c0.png": png, "c1.png": png, "c3.png": png})  # c2 is missing: 404
        # c3 is there, but offered without TLS: never fetched.
        self.carousel_run([base + "c0.png", base + "c1.png", base + "c2.png", self.files_url("http") + "c3.png"])
        self.assertTrue(wait_for(lambda: len(self.shown_pictures()) >= 5, 40), self.ui.log()[-3000:])
        shown = self.shown_pictures()[:5]
        self.assertEqual([p for _, p in shown], ["img/carousel_%d.png" % i for i in (0, 1, 2, 3, 0)])
        for (t0, _), (t1, _) in zip(shown, shown[1:]):
            self.assertAlmostEqual(t1 - t0, 5.0, delta=0.6)
        self.assertIn("[ui] carousel picture 2 not ready", self.ui.log())
        self.assertIn("[ui] carousel address 3 is not https, not fetched", self.ui.log())
        self.assertIn("[ui] carousel picture 3 not ready", self.ui.log())
        self.ui.quit_through_box()
        self.assertEqual(self.exit_code(60), 102, "quitting during the download cancels the install")

    def test_carousel_shows_the_downloaded_pictures(self):
        base = self.files_url()
        png = self.flat_png("#10E020")
        self.carousel_release({"p%d.png" % i: png for i in range(4)})
        self.carousel_run([base + "p%d.png" % i for i in range(4)])
        self.assertTrue(wait_for(lambda: any("carousel_1.png" in p and not p.startswith("img/")
                                             for _, p in self.shown_pictures()), 40), self.ui.log()[-3000:])
        time.sleep(0.5)
        display = self.ui.layout(MAIN)["display_card"]
        x, y = display[0] + 40, display[1] + 200
        self.assertEqual(self.ui.pixel(self.shot("downloaded"), x, y), (0x10, 0xE0, 0x20))
        self.ui.quit_through_box()
        self.assertEqual(self.exit_code(60), 102, "quitting during the download cancels the install")

    def test_install_mode_1_starts_at_once(self):
        exe = os.path.join(self.session, "auto.exe")
        subprocess.run([ARGS.stamp, "stamp", ARGS.exe, exe, "--json",
                        json.dumps({"channel_id": 3101, "display_name": TITLE, "install_mode": 1})], check=True)
        self.exe_override = exe
        self.ui.mark()
        self.proc = subprocess.Popen(["wine", exe], env=dict(self.wine.env, ZV_KIT_LAYOUT_LOG="1"),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        self.assertEqual(self.exit_code(), 0, self.ui.log()[-3000:])
        log = self.ui.log()
        self.assertIn("[ui] card install_start_card -> installing_card", log)
        self.assertTrue(self.has_event(log, card_id="install_start_card", element_id="install_btn", legacy="1"), log)
        self.assertFalse([l for l in log.splitlines() if "yq_clck" in l and "authorize_option" in l],
                         "nobody had to consent")

    def test_close_is_locked_while_components_install(self):
        self.serve_slow_setup(8000)
        self.start()
        self.consent_and_install()
        self.wait_log("NotifyInstallStart", 60)
        time.sleep(1)
        self.assertNotIn("close_btn", self.ui.layout(MAIN), "the close button is hidden while installing")
        # A close request from outside (taskkill without /f posts WM_CLOSE),
        # and Esc, which finds no close button to press.
        self.ui.key("Escape")
        self.wine.run("taskkill", "/im", "installer.exe")
        self.wait_log("[ui] close ignored: components are being installed")
        self.assertEqual(self.exit_code(), 0, self.ui.log()[-3000:])
        self.assertEqual(self.ui.created(BOX), 0, "no quit box was offered")


def main():
    global ARGS
    ARGS, rest = parse_options(("exe", "stamp", "session", "server", "release", "peer", "setup", "make-release",
                                "clipboard", "accessible"))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
