"""Several cameras behind one panel (zelvo-host --address 1,2,5 --name
5=Gate) in a real browser: each control drives the camera shown as
selected and only while its press lasts, the overview shows every camera's
state as the line took it, another page's holds and the panel's end reach
the page."""

import os
import signal
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.support.ui import Select

from panel_harness import (FAKE_GAMEPAD, LEFT, RIGHT, DelayProxy, Holder, PanelBrowserTest, PanelHost, frame,
                           frames, gamepad_script, start_browser, stop_at)
from panel_socket import PanelSocket

HOST_PATH = os.environ["ZELVO_HOST_PATH"]


def moves_at(sent, address):
    return [each for each in sent if each[1] == address and each[2] == 0 and each[3] & 0x7E]


class CamerasPage(PanelBrowserTest):
    def select(self, index):
        Select(self.el("camera")).select_by_value(str(index))

    def selector_labels(self):
        return self.js("return [...document.getElementById('camera').options].map((each) => each.title);")

    def overview(self, index, column):
        return self.js("const cell = document.querySelector(`#overview tr[data-camera='${arguments[0]}'] .${arguments[1]}`);"
                       "return cell ? cell.textContent : null;", index, column)

    def overview_state(self, index):
        return self.js("const row = document.querySelector(`#overview tr[data-camera='${arguments[0]}']`);"
                       "return row ? row.dataset.state : null;", index)

    def drag_pad(self, dx):
        ActionChains(self.browser).move_to_element(self.el("pad")).click_and_hold().move_by_offset(dx, 0).perform()

    def moves(self, address):
        return self.wait_frame(lambda each: each[1] == address and each[2] == 0 and each[3] & 0x7E, 1.0)


