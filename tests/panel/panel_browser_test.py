"""The panel in a real browser (headless Debian chromium through
chromedriver), used by mouse, touch, keys and gamepad: what the page shows
and what reaches the far end of the line, and when."""

import os
import re
import shutil
import tempfile
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from panel_harness import (DOWN, FAKE_GAMEPAD, LEFT, NO_GAMEPAD_API, RIGHT, STOP_AT_1, TELE, UP, WIDE, DelayProxy,
                           PanelBrowserTest, doubled, frame, frames, gamepad_script, start_browser)
from panel_socket import PanelSocket

SCREENSHOTS = os.environ.get("ZELVO_PANEL_SCREENSHOTS", ".")

MOTION = RIGHT | LEFT | UP | DOWN | TELE | WIDE


def drives(sent):
    """The motion bits of every frame at address 1."""
    return [each[3] & MOTION for each in sent if each[1] == 1 and each[2] == 0]


class Panel(PanelBrowserTest):
    before_page = FAKE_GAMEPAD

    def tearDown(self):
        # Nothing a test left held may run into the next one.
        self.assertSaysNothingTwice()
        self.lift_touches()
        self.js("document.activeElement && document.activeElement.blur(); window.testPad = null;")
        ActionChains(self.browser).reset_actions()
        self.set_limit(100)
        self.host.read_far_end(0.3)

    def set_limit(self, percent):
        self.js("const range = document.getElementById('speed-limit'); range.value = arguments[0];"
                "range.dispatchEvent(new Event('input'));", percent)
        self.wait_until(lambda: self.text_of("speed-limit-value") == f"{percent} %")

    def assertDrives(self, bits, what, seconds=1.0):
        """The camera at address 1 gets a frame driving exactly bits; the frame."""
        got = self.wait_frame(lambda each: each[1] == 1 and each[2] == 0 and each[3] & MOTION == bits, seconds)
        self.assertIsNotNone(got, f"no frame driving {bits:#04x} after {what}: "
                                  f"{[each.hex() for each in frames(self.host.received)]}")
        return got

    def assertStopsAfter(self, what, seconds=1.0):
        self.assertIsNotNone(self.host.wait_for(STOP_AT_1, seconds), f"no stop after {what}")

    def assertStill(self, seconds, what):
        """No frame at all within seconds: nothing started, nothing stopped."""
        self.assertEqual(frames(self.host.read_far_end(seconds)), [], what)

    def test_the_pad_drives_in_percent_naming_its_camera_and_times_release_to_stop(self):
        pad = self.el("pad")
        ActionChains(self.browser).move_to_element(pad).click_and_hold().move_by_offset(60, -40).pause(0.4).perform()
        self.assertRegex(self.text_of("speed"), r"^driving camera 1 \(address 1\): pan right \d+ %, tilt up \d+ %$")
        ActionChains(self.browser).release().perform()
        released = time.monotonic()
        self.assertStopsAfter("the release")
        moved = drives(frames(self.host.received))
        self.assertTrue(moved and set(moved[:-1]) == {RIGHT | UP}, moved)
        self.wait_until(lambda: self.el("stop-time").get_attribute("data-ms") is not None)
        shown = int(self.el("stop-time").get_attribute("data-ms"))
        self.assertLessEqual(shown, (time.monotonic() - released) * 1000 + 50)
        self.assertRegex(self.text_of("stop-time"), r"^release to stop: \d+ ms \(camera 1\); link round trip \d+ ms$")

    def test_two_touches_pan_and_zoom_at_once(self):
        pad, tele = self.center("pad", dx=70), self.center("zoom-tele")
        self.touch("touchStart", [(1, pad)])
        self.assertDrives(RIGHT, "a touch on the pad")
        self.touch("touchStart", [(1, pad), (2, tele)])
        self.assertDrives(RIGHT | TELE, "a second touch on zoom tele")
        self.assertStill(0.4, "the two touches did not hold steadily")
        self.touch("touchEnd", [])
        self.assertStopsAfter("both touches ended")
        self.assertStill(0.3, "something moved after the stop")

    def test_keys_drive_the_focused_pad_at_the_limit_and_hold_a_focused_button(self):
        cases = [
            ("pad", [("ArrowRight", "ArrowRight", 39)], RIGHT),
            ("pad", [("ArrowLeft", "ArrowLeft", 37), ("ArrowDown", "ArrowDown", 40)], LEFT | DOWN),
            ("zoom-wide", [(" ", "Space", 32)], WIDE),
            ("zoom-tele", [("Enter", "Enter", 13)], TELE),
        ]
        for element, keys, expected in cases:
            with self.subTest(element=element, keys=[key for key, _, _ in keys]):
                self.js("document.getElementById(arguments[0]).focus();", element)
                self.host.received = b""
                for key, code, vk in keys:
                    self.key("rawKeyDown", key, code, vk)
                self.assertDrives(expected, "the keys went down")
                self.assertStill(0.6, "the hold did not last while the keys were down")
                for key, code, vk in keys:
                    self.key("keyUp", key, code, vk)
                self.assertStopsAfter("the keys went up")
                self.assertStill(0.2, "something moved after the keys went up")

    def test_arrow_keys_held_as_the_pad_loses_the_focus_stop_the_hold(self):
        self.js("document.getElementById('pad').focus();")
        self.key("rawKeyDown", "ArrowRight", "ArrowRight", 39)
        self.assertDrives(RIGHT, "the arrow key")
        # The focus goes to another control of the page: the window keeps it.
        self.js("document.getElementById('fine').focus();")
        self.assertStopsAfter("the pad lost the focus", 0.5)
        self.assertStill(0.6, "the hold went on after the pad lost the focus")
        self.key("keyUp", "ArrowRight", "ArrowRight", 39)

    def arrow_right_speed(self, shift=False, limit=100):
        """The pan step an arrow key drives at (Shift: fine), under this page's limit."""
        self.set_limit(limit)
        self.js("document.getElementById('pad').focus();")
        self.host.received = b""
        if shift:
            self.key("rawKeyDown", "Shift", "ShiftLeft", 16)
        self.key("rawKeyDown", "ArrowRight", "ArrowRight", 39)
        sent = self.assertDrives(RIGHT, "the arrow key")
        self.key("keyUp", "ArrowRight", "ArrowRight", 39)
        if shift:
            self.key("keyUp", "Shift", "ShiftLeft", 16)
        self.assertStopsAfter("the key went up")
        return sent[4]

    def test_keys_follow_the_limit_and_shift_and_fine_drive_slower(self):
        full = self.arrow_right_speed()
        limited = self.arrow_right_speed(limit=50)
        fine = self.arrow_right_speed(shift=True)
        self.el("fine").click()
        self.assertEqual(self.el("fine").get_attribute("aria-pressed"), "true")
        button = self.arrow_right_speed()
        self.el("fine").click()
        self.assertEqual(full, 63, "a full arrow is the top step")
        self.assertLess(limited, full)
        self.assertLess(fine, limited, "Shift drives at a quarter of the limit")
        self.assertEqual(button, fine, "Fine and Shift drive alike")

    def test_small_deflections_under_the_lowest_limit_still_move(self):
        self.set_limit(1)
        self.el("fine").click()
        self.addCleanup(self.el("fine").click)
        height = self.js("return document.getElementById('pad').clientHeight;")
        # Just past the dead zone upwards, at Fine under a 1 % limit: less
        # than one driver unit of tilt.
        self.touch("touchStart", [(1, self.center("pad", dy=-height / 2 * 0.08))])
        self.assertDrives(UP, "a small deflection at Fine under a 1 % limit")
        self.touch("touchEnd", [])
        self.assertStopsAfter("the release")

    def test_an_aux_button_held_by_space_sets_and_clears(self):
        self.js("document.getElementById('button-AUX2').focus();")
        self.key("rawKeyDown", " ", "Space", 32)
        self.assertIsNotNone(self.host.wait_for(frame(1, 0, 0x09, 0, 2), 1), "no set auxiliary 2")
        self.key("keyUp", " ", "Space", 32)
        self.assertIsNotNone(self.host.wait_for(frame(1, 0, 0x0B, 0, 2), 1), "no clear auxiliary 2")

    def test_escape_and_stop_all_send_a_stop_even_when_nothing_moves(self):
        for how in ("Escape", "click"):
            with self.subTest(how):
                if how == "Escape":
                    self.key("rawKeyDown", "Escape", "Escape", 27)
                    self.key("keyUp", "Escape", "Escape", 27)
                else:
                    self.el("stop-all").click()
                self.assertStopsAfter(how)

    def test_stop_all_is_posted_while_the_socket_is_down(self):
        script = self.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {
            "source": "window.WebSocket = class { send() {} close() {} };"})
        try:
            self.browser.get("about:blank")
            self.browser.get(self.host.url)
            self.wait_until(lambda: self.js("return document.body.dataset.ready") == "true")
            self.assertNotEqual(self.el("link").text, "live")
            self.el("stop-all").click()
            self.assertStopsAfter("Stop all without the socket")
            self.wait_until(lambda: self.text_of("status") and "could not" not in self.text_of("status"))
            self.assertFalse(self.el("status").get_attribute("class").endswith("refused"), self.text_of("status"))
        finally:
            self.browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                         {"identifier": script["identifier"]})

    def test_a_hold_stopped_by_the_panel_stays_stopped_until_pressed_again(self):
        self.touch("touchStart", [(1, self.center("pad", dx=70))])
        self.assertDrives(RIGHT, "the press")
        # Stop all from elsewhere (the POST fallback) ends this page's hold.
        status, answer = self.host.action({"type": "stopAll"})
        self.assertEqual(status, 200, answer)
        self.assertStopsAfter("Stop all")
        self.wait_until(lambda: self.text_of("hold-state"))
        self.assertIn("press again", self.text_of("hold-state"))
        self.assertIsNone(doubled(self.text_of("hold-state")), self.text_of("hold-state"))
        self.assertIn("ended", self.el("pad").get_attribute("class"))
        # Still held: moving the finger does not start the camera again.
        for dx, dy in ((76, 3), (72, 5), (90, -20)):
            self.touch("touchMove", [(1, self.center("pad", dx=dx, dy=dy))])
            time.sleep(0.1)
        self.assertStill(0.6, "the camera moved again while the pad was still held")
        self.touch("touchEnd", [])
        self.touch("touchStart", [(1, self.center("pad", dx=-70))])
        self.assertDrives(LEFT, "a new press")
        self.touch("touchEnd", [])
        self.assertStopsAfter("the release")

    def test_a_hidden_or_blurred_page_and_a_cancelled_touch_stop_the_hold(self):
        cases = [
            ("blur", "window.dispatchEvent(new Event('blur'));"),
            ("hidden", "Object.defineProperty(document, 'hidden', {value: true, configurable: true});"
                       "document.dispatchEvent(new Event('visibilitychange'));"
                       "delete document.hidden;"),
            ("pointercancel", None),
        ]
        for name, script in cases:
            with self.subTest(name):
                self.touch("touchStart", [(1, self.center("pad", dx=70))])
                self.assertDrives(RIGHT, "the press")
                if script:
                    self.js(script)
                else:
                    self.touch("touchCancel", [])
                # At once, not when the repeats have been missed for 500 ms.
                self.assertStopsAfter(name, 0.25)
                if script:
                    self.wait_until(lambda: "press again" in self.text_of("hold-state"))
                    self.touch("touchMove", [(1, self.center("pad", dx=90))])
                    self.assertStill(0.4, f"moved again after {name} while still held")
                    self.touch("touchEnd", [])
                self.assertStill(0.2, f"moved after {name}")

    def test_the_gamepad_moves_only_while_its_trigger_is_held_and_the_pad_shows_it(self):
        self.js(gamepad_script(False, x=1.0))
        self.assertStill(0.4, "moved without the trigger")
        self.js(gamepad_script(True, x=1.0, zoom=-1.0))
        self.assertDrives(RIGHT | TELE, "the trigger went down")
        self.wait_until(lambda: "pan right 100 %" in self.text_of("speed"))
        self.assertTrue(self.text_of("speed").startswith("driving camera 1 (address 1): "), self.text_of("speed"))
        self.assertIn("held", self.el("pad").get_attribute("class"))
        self.js(gamepad_script(True, x=0.05, y=-1.0))  # inside the dead zone across, full up
        self.assertDrives(UP, "the sticks moved")
        self.js(gamepad_script(False, y=-1.0))
        self.assertStopsAfter("the trigger went up", 0.5)
        self.js(gamepad_script(True, x=-1.0))
        self.assertDrives(LEFT, "the trigger went down again")
        self.js("window.testPad = null;")  # disconnected
        self.assertStopsAfter("the gamepad went away", 0.5)
        self.assertStill(0.3, "moved after the gamepad went away")

    def test_the_speed_limit_slows_the_pad(self):
        speeds = []
        for limit in (100, 40):
            with self.subTest(limit=limit):
                self.set_limit(limit)
                self.touch("touchStart", [(1, self.center("pad", dx=120))])
                speeds.append(self.assertDrives(RIGHT, "the press")[4])
                self.touch("touchEnd", [])
                self.assertStopsAfter("the release")
                self.host.received = b""
        self.assertLess(speeds[1], speeds[0], speeds)

    def test_the_drive_shown_is_under_this_pages_limit(self):
        self.set_limit(50)
        self.js(gamepad_script(True, x=1.0))
        self.assertDrives(RIGHT, "the trigger went down")
        self.wait_until(lambda: "pan right" in self.text_of("speed"))
        shown = re.search(r"pan right (\d+) %", self.text_of("speed"))
        self.assertIsNotNone(shown, self.text_of("speed"))
        self.assertLessEqual(int(shown.group(1)), 55, self.text_of("speed"))
        self.js(gamepad_script(False, x=1.0))
        self.assertStopsAfter("the trigger went up", 0.5)

    def test_the_limit_is_this_pages_own(self):
        self.touch("touchStart", [(1, self.center("pad", dx=120))])
        before = self.assertDrives(RIGHT, "the press")[4]
        other = PanelSocket(self.host.port, self.host.token)
        self.addCleanup(other.close)
        other.send({"type": "speedLimit", "value": 10, "id": 1})
        self.assertIsNotNone(other.wait_for("result", id=1))
        # This page's hold goes on at its own speed, and its slider stays.
        self.assertStill(0.6, "another page's limit changed this page's hold")
        self.assertEqual(self.text_of("speed-limit-value"), "100 %")
        self.set_limit(30)
        after = self.assertDrives(RIGHT, "this page's own limit lowered")[4]
        self.assertLess(after, before)
        self.touch("touchEnd", [])
        self.assertStopsAfter("the release")

    def test_without_the_gamepad_api_the_page_says_so(self):
        script = self.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": NO_GAMEPAD_API})
        try:
            self.open_panel()
            self.assertIn("no Gamepad API", self.text_of("gamepad"))
            self.assertIn("secure", self.text_of("gamepad"))
        finally:
            self.browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                         {"identifier": script["identifier"]})

    def test_a_preset_field_takes_only_the_preset_range(self):
        for given in ("", "abc", "0", "256", "1.5"):
            with self.subTest(given=given):
                self.type_into("preset", given)
                self.el("preset-goto").click()
                self.wait_until(lambda: "a preset is a whole number from 1 to 255" in self.text_of("status"))
                self.assertIn("refused", self.el("status").get_attribute("class"))
                self.assertStill(0.2, f"a frame for the preset {given!r}")
                self.js("document.getElementById('status').textContent = '';")
        self.type_into("preset", "255")
        self.el("preset-goto").click()
        self.assertIsNotNone(self.host.wait_for(frame(1, 0, 0x07, 0, 255), 1), "no go to preset 255")

    def test_a_preset_goes_by_its_name_whatever_the_case(self):
        # The names as a names event brings them: preset 3 of camera 1 is "gate".
        self.js("Panel.handle({type: 'names', version: '1', cameras: [{camera: 0, name: '', presets: ["
                "{number: 3, name: 'gate'}, {number: 12, name: 'yard'}]}]});")
        self.assertEqual(self.js("return [...document.getElementById('preset-named').options].map((o) => o.textContent)"),
                         ["named presets", "gate (3)", "yard (12)"])
        self.type_into("preset", "GATE")
        self.el("preset-goto").click()
        self.assertIsNotNone(self.host.wait_for(frame(1, 0, 0x07, 0, 3), 1), "no go to preset 3")
        from selenium.webdriver.support.ui import Select
        Select(self.el("preset-named")).select_by_value("12")
        self.assertEqual(self.el("preset").get_attribute("value"), "12")

    def test_the_token_leaves_the_address_bar_and_the_history(self):
        self.assertNotIn("token", self.browser.current_url)
        entries = self.browser.execute_cdp_cmd("Page.getNavigationHistory", {})["entries"]
        self.assertEqual([each["url"] for each in entries if self.host.token in each["url"]], [])
        self.assertEqual(self.js("return sessionStorage.getItem('zelvo-panel-token')"), self.host.token)

    def test_a_second_page_closing_leaves_the_first_pages_hold(self):
        # The second page in a browser of its own: a tab of this one would
        # hide the first page, which then rightly pauses its holds.
        profile = tempfile.mkdtemp(prefix="zelvo-panel-second-")
        self.addCleanup(shutil.rmtree, profile, ignore_errors=True)
        self.touch("touchStart", [(1, self.center("zoom-tele"))])
        self.assertDrives(TELE, "the press")
        second = start_browser(profile)
        try:
            second.get(self.host.url)
            WebDriverWait(second, 5, poll_frequency=0.05).until(
                lambda _: second.find_element(By.ID, "link").text == "live")
        finally:
            second.quit()
        self.assertStill(1.0, "the first page's hold was stopped")
        self.assertNotIn("press again", self.text_of("hold-state"))
        self.touch("touchEnd", [])
        self.assertStopsAfter("the release")

    def test_a_hold_goes_on_steadily_over_a_450_ms_link_and_release_to_stop_counts_the_link(self):
        proxy = DelayProxy(self.host.port, 0.45)
        self.addCleanup(proxy.close)
        self.open_panel(self.host.url.replace(str(self.host.port), str(proxy.port)))
        self.host.read_far_end(0.1)
        self.touch("touchStart", [(1, self.center("pad", dx=70))])
        self.assertDrives(RIGHT, "the press through the slow link", 2.0)
        self.assertStill(2.0, "the hold stopped on the slow link")
        released = time.monotonic()
        self.touch("touchEnd", [])
        self.assertStopsAfter("the release", 2.0)
        self.assertLess(time.monotonic() - released, 1.2)
        self.wait_until(lambda: self.el("stop-time").get_attribute("data-ms") is not None, 3)
        # Both ways of the link: at least 900 ms, and the round trip beside it.
        self.assertGreaterEqual(int(self.el("stop-time").get_attribute("data-ms")), 880)
        self.assertGreaterEqual(int(self.el("stop-time").get_attribute("data-rtt")), 880)


