"""The panel in a real browser (headless Debian chromium through
chromedriver), used by mouse, touch, keys and gamepad: what the page shows
and what reaches the far end of the line."""

import os
import shutil
import tempfile
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from panel_harness import (DOWN, FAKE_GAMEPAD, LEFT, NO_GAMEPAD_API, RIGHT, STOP_AT_1, TELE, UP, WIDE, DelayProxy,
                           PanelBrowserTest, frame, frames, start_browser)

SCREENSHOTS = os.environ.get("ZELVO_PANEL_SCREENSHOTS", ".")

MOTION = RIGHT | LEFT | UP | DOWN | TELE | WIDE


def drives(sent):
    """The motion bits of every frame at address 1."""
    return [each[3] & MOTION for each in sent if each[1] == 1 and each[2] == 0]


class Panel(PanelBrowserTest):
    before_page = FAKE_GAMEPAD

    def tearDown(self):
        # Nothing a test left held may run into the next one.
        self.js("document.activeElement && document.activeElement.blur(); window.testPad = null;")
        ActionChains(self.browser).reset_actions()
        self.host.read_far_end(0.3)

    def assertDrives(self, bits, what, seconds=1.0):
        """The camera at address 1 gets a frame driving exactly bits."""
        got = self.wait_frame(lambda each: each[1] == 1 and each[2] == 0 and each[3] & MOTION == bits, seconds)
        self.assertIsNotNone(got, f"no frame driving {bits:#04x} after {what}: "
                                  f"{[each.hex() for each in frames(self.host.received)]}")

    def assertStopsAfter(self, what, seconds=1.0):
        self.assertIsNotNone(self.host.wait_for(STOP_AT_1, seconds), f"no stop after {what}")

    def assertStill(self, seconds, what):
        """No frame at all within seconds: nothing started, nothing stopped."""
        self.assertEqual(frames(self.host.read_far_end(seconds)), [], what)

    def test_the_pad_moves_while_dragged_and_stops_at_release_showing_the_stop_time(self):
        pad = self.el("pad")
        ActionChains(self.browser).move_to_element(pad).click_and_hold().move_by_offset(60, -40).pause(0.4).perform()
        self.assertRegex(self.text_of("speed"), r"^pan [1-9]\d*, tilt [1-9]\d*, zoom 0$")
        ActionChains(self.browser).release().perform()
        self.assertStopsAfter("the release")
        moved = drives(frames(self.host.received))
        self.assertTrue(moved and set(moved[:-1]) == {RIGHT | UP}, moved)
        self.wait_until(lambda: self.el("stop-time").get_attribute("data-ms") is not None)
        self.assertRegex(self.text_of("stop-time"), r"release to stop: \d+ ms")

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

    def test_keys_drive_the_focused_pad_and_hold_a_focused_button(self):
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
            self.wait_until(lambda: self.text_of("status") == "Stop all sent")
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
        self.wait_until(lambda: "stopped" in self.text_of("hold-state"))
        self.assertIn("release and press again", self.text_of("hold-state"))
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
                    self.wait_until(lambda: "stopped" in self.text_of("hold-state"))
                    self.touch("touchMove", [(1, self.center("pad", dx=90))])
                    self.assertStill(0.4, f"moved again after {name} while still held")
                    self.touch("touchEnd", [])
                self.assertStill(0.2, f"moved after {name}")

    def test_the_gamepad_moves_only_while_its_trigger_is_held(self):
        def pad(trigger, x=0.0, y=0.0, zoom=0.0):
            buttons = ", ".join(["{pressed: false, value: 0}"] * 7 + [f"{{pressed: {str(trigger).lower()}, "
                                                                     f"value: {1 if trigger else 0}}}"])
            self.js(f"window.testPad = {{id: 'test pad', index: 0, connected: true, mapping: 'standard', "
                    f"axes: [{x}, {y}, 0, {zoom}], buttons: [{buttons}]}};")

        pad(False, x=1.0)
        self.assertStill(0.4, "moved without the trigger")
        pad(True, x=1.0, zoom=-1.0)
        self.assertDrives(RIGHT | TELE, "the trigger went down")
        pad(True, x=0.05, y=-1.0)  # inside the dead zone across, full up
        self.assertDrives(UP, "the sticks moved")
        pad(False, y=-1.0)
        self.assertStopsAfter("the trigger went up", 0.5)
        pad(True, x=-1.0)
        self.assertDrives(LEFT, "the trigger went down again")
        self.js("window.testPad = null;")  # disconnected
        self.assertStopsAfter("the gamepad went away", 0.5)
        self.assertStill(0.3, "moved after the gamepad went away")

    def test_the_speed_limit_slows_the_pad(self):
        speeds = []
        for limit in (100, 40):
            with self.subTest(limit=limit):
                self.js("const range = document.getElementById('speed-limit'); range.value = arguments[0];"
                        "range.dispatchEvent(new Event('input'));", limit)
                self.wait_until(lambda: self.text_of("speed-limit-value") == f"{limit} %")
                self.touch("touchStart", [(1, self.center("pad", dx=120))])
                self.assertDrives(RIGHT, "the press")
                speeds.append(frames(self.host.received)[-1][4])
                self.touch("touchEnd", [])
                self.assertStopsAfter("the release")
                self.host.received = b""
        self.js("const range = document.getElementById('speed-limit'); range.value = 100;"
                "range.dispatchEvent(new Event('input'));")
        self.assertLess(speeds[1], speeds[0], speeds)

    def test_without_the_gamepad_api_the_page_says_so(self):
        script = self.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": NO_GAMEPAD_API})
        try:
            self.open_panel()
            self.assertIn("no Gamepad API", self.text_of("gamepad"))
            self.assertIn("secure", self.text_of("gamepad"))
        finally:
            self.browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                         {"identifier": script["identifier"]})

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
        self.assertNotIn("stopped", self.text_of("hold-state"))
        self.touch("touchEnd", [])
        self.assertStopsAfter("the release")

    def test_a_hold_goes_on_steadily_over_a_450_ms_link(self):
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


