"""Several cameras behind one panel (zelvo-host --address 1,2,5 --name
5=Gate) in a real browser: each control drives the camera shown as
selected, the overview shows every camera, another page's holds and the
panel's end reach the page."""

import os
import signal
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.support.ui import Select

from panel_harness import LEFT, RIGHT, DelayProxy, Holder, PanelBrowserTest, PanelHost, frame, frames, stop_at
from panel_socket import PanelSocket

HOST_PATH = os.environ["ZELVO_HOST_PATH"]


class Cameras(PanelBrowserTest):
    host_options = ["--address", "1,2,5", "--name", "5=Gate"]

    def setUp(self):
        super().setUp()
        self.select(0)

    def select(self, index):
        Select(self.el("camera")).select_by_value(str(index))

    def selector_labels(self):
        return self.js("return [...document.getElementById('camera').options].map((each) => each.textContent);")

    def overview(self, index, column):
        return self.js("const cell = document.querySelector(`#overview tr[data-camera='${arguments[0]}'] .${arguments[1]}`);"
                       "return cell ? cell.textContent : null;", index, column)

    def drag_pad(self, dx):
        ActionChains(self.browser).move_to_element(self.el("pad")).click_and_hold().move_by_offset(dx, 0).perform()

    def test_each_control_drives_exactly_the_selected_camera(self):
        for index, address in ((2, 5), (0, 1), (1, 2)):
            with self.subTest(camera=index + 1):
                self.select(index)
                self.host.received = b""
                self.assertEqual(self.el("param-address").get_attribute("value"), str(address))
                # Set without editing keeps the camera's own address.
                self.el("param-address-set").click()
                self.wait_until(lambda: "address" in self.text_of("status"))
                self.host.read_far_end(0.2)
                self.assertTrue(self.selector_labels()[index].endswith(f"(address {address})"))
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
        self.type_into("param-address", "2")
        self.el("param-address-set").click()
        self.wait_until(lambda: self.selector_labels()[1] == "camera 2 (address 2)")

    def test_names_show_in_the_selector_the_overview_and_the_trace(self):
        self.assertEqual(self.selector_labels(), ["camera 1 (address 1)", "camera 2 (address 2)", "Gate (address 5)"])
        self.assertEqual(self.overview(2, "name"), "Gate")
        self.select(2)
        self.el("preset-goto").click()
        self.wait_until(lambda: any("Gate" in line and "FF 05 00 07 00 01 0D" in line for line in self.trace_lines()))

    def test_the_overview_shows_motion_aux_and_the_holder(self):
        other = PanelSocket(self.host.port, self.host.token)
        self.addCleanup(other.close)
        holder = Holder(other, camera=1)
        self.addCleanup(holder.stopped.set)
        self.wait_until(lambda: self.overview(1, "holder") == "another page")
        self.assertTrue(self.overview(1, "state").startswith("moving"))
        self.select(2)
        ActionChains(self.browser).click_and_hold(self.el("button-AUX2")).perform()
        self.wait_until(lambda: self.overview(2, "aux") == "AUX2")
        self.assertEqual(self.overview(2, "holder"), "this page")
        ActionChains(self.browser).release().perform()
        self.wait_until(lambda: self.overview(2, "aux") == "none")
        holder.release()
        self.wait_until(lambda: self.overview(1, "state") == "stopped")
        self.assertEqual(self.overview(0, "state"), "stopped")

    def test_a_camera_held_by_another_page_shows_busy_and_is_not_taken(self):
        other = PanelSocket(self.host.port, self.host.token)
        self.addCleanup(other.close)
        holder = Holder(other, camera=1, pan=3000)
        self.addCleanup(holder.stopped.set)
        self.assertIsNotNone(self.host.wait_for(frame(2, 0, RIGHT, 0, 0)[:4], 1))
        self.select(1)
        self.drag_pad(-70)
        self.wait_until(lambda: "another page" in self.text_of("hold-state"))
        sent = frames(self.host.read_far_end(0.4))
        self.assertEqual([each.hex() for each in sent if each[3] & LEFT], [], "the busy camera was taken")
        ActionChains(self.browser).release().perform()
        holder.release()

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
        self.assertNotIn("stopped", self.text_of("hold-state"))
        ActionChains(self.browser).release().perform()
        self.assertIsNotNone(self.host.wait_for(stop_at(1), 1))

    def test_a_dropped_connection_reconnects_by_itself(self):
        proxy = DelayProxy(self.host.port, 0.0)
        self.addCleanup(proxy.close)
        self.open_panel(self.host.url.replace(str(self.host.port), str(proxy.port)))
        self.drag_pad(70)
        self.assertIsNotNone(self.host.wait_for(frame(1, 0, RIGHT, 0, 0)[:4], 1))
        proxy.drop()
        self.assertIsNotNone(self.host.wait_for(stop_at(1), 1), "the drop did not stop the camera")
        self.wait_until(lambda: self.el("link").text == "live", 5)
        # The press the drop ended stays ended; a new one moves.
        self.assertEqual([each for each in frames(self.host.read_far_end(0.4)) if each[3] & RIGHT], [])
        ActionChains(self.browser).release().perform()
        self.drag_pad(-70)
        self.assertIsNotNone(self.host.wait_for(frame(1, 0, LEFT, 0, 0)[:4], 1), "no motion after reconnecting")
        ActionChains(self.browser).release().perform()
        self.assertIsNotNone(self.host.wait_for(stop_at(1), 1))


