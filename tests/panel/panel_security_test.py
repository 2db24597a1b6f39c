"""The panel's token in a real browser: it comes in the address's fragment,
stays in the tab, goes only to the panel, and no other web server on this
machine learns it, not even one on another loopback port."""

import time
import unittest

from panel_harness import ForeignServer, PanelBrowserTest


class Token(PanelBrowserTest):
    with_line = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.foreign = ForeignServer()

    @classmethod
    def tearDownClass(cls):
        cls.foreign.close()
        super().tearDownClass()

    def fresh_tab(self):
        """A new tab: a sessionStorage of its own. Closed at the end of the test."""
        first = self.browser.current_window_handle
        self.browser.switch_to.new_window("tab")

        def close():
            self.browser.close()
            self.browser.switch_to.window(first)
        self.addCleanup(close)

    def test_the_token_leaves_the_address_bar_and_stays_in_the_tab_without_a_cookie(self):
        self.assertEqual(self.browser.current_url, f"{self.host.origin}/")
        self.assertEqual(self.js("return sessionStorage.getItem('zelvo-panel-token')"), self.host.token)
        self.assertEqual(self.js("return document.cookie"), "")
        self.assertEqual(self.browser.execute_cdp_cmd("Network.getAllCookies", {})["cookies"], [])
        # A reload finds it again.
        self.browser.refresh()
        self.wait_until(lambda: self.el("link").text == "live")
        self.assertEqual(self.browser.execute_cdp_cmd("Network.getAllCookies", {})["cookies"], [])

    def test_without_a_good_token_the_page_says_how_to_open_the_panel(self):
        cases = [
            ("no token", f"{self.host.origin}/", "without the panel's token"),
            ("the old address", f"{self.host.origin}/?token={self.host.token}", "old form"),
            ("a wrong token", f"{self.host.origin}/#token={'0' * 64}", "refused"),
        ]
        for name, url, why in cases:
            with self.subTest(name):
                self.fresh_tab()
                self.browser.get(url)
                self.wait_until(lambda: self.el("notice").is_displayed())
                text = self.text_of("notice")
                self.assertIn(why, text)
                self.assertIn("address zelvo-host printed", text)
                self.assertIn("#token=", text)
                self.assertNotEqual(self.el("link").text, "live")
                self.assertTrue(self.js("return document.getElementById('zoom-tele') === null || "
                                        "document.getElementById('zoom-tele').disabled"))
                self.doCleanups()

    def test_another_server_on_loopback_never_sees_the_token(self):
        self.foreign.seen.clear()
        # Everything the panel's page can make the browser send elsewhere.
        self.js("""
            const there = arguments[0];
            fetch(there + '/fetch', {mode: 'no-cors'});
            fetch(there + '/cors', {mode: 'cors', credentials: 'include'}).catch(() => {});
            const image = new Image(); image.src = there + '/image';
            const frame = document.createElement('iframe'); frame.src = there + '/frame';
            document.body.append(frame);""", self.foreign.origin)
        # The panel's content policy keeps those from leaving at all; what
        # does leave must not carry the token either.
        time.sleep(0.5)
        # A link followed from the panel, and a plain visit.
        self.js("const link = document.createElement('a'); link.href = arguments[0] + '/link';"
                "document.body.append(link); link.click();", self.foreign.origin)
        self.wait_until(lambda: self.browser.current_url.startswith(self.foreign.origin))
        self.assertIsNone(self.js("return sessionStorage.getItem('zelvo-panel-token')"))
        self.assertEqual(self.js("return document.cookie"), "")
        self.browser.get(self.foreign.origin + "/visit")
        self.wait_until(lambda: len(self.foreign.seen) >= 2)
        for request in self.foreign.seen:
            with self.subTest(request.split(b"\r\n")[0].decode()):
                self.assertNotIn(self.host.token.encode(), request)
                self.assertNotIn(b"\ncookie:", request.lower())
                self.assertNotIn(b"\nauthorization:", request.lower())


if __name__ == "__main__":
    unittest.main(verbosity=2)