class Layout(PanelBrowserTest):
    def test_each_layout_fits_its_screen(self):
        for name, width, height in (("phone", 390, 844), ("laptop", 1280, 800)):
            with self.subTest(name):
                self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": width, "height": height, "deviceScaleFactor": 1, "mobile": name == "phone"})
                self.open_panel()
                self.el("preset-goto").click()
                self.wait_until(lambda: self.trace_lines())
                self.browser.save_screenshot(os.path.join(SCREENSHOTS, f"panel-{name}.png"))
                measured = self.js("""
                    const small = [...document.querySelectorAll('button, select, input:not([type=range])')]
                        .filter((each) => each.offsetParent !== null)
                        .map((each) => [each.id || each.textContent, each.getBoundingClientRect()])
                        .filter(([, box]) => box.width < 44 || box.height < 44)
                        .map(([id, box]) => `${id} ${box.width}x${box.height}`);
                    const stops = [];
                    for (const y of [0, document.documentElement.scrollHeight]) {
                        window.scrollTo(0, y);
                        const box = document.getElementById('stop-all').getBoundingClientRect();
                        stops.push(box.left >= 0 && box.top >= 0 && box.right <= innerWidth
                                   && box.bottom <= innerHeight);
                    }
                    window.scrollTo(0, 0);
                    return {width: document.documentElement.scrollWidth, viewport: innerWidth, small, stops};""")
                self.assertEqual(measured["viewport"], width)
                self.assertLessEqual(measured["width"], width, "the page scrolls sideways")
                self.assertEqual(measured["small"], [], "touch targets under 44 px")
                self.assertEqual(measured["stops"], [True, True], "Stop all out of view")
        self.browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


if __name__ == "__main__":
    unittest.main(verbosity=2)
