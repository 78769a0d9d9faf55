"""The machine's facts in what the installer sends, end to end under Wine:
the environment record of the update request as the local product server
received it, the telemetry parameters of the events the local collector
decoded, and the env_status event. Each value is checked against what the
machine says through another path: Linux's /proc files, Wine's own registry,
the session's X server, Wine's wmic. The graphics facts come from the
stand-in main program, which measures OpenGL for real (Mesa under Xvfb)."""
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

from wine_harness import PRODUCT_KEY, InstallerCase, control, parse_options, read_jsonl, wait_for

ARGS = None
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
CURRENT_VERSION = r"HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion"
ENV_INFO = [("client_type", int), ("oem_type", int), ("cpu_core_number", int), ("physical_memory", int),
            ("is_auto_pre_download", int), ("is_open_market", int), ("vt_state", int), ("hyperv_state", int),
            ("ruvi_version", str), ("quillon_version", str), ("architecture", str), ("cpu_vendor", str),
            ("cpu_model", str), ("graphics_model", str), ("graphics_vendor", str), ("guid", str),
            ("image_version", str), ("locale", str), ("login_openid", str), ("login_type", str),
            ("main_version", str), ("media_channel", str), ("nuvid", str), ("region", str),
            ("system_version", str), ("max_disk_size", int), ("avr_install_time", int), ("avr_open_time", int)]


def proc_cpuinfo():
    with open("/proc/cpuinfo") as f:
        text = f.read()
    first = dict(line.split(":", 1) for line in text.split("\n\n")[0].splitlines() if ":" in line)
    first = {k.strip(): v.strip() for k, v in first.items()}
    return first, len(re.findall(r"^processor\s*:", text, re.M))


def allowed_processors():
    """Wine's processor count (GetSystemInfo, hence env_info's and the
    events' cpu_core_number) is that of the processors the process may run
    on: its affinity, which the installer inherits from this test and a run
    under taskset narrows. The logical processor count stays the host's."""
    return len(os.sched_getaffinity(0))


def mem_total_kib():
    with open("/proc/meminfo") as f:
        return int(re.search(r"MemTotal:\s+(\d+)", f.read()).group(1))


