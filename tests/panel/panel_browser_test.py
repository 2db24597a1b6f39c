"""The panel in a real browser (headless Debian chromium through
chromedriver): what the page shows and what reaches the far end of the
line when a person uses it."""

import os
import shutil
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from panel_harness import DOWN, LEFT, RIGHT, STOP_AT_1, UP, PanelHost, frames

HOST_PATH = os.environ["ZELVO_HOST_PATH"]
SCREENSHOT = os.environ.get("ZELVO_PANEL_SCREENSHOT", "panel.png")

# The buttons as the driver's capability document declares them.
BUTTONS = [("AUX1", "AUX 1", 0, 0), ("AUX2", "AUX 2", 0, 32), ("AUX3", "AUX 3", 0, 64), ("AUX4", "AUX 4", 0, 96)]


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--window-size=1280,1000",
                     f"--user-data-dir={profile}"]:
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class PanelPage(unittest.TestCase):
    with_line = True

    @classmethod
    def setUpClass(cls):
        cls.profile = tempfile.mkdtemp(prefix="zelvo-panel-browser-")
        cls.host = PanelHost(HOST_PATH, with_line=cls.with_line)
        try:
            cls.browser = start_browser(cls.profile)
        except Exception:
            cls.host.close()
            shutil.rmtree(cls.profile, ignore_errors=True)
            raise
        cls.browser.set_page_load_timeout(15)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.host.close()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def setUp(self):
        self.browser.get(self.host.url)
        self.wait_until(lambda: self.browser.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "true")
        self.wait_until(lambda: self.el("link").text == "live")
        if self.with_line:
            self.host.read_far_end(0.1)
            self.host.received = b""

    def el(self, element_id):
        return self.browser.find_element(By.ID, element_id)

    def wait_until(self, condition, seconds=5):
        return WebDriverWait(self.browser, seconds, poll_frequency=0.05).until(lambda _: condition())

    def trace_lines(self, kind=None):
        selector = "#trace li" + (f".{kind}" if kind else "")
        return [item.text for item in self.browser.find_elements(By.CSS_SELECTOR, selector)]

    def type_into(self, element_id, text):
        field = self.el(element_id)
        field.clear()
        field.send_keys(text)