class Ceiling(PanelBrowserTest):
    """The host's --max-speed: each page's limit goes up to it and no further."""

    host_options = ["--max-speed", "50"]

    def test_the_limit_starts_at_the_ceiling_and_stays_under_it(self):
        self.assertEqual(self.text_of("speed-limit-value"), "50 %")
        self.assertEqual(self.el("speed-limit").get_attribute("max"), "50")
        self.js("document.getElementById('pad').focus();")
        self.key("rawKeyDown", "ArrowRight", "ArrowRight", 39)
        sent = self.wait_frame(lambda each: each[1] == 1 and each[3] & RIGHT, 1.0)
        self.key("keyUp", "ArrowRight", "ArrowRight", 39)
        self.assertIsNotNone(self.host.wait_for(STOP_AT_1, 1))
        self.assertEqual(sent[4], 47, "a full arrow under a 50 % ceiling is pan 4000, step 47")
        self.assertEqual(self.text_of("speed-limit-value"), "50 %")


class PageModel(PanelBrowserTest):
    """The page's camera model as a unit: server events in, what every view
    shows out. Camera 9 is the page's alone: the host serves camera 0 only."""

    def shown(self, events, lose=False):
        return self.js("""
            for (const event of arguments[0]) { Model.apply(event); }
            if (arguments[1]) { Model.lost(); }
            Views.draw();
            const row = document.querySelector("#overview tr[data-camera='9']");
            const cell = (name) => row.querySelector('.' + name).textContent;
            return {state: row.dataset.state, words: cell('state'), holder: cell('holder'), aux: cell('aux')};""",
                       events, lose)

    def test_the_state_and_holder_shown_follow_the_server_alone(self):
        def camera(**fields):
            return {"type": "camera", "camera": 9, "address": 9, "name": "", **fields}

        moving = camera(state="moving", drive="pan right at step 63", holder="you", holderPage=1, aux=["AUX1"])
        cases = [
            ("never driven", [camera(state="undriven")], False,
             ("undriven", "not driven since the panel started", "nobody")),
            ("moving", [moving], False, ("moving", "moving: pan right 100 %", "this page")),
            ("stopped once the stop was taken", [moving, camera(state="stopped", holder=None)], False,
             ("stopped", "stopped", "nobody")),
            ("unknown after motion", [moving, camera(state="unknown", holder=None)], False,
             ("unknown", "may be moving (last sent: pan right 100 %): press Stop all, or stop it at the camera",
              "nobody")),
            ("a state it does not know is unknown", [camera(state="sideways")], False,
             ("unknown", None, "nobody")),
            ("held by another page, then by nobody",
             [camera(state="moving", holder="other", holderPage=4), camera(holder=None)], False,
             ("moving", "moving", "nobody")),
            ("another page's holder named", [camera(state="moving", holder="other", holderPage=4)], False,
             ("moving", "moving", "page 4")),
            ("the server lost while moving", [moving], True, ("unknown", None, "nobody")),
            ("the server lost while stopped", [moving, camera(state="stopped", holder=None)], True,
             ("stopped", "stopped", "nobody")),
            ("the server lost, never driven", [camera(state="undriven")], True,
             ("undriven", "not driven since the panel started", "nobody")),
        ]
        for name, events, lose, (state, words, holder) in cases:
            with self.subTest(name):
                self.open_panel()
                got = self.shown(events, lose)
                self.assertEqual(got["state"], state)
                if words:
                    self.assertEqual(got["words"], words)
                self.assertEqual(got["holder"], holder)
                if state == "unknown":
                    self.assertIn("may be moving", got["words"])
                    color = self.js("return getComputedStyle(document.querySelector("
                                    "\"#overview tr[data-camera='9'] .state\")).backgroundColor;")
                    self.assertNotEqual(color, "rgba(0, 0, 0, 0)", "unknown is not set apart by colour")
                if lose:
                    self.assertIn("may be moving", self.text_of("notice"))

    def test_steps_are_shown_as_the_percentage_of_their_speed_in_the_drivers_table(self):
        # A table as the page data carries it: step n runs at 125 n (pan) and 62.5 n (tilt).
        tables = {"pan": [125 * n for n in range(64)], "tilt": [62.5 * n for n in range(64)]}
        got = self.js("""
            Units.configure({panFull: 8000, tiltFull: 4000, speedSteps: arguments[0]});
            Model.apply({type: 'camera', camera: 9, address: 9, state: 'moving',
                         drive: 'pan right at step 32, tilt down at step 16'});
            Views.trace({time: '1.000', camera: 9, bytes: 'FF 09 00 12 20 10 4B',
                         meaning: 'address 9: pan right at step 32, tilt down at step 16'});
            Views.draw();
            const items = document.querySelectorAll('#trace li');
            return [document.querySelector("#overview tr[data-camera='9'] .state").textContent,
                    items[items.length - 1].textContent, Units.describe({pan: 4100, tilt: -30, zoom: 1})];""",
                      tables)
        self.assertEqual(got[0], "moving: pan right 50 %, tilt down 25 %")
        # What the pad asks for, as the step the camera will run: 4125 and 62.5.
        self.assertEqual(got[2], "pan right 52 %, tilt down under 1 %, zoom tele")
        self.assertTrue(got[1].endswith("address 9: pan right at step 32 (50 %), tilt down at step 16 (25 %)"), got[1])

    def test_names_are_text_only(self):
        name = "<img src=x id=injected onerror=\"document.title='run'\">Yard"
        self.js("Panel.handle({type: 'names', version: '1', cameras: [{camera: 0, name: arguments[0], presets: ["
                "{number: 3, name: arguments[0]}]}]});", name)
        self.assertEqual(self.js("return document.querySelector(\"#overview tr[data-camera='0'] .name\").textContent"),
                         name)
        self.assertEqual(self.js("return document.getElementById('camera').options[0].title"), f"{name} (address 1)")
        self.assertEqual(self.js("return document.getElementById('preset-named').options[1].textContent"), f"{name} (3)")
        self.assertIsNone(self.js("return document.getElementById('injected')"))
        self.assertNotEqual(self.browser.title, "run")

    def test_aux_outputs_whose_release_was_not_taken_are_said_to_be_unsure(self):
        got = self.shown([{"type": "camera", "camera": 9, "state": "stopped", "aux": ["AUX1"], "auxUnknown": ["AUX2"]}])
        self.assertEqual(got["aux"], "AUX1; AUX2 may be on")

    def test_the_servers_sentences_are_shown_once(self):
        cases = [
            ({"type": "holdEnded", "press": 1, "camera": 0, "reason": "stopAll", "text": "stopped by Stop all"},
             "hold-state"),
            ({"type": "ending", "text": "zelvo-host has ended: the panel is closed"}, "notice"),
            ({"type": "line", "state": "down", "text": "line down, retrying"}, "notice"),
        ]
        for event, where in cases:
            with self.subTest(event["type"]):
                self.open_panel()
                # A held press for the holdEnded to end.
                self.touch("touchStart", [(1, self.center("pad", dx=70))])
                self.wait_until(lambda: self.js("return Holds.snapshot().motion !== null"))
                self.js("Panel.handle(arguments[0]);", event)
                shown = self.text_of(where)
                self.assertIn(event["text"], shown)
                self.assertIsNone(doubled(shown), shown)
                self.assertEqual(shown.count(event["text"]), 1, shown)
                self.touch("touchEnd", [])