class EnvCase(InstallerCase):
    block = '{"channel_id":3101}'
    work_prefix = "zv_e2e_env_"

    def setUp(self):
        super().setUp()
        self.wine.forget_product()
        self.wine.use_product_server(ARGS.server)
        self.start_collector()

    def install(self):
        rc, _ = self.wine.run(self.exe, "--mode=2", timeout=300)
        self.assertEqual(rc, 0, self.log())

    def log(self):
        with open(self.wine.installer_log(), encoding="utf-8", errors="replace") as f:
            return f.read()

    def env_info(self):
        requests = [r for r in control(ARGS.server, "/__control/requests") if r["path"] == "/v3/zntv_client_update"]
        self.assertEqual(len(requests), 1)
        return json.loads(requests[0]["body"])["env_info"]

    def events(self, count):
        """The decoded events once `count` arrived (at least one per logged event)."""
        path = os.path.join(self.collector, "events.jsonl")
        self.assertTrue(wait_for(lambda: len(read_jsonl(path)) >= count, 15))
        return read_jsonl(path)

    def logged_count(self):
        return self.log().count("report event: ")

    def wine_locale(self):
        """(language, country) of the prefix's user locale, as Wine stores it."""
        kind, name = self.wine.reg_query(r"HKCU\Control Panel\International", "LocaleName")
        language, country = name.split("-")[:2]
        return language, country

    def windows_version(self):
        """major.minor.build as the prefix's registry says."""
        _, version = self.wine.reg_query(CURRENT_VERSION, "CurrentVersion")
        _, build = self.wine.reg_query(CURRENT_VERSION, "CurrentBuildNumber")
        if version == "6.3":  # Windows 10 and later keep 6.3 here and the major number apart
            _, major = self.wine.reg_query(CURRENT_VERSION, "CurrentMajorVersionNumber")
            version = "%d.0" % major
        return "%s.%s" % (version, build)

    def test_env_info_of_the_update_request_matches_the_machine(self):
        # Windows 10 here (the test prefix is Windows 7, which the next test covers).
        self.assertEqual(self.wine.run("winecfg", "-v", "win10")[0], 0)
        self.install()
        info = self.env_info()
        self.assertEqual([k for k, _ in ENV_INFO], list(info), "members and their order")
        for key, kind in ENV_INFO:
            self.assertIs(type(info[key]), kind, key)  # bool is not int here
        for key in ("max_disk_size", "avr_install_time", "avr_open_time"):
            self.assertGreaterEqual(info[key], 0)

        cpu, _ = proc_cpuinfo()
        self.assertEqual(info["cpu_core_number"], allowed_processors())
        kib = mem_total_kib()
        self.assertIn(info["physical_memory"], (kib >> 20, (kib + (1 << 20) - 1) >> 20))
        self.assertEqual(info["architecture"], "x64")
        self.assertEqual(info["cpu_vendor"],
                         {"GenuineIntel": "Intel", "AuthenticAMD": "AMD"}.get(cpu["vendor_id"], "Other"))
        _, wine_brand = self.wine.reg_query(r"HKLM\HARDWARE\DESCRIPTION\System\CentralProcessor\0",
                                            "ProcessorNameString")
        self.assertEqual(info["cpu_model"].rstrip(), wine_brand.rstrip())
        self.assertEqual(info["system_version"], self.windows_version())
        self.assertTrue(info["system_version"].startswith("10.0."), info["system_version"])
        language, country = self.wine_locale()
        self.assertEqual(info["locale"], "%s-%s" % (language, country))
        self.assertEqual(info["region"], country.upper())
        _, svid = self.wine.reg_query(PRODUCT_KEY + r"\Env", "svid")
        self.assertEqual(info["guid"], svid)
        self.assertEqual(info["media_channel"], "3101")  # written for the first install before the request
        self.assertEqual((info["client_type"], info["is_auto_pre_download"], info["is_open_market"]), (-1, 1, 0))
        self.assertEqual(info["quillon_version"], "1.0.0.0")  # nothing installed yet
        # Wine's C: lives in the prefix folder, on the host file system.
        free = shutil.disk_usage(self.wine.c_drive()).free
        self.assertLess(abs(info["max_disk_size"] - free), 2 << 30, (info["max_disk_size"], free))
        # No Hyper-V; VT from the processor and the firmware flag (which Wine
        # does not report: 0, or -1 for a vendor without a VT test).
        self.assertEqual(info["hyperv_state"], 0)
        self.assertEqual(info["vt_state"], 0 if info["cpu_vendor"] in ("Intel", "AMD") else -1)
        # The start-up probe stored the states for later runs (not on Windows 7).
        self.assertEqual(self.wine.reg_query(PRODUCT_KEY, "HyperVState"), ("REG_QWORD", 0))
        self.assertEqual(self.wine.reg_query(PRODUCT_KEY, "VtState"), ("REG_QWORD", 0))
        self.assertEqual((info["graphics_model"], info["graphics_vendor"]), ("", "UNKNOWN"))

    def test_telemetry_parameters_and_env_status_match_the_machine(self):
        self.install()
        events = self.events(self.logged_count())
        install_events = [e for e in events if e["event_code"] != "env_status"]
        self.assertTrue(install_events)
        p = install_events[0]["params"]
        _, processors = proc_cpuinfo()
        self.assertEqual(p["cpu_core_number"], str(allowed_processors()))
        self.assertEqual(p["logic_cpu_core_number"], str(processors))
        language, country = self.wine_locale()
        self.assertEqual(p["locale"], "%s-%s" % (language, country))
        self.assertEqual(p["region"], "CN")  # events always say CN
        self.assertEqual((p["system_type"], p["biz_id"], p["power_strategy"]), ("windows", "Zentrova", "0"))
        self.assertRegex(p["session_id"], r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
        self.assertEqual({e["params"]["session_id"] for e in events}, {p["session_id"]})
        self.assertRegex(p["zntv_guid"], "^[0-9a-f]{32}$")
        self.assertEqual(p["opengl_demo_enable"], "-10240")  # the check never ran here
        self.assertIn(p["ac_status"], ("0", "1", "255"))
        self.assertIn(p["laptop"], ("0", "1"))
        # The screen as the session's X server was started.
        with open(os.path.join(self.session, "xvfb.pid")) as f:
            with open("/proc/%s/cmdline" % f.read().strip(), "rb") as c:
                argv = c.read().split(b"\0")
        geometry = argv[argv.index(b"-screen") + 2].decode()
        self.assertEqual(p["resolution"], "x".join(geometry.split("x")[:2]))
        self.assertEqual(p["dpi"], "1.00")
        self.assertRegex(p["screen_inch"], r"^\d+\.\d$")
        self.assertRegex(p["memory_avail_phys"], r"^\d+MB$")
        self.assertLessEqual(int(p["memory_avail_phys"][:-2]), mem_total_kib() >> 10)
        self.assertEqual(p["media_channel"], "3101")
        self.assertEqual(p["graphics_card_count"], "1")
        self.assertIn(p["cpu_special_instruction"], {str(n) for n in range(1112)})

        status = [e["params"] for e in events if e["event_code"] == "env_status"]
        self.assertEqual(len(status), 1)
        self.assertEqual(status[0]["source"], "ZentrovaInstaller.exe")
        self.assertEqual(status[0]["hyperv_state"], "0")
        raw = subprocess.run(["wine", "wmic", "BaseBoard", "get", "Manufacturer"], env=self.wine.env,
                             capture_output=True).stdout
        board = raw[2:].decode("utf-16-le") if raw.startswith(b"\xff\xfe") else raw.decode()
        expected = re.sub(r"\s", "", board).replace("Manufacturer", "")
        self.assertEqual(status[0]["base_board_vendor"], expected)
        self.assertEqual(p["system_version"], self.windows_version())
        if self.windows_version().startswith("6.1."):
            # Windows 7: the probe leaves the states to the driver query.
            self.assertIsNone(self.wine.reg_query(PRODUCT_KEY, "HyperVState"))
            self.assertEqual(p["hyperv_enable"], "")

    def test_graphics_facts_come_from_the_main_program(self):
        app = self.wine.c_drive("Program Files", "Corvell", "Zentrova", "Application", "1.0.0.0")
        os.makedirs(app)
        for name in ("Zentrovant.exe", "opengl_checker.exe"):
            shutil.copy(ARGS.standin, os.path.join(app, name))
        with open(os.path.join(app, "standin.json"), "w") as f:
            json.dump({"exit_code": 3}, f)
        self.install()
        calls = read_jsonl(os.path.join(app, "standin_calls.jsonl"))
        checks = [c for c in calls if c["program"] == "Zentrovant.exe"]
        self.assertEqual(checks[0]["args"], ["--check-opengl-process", "installer.exe"])
        _, renderer = self.wine.reg_query(r"HKCU\SOFTWARE\Corvell\Zentrova\Env\GraphicInfo\Zentrovant.exe",
                                          "OpenglRenderer")
        self.assertIn("llvmpipe", renderer)  # Mesa's software renderer under Xvfb
        info = self.env_info()
        self.assertEqual(info["graphics_model"], renderer)
        self.assertEqual(info["graphics_vendor"], "UNKNOWN")  # Mesa is none of the known vendors
        events = self.events(self.logged_count())
        p = events[-1]["params"]
        self.assertEqual(p["graphics_type"], renderer)
        self.assertIn("Mesa", p["opengl_version"])
        # The demo checker ran on its own thread and left its exit code for
        # the next run's parameters.
        self.assertTrue(wait_for(lambda: self.wine.reg_query(PRODUCT_KEY + r"\Env", "OpenglDemoResult") is not None, 10))
        self.assertEqual(self.wine.reg_query(PRODUCT_KEY + r"\Env", "OpenglDemoResult"), ("REG_QWORD", 3))
        self.assertEqual(p["opengl_demo_enable"], "-10240")
        before = len(events)
        # The first run's store stand-in still holds the product's files.
        self.wine.kill_all()
        self.wine.reg_delete(r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Zentrova")
        for key in (r"HKLM\SOFTWARE\Corvell\Zentrova\ZentrovaEmulator", r"HKCU\SOFTWARE\Corvell\Zentrova\ZentrovaEmulator"):
            self.wine.reg_delete(key)
        control(ARGS.server, "/__control/reset", {})
        self.install()
        later = self.events(before + 1)[before:]
        self.assertEqual({e["params"]["opengl_demo_enable"] for e in later}, {"3"})
        # Measured less than 15 days ago: the main program is not started again.
        self.assertEqual(len([c for c in read_jsonl(os.path.join(app, "standin_calls.jsonl"))
                              if c["program"] == "Zentrovant.exe"]), len(checks))


def main():
    global ARGS
    ARGS, rest = parse_options(("exe", "stamp", "session", "server", "release", "key", "standin"))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
