"""The SDK window (install-ui 1) driven as a user drives it, under Wine and
Xvfb: an app's start card, its progress, the hand-over to the store and the
app's icon, against the local product server and a stand-in store. The
main window's scenarios and their helpers are in window_test.py."""
import json
import os
import subprocess
import time

import window_test
from window_test import SDK, WindowCase
from wine_harness import control, wait_for


class SdkWindowTest(WindowCase):
    def start_sdk(self, *options, shown="install_btn"):
        exe = os.path.join(self.session, "sdk.exe")
        subprocess.run([self.args.stamp, "stamp", self.args.exe, exe, "--json",
                        '{"channel_id":3101,"app_id":"com.game.sdk"}'], check=True)
        self.exe_override = exe
        self.ui.mark()
        self.out = open(os.path.join(self.session, "window-run.out"), "wb")
        self.addCleanup(self.out.close)
        self.proc = subprocess.Popen(["wine", exe, "--install-ui=1", *options],
                                     env=dict(self.wine.env, ZV_KIT_LAYOUT_LOG="1"),
                                     stdin=subprocess.DEVNULL, stdout=self.out, stderr=subprocess.STDOUT)
        return self.ui.wait_layout(SDK, shown)

    def icon_is_drawn(self, shot, layout):
        """The app icon the local server serves is a green disc."""
        r, g, b = self.ui.pixel(shot, *self.centre(layout["app_label"]))
        return g > 140 and r < 90 and b < 120

    def test_sdk_window_for_an_app_of_type_3(self):
        control(self.args.server, "/__control/fault", {"path": "/v3/zntv_get_app_detail", "mode": "apptype3", "count": 5})
        control(self.args.server, "/__control/fault", {"path": "/files/client.7z#rate", "mode": "400000", "count": 100})
        layout = self.start_sdk("--app-install-mode=1")
        # The app's details from the service: its name, type 3 ("运行" everywhere), its icon.
        self.wait_log("[ui] sdk texts: 是否运行【Demo Game】 | 电脑上运行【Demo Game】需由CorvellZentrova提供移动应用引擎服务 | button 运行")
        detail = [r for r in control(self.args.server, "/__control/requests") if r["path"] == "/v3/zntv_get_app_detail"]
        self.assertEqual(json.loads(detail[0]["body"])["pkg_name"], "com.game.sdk")
        self.assertEqual(self.ui.geometry("Demo Game"), (606, 412))
        time.sleep(0.5)
        start = self.shot("sdk_start")
        self.assertTrue(self.icon_is_drawn(start, layout), "the downloaded icon in app_label")
        self.assertGreater(self.ui.distinct_colours(start, layout["title_label"]), 4, "the title was drawn")
        self.ui.click(SDK, "authorize_option")
        self.wait_event(element_id="authorize_option", page_id="popup_sdk_install", setup="enable")
        self.ui.click(SDK, "install_btn")
        self.wait_log("[ui] sdk texts: 【Demo Game】运行中 | 移动应用引擎服务由CorvellZentrova提供")
        self.assertTrue(wait_for(lambda: "% 正在下载" in self.ui.log(), 60))
        time.sleep(0.5)
        installing = self.ui.layout(SDK)
        shot = self.shot("sdk_installing")
        self.assertGreater(self.ui.distinct_colours(shot, installing["installing_precent_label"]), 4)
        self.wait_log("[ui] sdk install finished, store launched: true", 240)
        self.assertLessEqual(max(self.download_bars()), 60, "the product's download is 0.6 of the bar")
        self.assertEqual(self.wine.reg_query(r"HKCU\SOFTWARE\Corvell\Zentrova\Mark", "verur.sdk.mark"),
                         ("REG_QWORD", 1))
        # An app install: the window waits for the store. Another app's events change nothing.
        self.assertIsNone(self.proc.poll())
        self.wait_log("ipc client ZntvInstaller started")
        self.store_sends("com.other.app", "app_install_complete")
        self.wait_log("[ui] app event app_install_complete for com.other.app ignored")
        self.assertIsNone(self.proc.poll())
        # "ZOZiz" finishes the window's part without launching the store again.
        self.store_sends("com.game.sdk", "app_download_complete", engine_name="ZOZiz")
        self.wait_log("[ui] sdk install finished, store launched: false")
        self.store_sends("com.game.sdk", "app_install_complete")
        self.wait_log("[ui] app event app_install_complete: the app is ready")
        self.assertEqual(self.exit_code(60), 0)
        self.assertTrue(self.has_event(self.ui.log(), page_id="popup_sdk_install", card_id="installing_card",
                                       element_id="none_element"))
        print("SDK window screenshots: %s, %s" % (start, shot))

    def test_sdk_window_without_the_app_install_flag_ends_with_the_install(self):
        control(self.args.server, "/__control/fault", {"path": "/files/client.7z#rate", "mode": "400000", "count": 100})
        self.start_sdk()
        self.ui.click(SDK, "authorize_option")
        self.wait_event(element_id="authorize_option", page_id="popup_sdk_install", setup="enable")
        self.ui.click(SDK, "install_btn")
        # The whole bar is the product's; the store gets the app, nobody waits for it.
        self.assertEqual(self.exit_code(240), 0, self.ui.log()[-3000:])
        log = self.ui.log()
        self.assertIn("[ui] sdk install finished, store launched: true", log)
        self.assertGreater(max(self.download_bars()), 60, self.download_bars())
        self.assertTrue(self.has_event(log, page_id="popup_sdk_install", card_id="installing_card",
                                       element_id="none_element"), log[-3000:])

    def test_sdk_window_hands_over_to_the_store_when_the_product_is_installed(self):
        rc, _ = self.wine.run(self.exe, "--mode=2", timeout=300)
        self.assertEqual(rc, 0, self.ui.log()[-3000:])
        requests_before = len(control(self.args.server, "/__control/requests"))
        self.start_sdk(shown="installing_progress")
        # Installed: no question, no task; the store gets the app and the window waits for it.
        self.wait_log("[ui] the product is installed: hand-over to the store, waiting for its app events")
        self.wait_log("ipc client ZntvInstaller started")
        time.sleep(1)
        self.assertIsNone(self.proc.poll())
        self.assertNotIn("request compinfo", self.ui.log().rsplit(" log start", 1)[-1])
        self.store_sends("com.game.sdk", "app_install_complete")
        self.wait_log("[ui] app event app_install_complete: the app is ready")
        self.assertEqual(self.exit_code(60), 0)
        asked = [r["path"] for r in control(self.args.server, "/__control/requests")[requests_before:]]
        self.assertNotIn("/v3/zntv_client_update", asked)

    def test_sdk_window_keeps_the_default_icon_when_its_download_fails(self):
        control(self.args.server, "/__control/fault", {"path": "/assets/app_icon.png", "mode": "status:404", "count": 5})
        layout = self.start_sdk()
        self.wait_log("[ui] app com.game.sdk: Demo Game (type 1), icon not fetched")
        self.wait_log("[ui] sdk texts: 是否安装【Demo Game】")
        time.sleep(0.5)
        shot = self.shot("sdk_default_icon")
        self.assertFalse(self.icon_is_drawn(shot, layout))
        self.assertGreater(self.ui.distinct_colours(shot, layout["app_label"]), 2, "img/sdk_avr.png was drawn")
        self.ui.click(SDK, "cancel_btn")
        self.wait_event(element_id="cancel_btn", page_id="popup_sdk_install")
        self.assertEqual(self.exit_code(60), 0)


if __name__ == "__main__":
    window_test.main()