class PageHolds(PanelBrowserTest):
    """What the page's holds send, as a unit: the controls' steps in, the
    messages out (a repeat of the message before it left out)."""

    def sent(self, steps):
        return self.js("""
            const sent = [];
            Connection.send = (message) => { sent.push(message); return true; };
            for (const step of arguments[0]) { new Function(step)(); }
            const shown = sent.map(({type, press, pan, tilt, zoom, pressed, reason}) =>
                [type, press, pan, tilt, zoom, pressed, reason].filter((each) => each !== undefined).join(' '));
            return shown.filter((each, at) => at === 0 || each !== shown[at - 1]);""", steps)

    def test_presses_and_their_ends(self):
        cases = [
            ("a press and its release",
             ["Holds.setSource('pad', {pan: 0.5, tilt: -0.25})", "Holds.endSource('pad')"],
             ["hold 1 4000 -1000 0", "release 1"]),
            ("the pad and zoom add up to one press",
             ["Holds.setSource('pad', {pan: 1, tilt: 0})", "Holds.setSource('zoom-tele', {zoom: 1})",
              "Holds.endSource('pad')", "Holds.endSource('zoom-tele')"],
             ["hold 1 8000 0 0", "hold 1 8000 0 1", "hold 1 0 0 1", "release 1"]),
            ("Fine drives a quarter of the deflection",
             ["Holds.setFine(true)", "Holds.setSource('keys', {pan: 1, tilt: 1})", "Holds.endSource('keys')",
              "Holds.setFine(false)"],
             ["hold 1 2000 1000 0", "release 1"]),
            ("Shift on the keys alone",
             ["Holds.setSource('keys', {pan: -1, tilt: 0, fine: true})", "Holds.endSource('keys')"],
             ["hold 1 -2000 0 0", "release 1"]),
            ("the smallest deflection is still motion",
             ["Holds.setSource('pad', {pan: 0.00001, tilt: -0.00001})", "Holds.endSource('pad')"],
             ["hold 1 1 -1 0", "release 1"]),
            ("a busy press is over: nothing until a new press",
             ["Holds.setSource('pad', {pan: 1, tilt: 0})", "Holds.busy({press: 1, camera: 0, text: 'held'})",
              "Holds.setSource('pad', {pan: -1, tilt: 0})", "Holds.endSource('pad')",
              "Holds.setSource('pad', {pan: -1, tilt: 0})"],
             ["hold 1 8000 0 0", "hold 2 -8000 0 0"]),
            ("a press the server ended sends no release",
             ["Holds.setSource('gamepad', {pan: 0, tilt: 1})",
              "Holds.holdEnded({press: 1, camera: 0, reason: 'timeout'})", "Holds.endSource('gamepad')"],
             ["hold 1 0 4000 0"]),
            ("a camera change ends every press, held controls do nothing until let go",
             ["Holds.setSource('gamepad', {pan: 1, tilt: 0})", "Holds.start('focus-near', (press, camera) => "
              "({type: 'lens', press, camera, command: 'focusNear'}))", "Holds.pause('camera')",
              "Holds.setSource('gamepad', {pan: 1, tilt: 0})", "Holds.end('focus-near')",
              "Holds.endSource('gamepad')", "Holds.setSource('gamepad', {pan: 1, tilt: 0})"],
             ["hold 1 8000 0 0", "lens 2", "pause camera", "hold 3 8000 0 0"]),
            ("a lost link ends every press without a word to send",
             ["Holds.setSource('pad', {pan: 1, tilt: 0})", "Holds.lost()", "Holds.setSource('pad', {pan: 0.5})",
              "Holds.endSource('pad')"],
             ["hold 1 8000 0 0"]),
            ("an AUX button held and let go",
             ["Holds.start('button-AUX1', (press, camera) => ({type: 'button', press, camera, button: 'AUX1', "
              "pressed: true}))", "Holds.end('button-AUX1')"],
             ["button 1 true", "button 1 false"]),
            ("Stop all lets go of everything held",
             ["Holds.setSource('pad', {pan: 1, tilt: 0})", "Holds.stopAll()", "Holds.setSource('pad', {pan: 1})"],
             ["hold 1 8000 0 0", "release 1"]),
        ]
        for name, steps, expected in cases:
            with self.subTest(name):
                self.open_panel()
                self.assertEqual(self.sent(steps), expected)