class Cameras(CamerasPage):
    host_options = ["--address", "1,2,5", "--name", "5=Gate"]
    before_page = FAKE_GAMEPAD

    def setUp(self):
        super().setUp()
        self.select(0)

    def tearDown(self):
        self.js("window.testPad = null;")
        self.assertSaysNothingTwice()
        ActionChains(self.browser).reset_actions()
        self.lift_touches()
        self.host.read_far_end(0.3)

    def test_each_control_drives_exactly_the_selected_camera(self):
        for index, address in ((2, 5), (0, 1), (1, 2)):
            with self.subTest(camera=index + 1):
                self.select(index)
                self.host.received = b""
                self.assertEqual(self.el("param-address").get_attribute("value"), str(address))
                self.el("button-AUX1").click()
                self.assertIsNotNone(self.host.wait_for(frame(address, 0, 0x0B, 0, 1), 1), "no AUX at its address")
                self.drag_pad(70)
                time.sleep(0.3)
                ActionChains(self.browser).release().perform()
                self.assertIsNotNone(self.host.wait_for(stop_at(address), 1), "no stop at its address")
                self.assertEqual({each[1] for each in frames(self.host.received) if each[3] & RIGHT}, {address})

    def test_an_address_change_follows_in_the_selector_and_the_overview(self):
        self.select(1)
        self.type_into("param-address", "7")
        self.el("param-address-set").click()
        self.wait_until(lambda: self.selector_labels()[1] == "camera 2 (address 7)")
        self.assertEqual(self.overview(1, "address"), "7")
        self.host.read_far_end(0.2)
        self.el("preset-goto").click()
        self.assertIsNotNone(self.host.wait_for(frame(7, 0, 0x07, 0, 1), 1), "the preset went elsewhere")
        # Another camera's address is refused in the host's words and keeps the address.
        self.type_into("param-address", "5")
        self.el("param-address-set").click()
        self.wait_until(lambda: "another camera" in self.text_of("status"))
        self.assertEqual(self.el("param-address").get_attribute("value"), "7")
        self.assertEqual(self.selector_labels(), ["camera 1 (address 1)", "camera 2 (address 7)", "Gate (address 5)"])
        self.type_into("param-address", "2")
        self.el("param-address-set").click()
        self.wait_until(lambda: self.selector_labels()[1] == "camera 2 (address 2)")

    def test_names_show_in_the_selector_the_overview_and_the_trace_as_text(self):
        self.assertEqual(self.selector_labels(), ["camera 1 (address 1)", "camera 2 (address 2)", "Gate (address 5)"])
        self.assertEqual(self.overview(2, "name"), "Gate")
        self.select(2)
        self.el("preset-goto").click()
        self.wait_until(lambda: any("Gate" in line and "FF 05 00 07 00 01 0D" in line for line in self.trace_lines()))

    def test_the_overview_and_the_trace_give_the_drivers_steps_as_percentages(self):
        # pan 3000 is the driver's step 43, whose speeds reach 3099 of 8000.
        other = PanelSocket(self.host.port, self.host.token)
        self.addCleanup(other.close)
        holder = Holder(other, camera=1, pan=3000)
        self.addCleanup(holder.stopped.set)
        self.wait_until(lambda: "pan right 39 %" in self.overview(1, "state"))
        self.assertNotIn("step", self.overview(1, "state"))
        self.wait_until(lambda: any("pan right at step 43 (39 %)" in line for line in self.trace_lines()))
        holder.release()
        self.wait_until(lambda: self.overview(1, "state") == "stopped")

    def test_the_overview_shows_motion_aux_and_the_current_holder_only(self):
        other = PanelSocket(self.host.port, self.host.token)
        self.addCleanup(other.close)
        holder = Holder(other, camera=1)
        self.addCleanup(holder.stopped.set)
        self.wait_until(lambda: self.overview(1, "holder").startswith("page "))
        # The state follows once the line took the frame.
        self.wait_until(lambda: self.overview(1, "state").startswith("moving"))
        self.select(2)
        ActionChains(self.browser).click_and_hold(self.el("button-AUX2")).perform()
        self.wait_until(lambda: self.overview(2, "aux") == "AUX2")
        self.assertEqual(self.overview(2, "holder"), "this page")
        ActionChains(self.browser).release().perform()
        self.wait_until(lambda: self.overview(2, "aux") == "none")
        self.wait_until(lambda: self.overview(2, "holder") == "nobody")
        holder.release()
        self.wait_until(lambda: self.overview(1, "state") == "stopped")
        self.wait_until(lambda: self.overview(1, "holder") == "nobody")
        # Stop all leaves nobody holding anything.
        self.drag_pad(70)
        self.wait_until(lambda: self.overview(2, "holder") == "this page")
        self.el("stop-all").click()
        ActionChains(self.browser).release().perform()
        self.wait_until(lambda: [self.overview(index, "holder") for index in range(3)] == ["nobody"] * 3)
        self.wait_until(lambda: [self.overview_state(index) for index in range(3)] == ["stopped"] * 3)

    def test_a_press_refused_as_busy_is_over_for_good_and_says_who_holds(self):
        other = PanelSocket(self.host.port, self.host.token)
        self.addCleanup(other.close)
        holder = Holder(other, camera=1, pan=3000)
        self.addCleanup(holder.stopped.set)
        self.assertIsNotNone(self.host.wait_for(frame(2, 0, RIGHT, 0, 0)[:4], 1))
        self.select(1)
        self.drag_pad(-70)
        self.wait_until(lambda: "held by" in self.text_of("hold-state"))
        self.assertIn("page", self.text_of("hold-state"))
        # The holder lets go while this page still holds its pad: nothing
        # of this page's moves the camera, now or later.
        holder.release()
        self.assertIsNotNone(self.host.wait_for(stop_at(2), 1))
        sent = frames(self.host.read_far_end(1.0))
        self.assertEqual([each.hex() for each in sent if each[3] & LEFT], [], "the busy press took the camera")
        self.assertNotIn("pan left", self.text_of("speed"))
        ActionChains(self.browser).release().perform()
        self.drag_pad(-70)
        self.assertIsNotNone(self.host.wait_for(frame(2, 0, LEFT, 0, 0)[:4], 1), "a new press after the release")
        ActionChains(self.browser).release().perform()
        self.assertIsNotNone(self.host.wait_for(stop_at(2), 1))

    def test_changing_the_camera_ends_every_hold_until_a_new_press(self):
        def press_pad():
            self.touch("touchStart", [(1, self.center("pad", dx=70))])

        def release_pad():
            self.touch("touchEnd", [])

        def press_keys():
            self.js("document.getElementById('pad').focus();")
            self.key("rawKeyDown", "ArrowRight", "ArrowRight", 39)

        def release_keys():
            self.key("keyUp", "ArrowRight", "ArrowRight", 39)

        def press_gamepad():
            self.js(gamepad_script(True, x=1.0))

        def release_gamepad():
            self.js(gamepad_script(False, x=1.0))

        cases = [("gamepad LT", press_gamepad, release_gamepad), ("pointer", press_pad, release_pad),
                 ("keys", press_keys, release_keys)]
        for name, press, release in cases:
            with self.subTest(name):
                self.select(0)
                self.host.read_far_end(0.2)
                self.host.received = b""
                press()
                self.assertIsNotNone(self.moves(1), f"no motion at camera 1 by the {name}")
                # The selector changed while the control is still held.
                self.js("const select = document.getElementById('camera'); select.value = '2';"
                        "select.dispatchEvent(new Event('change'));")
                self.assertIsNotNone(self.host.wait_for(stop_at(1), 1), "camera 1 was not stopped")
                if name == "pointer":
                    self.touch("touchMove", [(1, self.center("pad", dx=80))])
                sent = frames(self.host.read_far_end(0.8))
                self.assertEqual(moves_at(sent, 5), [], f"the {name} held across the change moved camera 5")
                self.assertIn("press again", self.text_of("hold-state"))
                release()
                self.assertEqual(moves_at(frames(self.host.read_far_end(0.3)), 5), [])
                press()
                self.assertIsNotNone(self.moves(5), f"a new press of the {name} did not move camera 5")
                release()
                self.assertIsNotNone(self.host.wait_for(stop_at(5), 1))

    def test_another_page_closing_stops_only_what_it_held(self):
        self.drag_pad(70)
        self.assertIsNotNone(self.host.wait_for(frame(1, 0, RIGHT, 0, 0)[:4], 1))
        other = PanelSocket(self.host.port, self.host.token)
        holder = Holder(other, camera=1)
        self.assertIsNotNone(self.host.wait_for(frame(2, 0, RIGHT, 0, 0)[:4], 1))
        holder.stopped.set()
        holder.thread.join()
        other.close()
        self.assertIsNotNone(self.host.wait_for(stop_at(2), 1), "the closed page's camera kept moving")
        sent = frames(self.host.read_far_end(0.6))
        self.assertNotIn(stop_at(1), sent, "this page's hold was stopped")
        self.assertNotIn("press again", self.text_of("hold-state"))
        ActionChains(self.browser).release().perform()
        self.assertIsNotNone(self.host.wait_for(stop_at(1), 1))

    def test_a_page_opening_later_gets_the_trace_so_far(self):
        self.select(2)
        self.el("preset-goto").click()
        self.assertIsNotNone(self.host.wait_for(frame(5, 0, 0x07, 0, 1), 1))
        self.open_panel()
        self.wait_until(lambda: any("FF 05 00 07 00 01 0D" in line for line in self.trace_lines()))

    def test_a_lost_link_makes_moving_cameras_unknown_and_a_held_press_needs_a_new_one(self):
        proxy = DelayProxy(self.host.port, 0.0)
        self.addCleanup(proxy.close)
        self.open_panel(self.host.url.replace(str(self.host.port), str(proxy.port)))
        self.select(0)
        self.drag_pad(70)
        self.assertIsNotNone(self.host.wait_for(frame(1, 0, RIGHT, 0, 0)[:4], 1))
        self.wait_until(lambda: self.overview_state(0) == "moving")
        proxy.pause()
        self.assertIsNotNone(self.host.wait_for(stop_at(1), 1), "the drop did not stop the camera")
        # The page cannot know that stop: it says the camera may be moving.
        self.wait_until(lambda: self.overview_state(0) == "unknown")
        self.assertIn("may be moving", self.overview(0, "state"))
        self.assertIn(self.overview_state(1), ("undriven", "stopped"), "a camera seen still became unknown")
        self.assertIn("may be moving", self.text_of("notice"))
        self.assertNotIn("stopped what this page held", self.text_of("notice"))
        proxy.resume()
        self.wait_until(lambda: self.el("link").text == "live", 8)
        self.wait_until(lambda: self.overview_state(0) == "stopped")
        # The press the drop ended stays ended, and the page says so; a new one moves.
        self.assertEqual(moves_at(frames(self.host.read_far_end(0.4)), 1), [])
        self.assertEqual(self.text_of("speed"), "still")
        self.assertIn("press again", self.text_of("hold-state"))
        ActionChains(self.browser).release().perform()
        self.drag_pad(-70)
        self.assertIsNotNone(self.host.wait_for(frame(1, 0, LEFT, 0, 0)[:4], 1), "no motion after reconnecting")
        ActionChains(self.browser).release().perform()
        self.assertIsNotNone(self.host.wait_for(stop_at(1), 1))


