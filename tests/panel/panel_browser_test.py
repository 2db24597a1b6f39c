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

from panel_harness import (FAKE_GAMEPAD, NO_GAMEPAD_API, STOP_AT_1, DelayProxy, PanelBrowserTest, frame, frames,
                           start_browser)

SCREENSHOTS = os.environ.get("ZELVO_PANEL_SCREENSHOTS", ".")

# Pelco D command 2 bits.
RIGHT, LEFT, UP, DOWN, TELE, WIDE = 0x02, 0x04, 0x08, 0x10, 0x20, 0x40
MOTION = RIGHT | LEFT | UP | DOWN | TELE | WIDE


def drives(sent):
    """The motion bits of every frame at address 1."""
    return [each[3] & MOTION for each in sent if each[1] == 1 and each[2] == 0]


class Panel(PanelBrowserTest):
    before_page = FAKE_GAMEPAD

    def tearDown(self):
        # Nothing a test left held may run into the next one.
        self.js("document.activeElement && document.activeElement.blur();")
        ActionChains(self.browser).reset_actions()
        self.js("window.testPad = null;")

    def moving_frames(self, seconds):
        return drives(frames(self.host.read_far_end(seconds)))

    def assertStopsAfter(self, what, seconds=1.0):
        self.assertIsNotNone(self.host.wait_for(STOP_AT_1, seconds), f"no stop after {what}")

    def test_the_pad_moves_while_dragged_and_stops_at_release_showing_the_stop_time(self):
        pad = self.el("pad")
        ActionChains(self.browser).move_to_element(pad).click_and_hold().move_by_offset(60, -40).pause(0.5).perform()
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
        self.assertIn(RIGHT, self.moving_frames(0.3))
        self.touch("touchStart", [(1, pad), (2, tele)])
        self.assertIn(RIGHT | TELE, self.moving_frames(0.4), "no frame with pan and zoom together")
        self.touch("touchEnd", [(1, pad)])
        self.assertEqual(self.moving_frames(0.4)[-1], TELE, "the zoom did not go on alone")
        self.touch("touchEnd", [])
        self.assertStopsAfter("both touches ended")
        self.assertEqual(self.moving_frames(0.3), [], "something moved after the stop")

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
                time.sleep(0.45)
                self.assertEqual(set(drives(frames(self.host.read_far_end(0.1)))), {expected})
                for key, code, vk in keys:
                    self.key("keyUp", key, code, vk)
                self.assertStopsAfter("the keys went up")
                self.assertEqual(self.moving_frames(0.3), [])

    def test_an_aux_button_held_by_space_sets_and_clears(self):
        self.js("document.getElementById('button-AUX2').focus();")
        self.key("rawKeyDown", " ", "Space", 32)
        self.assertIsNotNone(self.host.wait_for(frame(1, 0, 0x09, 0, 2), 1), "no set auxiliary 2")
        self.key("keyUp", " ", "Space", 32)
        self.assertIsNotNone(self.host.wait_for(frame(1, 0, 0x0B, 0, 2), 1), "no clear auxiliary 2")

    def test_escape_and_stop_all_send_a_stop_even_when_nothing_moves(self):
        for how in ("Escape", "click"):
            with self.subTest(how):
                self.host.received = b""
                if how == "Escape":
                    self.key("rawKeyDown", "Escape", "Escape", 27)
                    self.key("keyUp", "Escape", "Escape", 27)
                else:
                    self.el("stop-all").click()
                self.assertStopsAfter(how)

    def test_a_hold_stopped_by_the_panel_stays_stopped_until_pressed_again(self):
        ActionChains(self.browser).move_to_element(self.el("pad")).click_and_hold().move_by_offset(70, 0) \
            .pause(0.3).perform()
        self.assertIn(RIGHT, self.moving_frames(0.1))
        # Stop all from elsewhere (the POST fallback) ends this page's hold.
        status, answer = self.host.action({"type": "stopAll"})
        self.assertEqual(status, 200, answer)
        self.assertStopsAfter("Stop all")
        self.wait_until(lambda: "stopped" in self.text_of("hold-state"))
        self.assertIn("release and press again", self.text_of("hold-state"))
        self.assertIn("ended", self.el("pad").get_attribute("class"))
        # Still held: moving the pointer does not start the camera again.
        ActionChains(self.browser).move_by_offset(6, 3).pause(0.1).move_by_offset(-4, 2).pause(0.6).perform()
        self.assertEqual(self.moving_frames(0.1), [], "the camera moved again while the pad was still held")
        ActionChains(self.browser).release().perform()
        ActionChains(self.browser).move_to_element(self.el("pad")).click_and_hold().move_by_offset(-70, 0) \
            .pause(0.3).perform()
        self.assertIn(LEFT, self.moving_frames(0.1), "a new press did not move")
        ActionChains(self.browser).release().perform()
        self.assertStopsAfter("the release")

    def test_the_gamepad_moves_only_while_its_trigger_is_held(self):
        def pad(trigger, x=0.0, y=0.0, zoom=0.0):
            buttons = ", ".join(["{pressed: false, value: 0}"] * 7 + [f"{{pressed: {str(trigger).lower()}, "
                                                                     f"value: {1 if trigger else 0}}}"])
            self.js(f"window.testPad = {{id: 'test pad', index: 0, connected: true, mapping: 'standard', "
                    f"axes: [{x}, {y}, 0, {zoom}], buttons: [{buttons}]}};")

        pad(False, x=1.0)
        self.assertEqual(self.moving_frames(0.4), [], "moved without the trigger")
        pad(True, x=1.0, zoom=-1.0)
        self.assertIn(RIGHT | TELE, self.moving_frames(0.4))
        pad(True, x=0.05, y=-1.0)  # inside the dead zone across, full up
        self.assertEqual(self.moving_frames(0.4)[-1], UP)
        pad(False, y=-1.0)
        self.assertStopsAfter("the trigger went up", 0.5)
        pad(True, x=-1.0)
        self.assertIn(LEFT, self.moving_frames(0.4))
        self.js("window.testPad = null;")  # disconnected
        self.assertStopsAfter("the gamepad went away", 0.5)
        self.assertEqual(self.moving_frames(0.3), [])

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
        self.assertIn(TELE, self.moving_frames(0.3))
        second = start_browser(profile)
        try:
            second.get(self.host.url)
            WebDriverWait(second, 5, poll_frequency=0.05).until(
                lambda _: second.find_element(By.ID, "link").text == "live")
        finally:
            second.quit()
        sent = self.moving_frames(1.0)
        self.assertTrue(sent and set(sent) == {TELE}, f"the hold did not go on: {sent}")
        self.assertNotIn("stopped", self.text_of("hold-state"))
        self.touch("touchEnd", [])
        self.assertStopsAfter("the release")

    def test_a_hold_goes_on_steadily_over_a_450_ms_link(self):
        proxy = DelayProxy(self.host.port, 0.45)
        self.addCleanup(proxy.close)
        self.open_panel(self.host.url.replace(str(self.host.port), str(proxy.port)))
        self.host.read_far_end(0.1)
        self.touch("touchStart", [(1, self.center("pad", dx=70))])
        started = self.host.wait_for(frame(1, 0, RIGHT, 0, 0)[:3], 2)
        self.assertIsNotNone(started, "no motion through the slow link")
        sent = frames(self.host.read_far_end(2.0))
        self.assertNotIn(STOP_AT_1, sent, "the hold stopped on the slow link")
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