class WithLine(PanelPage):
    def test_buttons_stand_at_their_declared_positions_with_their_labels(self):
        area = self.el("buttons").rect
        for identifier, label, x, y in BUTTONS:
            with self.subTest(identifier):
                button = self.el(f"button-{identifier}")
                self.assertEqual(button.text, label)
                self.assertEqual((round(button.rect["x"] - area["x"]), round(button.rect["y"] - area["y"])), (x, y))

    def test_a_button_sends_press_on_pointer_down_and_release_on_pointer_up(self):
        button = self.el("button-AUX2")
        ActionChains(self.browser).click_and_hold(button).perform()
        self.assertIsNotNone(self.host.wait_for(bytes.fromhex("FF 01 00 09 00 02 0C"), 2), "no set auxiliary 2")
        ActionChains(self.browser).release(button).perform()
        self.assertIsNotNone(self.host.wait_for(bytes.fromhex("FF 01 00 0B 00 02 0E"), 2), "no clear auxiliary 2")

    def test_preset_go_to_sends_the_exact_frame(self):
        self.type_into("preset", "5")
        self.el("preset-goto").click()
        self.assertIsNotNone(self.host.wait_for(bytes.fromhex("FF 01 00 07 00 05 0D"), 2))
        self.wait_until(lambda: any("FF 01 00 07 00 05 0D  address 1: go to preset 5" in line
                                    for line in self.trace_lines("frame")))
        self.assertEqual(self.host.read_far_end(0.2), b"", "more than the one frame was sent")

    def test_dragging_the_pad_moves_and_releasing_stops(self):
        pad = self.el("pad")
        # From the middle toward the upper right: pan right, tilt up.
        ActionChains(self.browser).move_to_element(pad).click_and_hold().move_by_offset(80, -60).pause(0.5).perform()
        self.assertEqual(self.el("speed").text, "pan 5333, tilt 2000 (of 8000 and 4000)")
        ActionChains(self.browser).release().perform()
        self.assertIsNotNone(self.host.wait_for(STOP_AT_1, 2), "no stop after the release")
        sent = frames(self.host.received)
        moving = [frame for frame in sent if frame[3] & (RIGHT | UP)]
        self.assertTrue(moving, [frame.hex() for frame in sent])
        for frame in moving:
            self.assertEqual(frame[3] & (RIGHT | LEFT | UP | DOWN), RIGHT | UP, frame.hex())
            self.assertGreater(frame[4], 0)  # pan step
            self.assertGreater(frame[5], 0)  # tilt step
        self.assertEqual(sent[-1], STOP_AT_1)

    def test_closing_the_tab_while_holding_stops_the_camera_within_a_second(self):
        first = self.browser.current_window_handle
        self.browser.switch_to.new_window("tab")
        try:
            self.browser.get(self.host.url)
            self.wait_until(lambda: self.el("link").text == "live")
            ActionChains(self.browser).click_and_hold(self.el("zoom-wide")).pause(0.4).perform()
            self.assertIsNotNone(self.host.wait_for(bytes.fromhex("FF 01 00 40 00 00 41"), 2), "no zoom wide")
            closed = time.monotonic()
            self.browser.close()
        finally:
            self.browser.switch_to.window(first)
        took = self.host.wait_for(STOP_AT_1, 2)
        self.assertIsNotNone(took, "the camera kept zooming")
        self.assertLess(time.monotonic() - closed, 1.0)

    def test_a_release_does_not_overtake_a_slow_hold(self):
        # The hold takes longer on its way than the release after it, as
        # separate requests may over a network.
        self.browser.execute_script("""
            const direct = window.fetch;
            window.fetch = (url, options) => options && String(options.body).includes('"hold"')
                ? new Promise((done) => setTimeout(done, 300)).then(() => direct(url, options))
                : direct(url, options);""")
        ActionChains(self.browser).click_and_hold(self.el("zoom-tele")).release().perform()
        took = self.host.wait_for(STOP_AT_1, 2)
        self.assertIsNotNone(took, "the camera kept zooming")
        self.assertEqual(frames(self.host.received), [bytes.fromhex("FF 01 00 20 00 00 21"), STOP_AT_1])
        # The release follows the hold at once, not after the server's 500 ms.
        self.assertLess(took, 0.6)

    def test_an_out_of_range_preset_is_shown_refused(self):
        self.type_into("preset", "300")
        self.el("preset-goto").click()
        self.wait_until(lambda: "refused" in self.el("status").text)
        self.assertIn("value out of range", self.el("status").text)
        self.wait_until(lambda: any("preset goto 300" in line for line in self.trace_lines("refused")))
        self.assertEqual(self.host.read_far_end(0.2), b"")

    def test_address_200_shows_the_corrected_127(self):
        self.type_into("param-address", "200")
        self.el("param-address-set").click()
        self.wait_until(lambda: self.el("param-address").get_attribute("value") == "127")
        self.wait_until(lambda: any("parameter address changed to 127" in line
                                    for line in self.trace_lines("parameter")))
        # The next frame goes to the corrected address.
        self.type_into("preset", "2")
        self.el("preset-goto").click()
        self.assertIsNotNone(self.host.wait_for(bytes.fromhex("FF 7F 00 07 00 02 88"), 2))
        self.type_into("param-address", "1")
        self.el("param-address-set").click()
        time.sleep(0.2)


class Simulated(PanelPage):
    with_line = False

    def state(self, name):
        # Read in one step: the list is rebuilt on every state event.
        return self.browser.execute_script(
            "const item = document.querySelector(arguments[0]); return item ? item.textContent : null;",
            f'#state dd[data-state="{name}"]')

    def test_the_simulated_camera_shows_what_it_does(self):
        self.type_into("preset", "7")
        self.el("preset-set").click()
        self.wait_until(lambda: self.state("presets") == "7")
        ActionChains(self.browser).click_and_hold(self.el("iris-open")).pause(0.3).perform()
        self.wait_until(lambda: self.state("iris") == "open")
        ActionChains(self.browser).release().perform()
        self.wait_until(lambda: self.state("iris") == "idle")
        ActionChains(self.browser).move_to_element(self.el("pad")).click_and_hold().move_by_offset(-100, 0) \
            .pause(0.3).perform()
        self.wait_until(lambda: self.state("motion").startswith("pan left"))
        self.browser.save_screenshot(SCREENSHOT)
        ActionChains(self.browser).release().perform()
        self.wait_until(lambda: self.state("motion") == "stop")


if __name__ == "__main__":
    unittest.main(verbosity=2)