class SimulatedCameras(PanelBrowserTest):
    """Without a line each address has a simulated camera; the page shows
    the selected one's state and the corrections the driver made."""

    with_line = False
    host_options = ["--address", "1,2"]

    def test_the_selected_simulated_camera_shows_what_it_does(self):
        Select(self.el("camera")).select_by_value("1")
        self.type_into("preset", "7")
        self.el("preset-set").click()
        self.wait_until(lambda: "presets stored: 7" in self.text_of("state"))
        Select(self.el("camera")).select_by_value("0")
        self.wait_until(lambda: "presets stored: 7" not in self.text_of("state"))
        ActionChains(self.browser).click_and_hold(self.el("button-AUX3")).perform()
        self.wait_until(lambda: "auxiliary on: 3" in self.text_of("state"))
        ActionChains(self.browser).release().perform()

    def test_a_corrected_address_shows_in_the_field(self):
        self.type_into("param-address", "200")
        self.el("param-address-set").click()
        self.wait_until(lambda: self.el("param-address").get_attribute("value") == "127")
        self.wait_until(lambda: "(address 127)" in self.el("camera").text)
        self.type_into("param-address", "1")
        self.el("param-address-set").click()
        self.wait_until(lambda: "(address 1)" in self.el("camera").text)


class TheEnd(PanelBrowserTest):
    """The page when the line fails or the host ends: in words, controls off."""

    def test_line_failure_and_the_hosts_exit_are_told_and_disable_the_controls(self):
        for how in ("line", "exit"):
            with self.subTest(how):
                host = PanelHost(HOST_PATH)
                self.addCleanup(host.close)
                self.open_panel(host.url)
                if how == "line":
                    host.hang_up()
                else:
                    host.proc.send_signal(signal.SIGINT)
                self.wait_until(lambda: self.el("notice").is_displayed())
                self.wait_until(lambda: self.el("pad").get_attribute("tabindex") == "-1")
                text = self.text_of("notice")
                self.assertIn("line failed" if how == "line" else "has ended", text)
                self.assertTrue(self.js("return document.getElementById('zoom-tele').disabled"))
                self.assertTrue(self.js("return document.getElementById('camera').disabled"))
                time.sleep(0.5)
                self.assertNotIn("live", self.el("link").text)
                host.proc.wait(5)


if __name__ == "__main__":
    unittest.main(verbosity=2)