class Layout(PanelBrowserTest):
    """Every width from a small phone to a laptop, with names as long as the
    names may be: nothing scrolls sideways, nothing is cut."""

    LONG = "Gate " + "W" * 19  # as long as a name may be, in wide letters
    host_options = ["--address", "1,127", "--name", f"1={LONG}", "--name", f"127={LONG[:-1]}X"]

    def measure(self):
        return self.js("""
            const small = [...document.querySelectorAll('button, select, input:not([type=range])')]
                .filter((each) => each.offsetParent !== null)
                .map((each) => [each.id || each.textContent, each.getBoundingClientRect()])
                .filter(([, box]) => box.width < 44 || box.height < 44)
                .map(([id, box]) => `${id} ${box.width}x${box.height}`);
            const stops = [];
            for (const y of [0, document.documentElement.scrollHeight]) {
                window.scrollTo(0, y);
                const box = document.getElementById('stop-all').getBoundingClientRect();
                stops.push(box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight);
            }
            window.scrollTo(0, 0);
            const outside = [...document.querySelectorAll('#overview td, #selected-state, #speed, h1')]
                .filter((each) => each.getBoundingClientRect().right > innerWidth + 0.5)
                .map((each) => each.className || each.id);
            const h1 = document.getElementById('model');
            const select = document.getElementById('camera');
            const top = (id) => document.getElementById(id).getBoundingClientRect().top;
            return {width: document.documentElement.scrollWidth, viewport: innerWidth, small, stops, outside,
                    modelCut: h1.scrollWidth > h1.clientWidth + 1,
                    selectorFits: select.getBoundingClientRect().right <= innerWidth,
                    selected: select.options[select.selectedIndex].textContent,
                    overviewFirst: top('overview-card') < top('pad')};""")

    def test_each_width_fits_with_the_longest_names(self):
        self.assertEqual(self.host.call("GET", "/api/page")[1]["names"]["limit"], len(self.LONG))
        self.addCleanup(self.browser.execute_cdp_cmd, "Emulation.clearDeviceMetricsOverride", {})
        for width, height in ((360, 740), (390, 844), (600, 900), (900, 800), (1280, 800)):
            with self.subTest(width=width):
                self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})
                self.open_panel()
                self.el("preset-goto").click()
                self.wait_until(lambda: self.trace_lines())
                measured = self.measure()
                self.assertEqual(measured["viewport"], width)
                self.assertLessEqual(measured["width"], width, "the page scrolls sideways")
                self.assertEqual(measured["small"], [], "touch targets under 44 px")
                self.assertEqual(measured["stops"], [True, True], "Stop all out of view")
                self.assertEqual(measured["outside"], [], "words off the screen")
                self.assertFalse(measured["modelCut"], "the model's name is cut")
                self.assertTrue(measured["selectorFits"])
                self.assertTrue(measured["selected"].startswith("1 · Gate"), measured["selected"])
                if width < 900:
                    self.assertTrue(measured["overviewFirst"], "the overview is not at the top on a phone")


class Screenshots(PanelBrowserTest):
    """The pictures of docs/panel.md: the phone and the laptop while a
    camera pans."""

    host_options = ["--address", "1,2,5", "--name", "1=Gate", "--name", "5=Yard"]

    def test_the_page_while_a_camera_pans(self):
        self.addCleanup(self.browser.execute_cdp_cmd, "Emulation.clearDeviceMetricsOverride", {})
        for name, width, height in (("phone", 390, 844), ("laptop", 1280, 800)):
            with self.subTest(name):
                self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": width, "height": height, "deviceScaleFactor": 1, "mobile": name == "phone"})
                self.open_panel()
                self.el("preset-goto").click()
                self.js("window.scrollTo(0, 0);")
                self.touch("touchStart", [(1, self.center("pad", dx=60, dy=-20))])
                self.wait_until(lambda: self.js("return document.querySelector(\"#overview tr[data-camera='0']\")"
                                                ".dataset.state") == "moving")
                self.browser.save_screenshot(os.path.join(SCREENSHOTS, f"panel-{name}.png"))
                self.touch("touchEnd", [])
                self.assertIsNotNone(self.host.wait_for(STOP_AT_1, 1))


if __name__ == "__main__":
    unittest.main(verbosity=2)