class SimulatedCameras(CamerasPage):
    """Without a line each address has a simulated camera; the page shows
    the selected one's state and the corrections the driver made."""

    with_line = False
    host_options = ["--address", "1,2"]

    def test_the_selected_simulated_camera_shows_what_it_does(self):
        self.select(1)
        self.type_into("preset", "7")
        self.el("preset-set").click()
        self.wait_until(lambda: "presets stored: 7" in self.text_of("state"))
        self.select(0)
        self.wait_until(lambda: "presets stored: 7" not in self.text_of("state"))
        ActionChains(self.browser).click_and_hold(self.el("button-AUX3")).perform()
        self.wait_until(lambda: "auxiliary on: 3" in self.text_of("state"))
        ActionChains(self.browser).release().perform()

    def test_an_address_is_refused_in_the_hosts_words_and_the_field_shows_the_cameras(self):
        for typed in ("200", "0", "   7   junk", "2"):
            with self.subTest(typed=typed):
                self.type_into("param-address", typed)
                self.el("param-address-set").click()
                self.wait_until(lambda: "refused" in self.el("status").get_attribute("class"))
                self.assertEqual(self.el("param-address").get_attribute("value"), "1")
                self.assertNotIn(f"set to {typed.strip()}", self.text_of("status"))
                self.js("document.getElementById('status').className = 'note';")
        self.type_into("param-address", "9")
        self.el("param-address-set").click()
        self.wait_until(lambda: self.selector_labels()[0] == "camera 1 (address 9)")
        self.type_into("param-address", "1")
        self.el("param-address-set").click()
        self.wait_until(lambda: self.selector_labels()[0] == "camera 1 (address 1)")


class TheEnd(PanelBrowserTest):
    """The page when the host ends, is killed or its line goes down: in
    words, with what is not known said so, and controls off."""

    def tearDown(self):
        self.assertSaysNothingTwice()
        self.lift_touches()

    def open_held(self, host):
        self.open_panel(host.url)
        self.assertEqual(self.state_of_camera_1(), "undriven")
        self.assertEqual(self.text_of("selected-state"), "camera 1 (address 1): not driven since the panel started")
        self.touch("touchStart", [(1, self.center("pad", dx=70))])
        self.assertIsNotNone(host.wait_for(frame(1, 0, RIGHT, 0, 0)[:4], 1), "no motion")
        self.wait_until(lambda: self.js("return document.querySelector(\"#overview tr[data-camera='0']\")"
                                        ".dataset.state") == "moving")

    def state_of_camera_1(self):
        return self.js("return document.querySelector(\"#overview tr[data-camera='0']\").dataset.state")

    def test_a_killed_host_leaves_the_camera_unknown_and_stop_all_says_it_could_not_be_sent(self):
        host = PanelHost(HOST_PATH)
        self.addCleanup(host.close)
        self.open_held(host)
        host.proc.kill()
        host.proc.wait(5)
        self.wait_until(lambda: self.state_of_camera_1() == "unknown")
        self.assertIn("may be moving", self.text_of("notice"))
        self.assertNotIn("stopped what", self.text_of("notice"))
        self.touch("touchEnd", [])
        self.el("stop-all").click()
        self.wait_until(lambda: "could not be sent" in self.text_of("status"))
        self.assertNotIn("Failed to fetch", self.text_of("status"))

    def test_the_hosts_exit_is_told_once_and_disables_the_controls(self):
        host = PanelHost(HOST_PATH)
        self.addCleanup(host.close)
        self.open_held(host)
        host.proc.send_signal(signal.SIGINT)
        self.wait_until(lambda: self.el("link").text == "host ended")
        text = self.text_of("notice")
        self.assertEqual(text.count("has ended"), 1, text)
        self.assertTrue(self.js("return document.getElementById('zoom-tele').disabled"))
        self.assertTrue(self.js("return document.getElementById('camera').disabled"))
        self.assertEqual(self.el("pad").get_attribute("tabindex"), "-1")
        # The host stopped the camera on its way out, and the page saw the stop taken.
        self.assertIsNotNone(host.wait_for(stop_at(1), 1))
        self.assertEqual(self.state_of_camera_1(), "stopped")
        self.touch("touchEnd", [])
        time.sleep(0.5)
        self.assertNotIn("live", self.el("link").text)
        host.proc.wait(5)

    def test_a_line_down_is_said_and_ends_the_press(self):
        host = PanelHost(HOST_PATH)
        self.addCleanup(host.close)
        self.open_held(host)
        host.hang_up()
        # A panel that retries the line says so; one that gives up says the line failed.
        self.wait_until(lambda: self.el("link").text in ("line down, retrying", "line failed"))
        self.assertEqual(self.state_of_camera_1(), "unknown")
        self.assertIn("may be moving", self.text_of("notice"))
        self.assertIn("press again", self.text_of("hold-state"))
        self.touch("touchEnd", [])


class FullPanel(PanelBrowserTest):
    """Every page slot taken: the page says the panel is full, and how many
    pages are open, not that it stopped anything."""

    def test_a_full_panel_says_so(self):
        sockets = []
        self.addCleanup(lambda: [each.close() for each in sockets])
        self.browser.get("about:blank")
        status, page = self.host.call("GET", "/api/page")
        most = page["pages"]["max"]
        deadline = time.monotonic() + 5
        while len(sockets) < most and time.monotonic() < deadline:
            each = PanelSocket(self.host.port, self.host.token)
            if each.status != 101:  # the page that just left may hold its slot a moment longer
                each.close()
                time.sleep(0.1)
                continue
            sockets.append(each)
        self.browser.get(self.host.url)
        self.wait_until(lambda: self.el("link").text == "panel full")
        self.assertIn(f"the panel is full: {most} pages are open", self.text_of("notice").lower())
        self.assertNotIn("stopped", self.text_of("notice"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
