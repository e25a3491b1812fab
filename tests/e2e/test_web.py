"""End-to-end tests of --web: the page in a real headless Chromium (Debian's
chromium and chromium-driver, driven by python3-selenium, a fresh profile
each), playing a run of a capture file with the synthesizer it runs in an
AudioWorklet; the notes it scheduled held to the MIDI file of the same
run, read by mido; its sound read by its own analysers; the token, Origin
and Host checks asked over plain HTTP; a page that stops reading, beside a
real JACK receiver; fifty streams at once read by python3-websockets; and a
page whose stream is cut.

Run through CTest (ctest -L e2e), which sets $WIRETUNE and $JACK_RECEIVER.
Everything goes to 127.0.0.1 only.
"""

import asyncio
import http.client
import json
import os
import re
import shutil
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "harness"))
from wiretune_harness import (DEFAULT_FIRST_TS, JackTestCase, Packet,
                              WiretuneTestCase, run_command, run_wiretune,
                              start_wiretune, udp_frame, uniform_payload,
                              unused_server_env)

import mido

# Debian's packages for the browser and the streams the tests read; the
# test installs them where they are missing (as root), as
# scripts/install-deps --test would.
PACKAGES = ["chromium", "chromium-driver", "python3-selenium",
            "python3-websockets"]
INSTALL_TIMEOUT = 600


def _install_missing():
    """apt-get installs PACKAGES when one is missing and we are root; a
    failure leaves the tests that need them to skip, saying why."""
    missing = [package for package in PACKAGES if run_command(
        ["dpkg-query", "-W", "-f=${Status}", package],
        check=False).stdout != b"install ok installed"]
    if not missing or os.geteuid() != 0:
        return
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    install = ["apt-get", "install", "-y", "--no-install-recommends",
               *missing]
    if run_command(install, check=False, env=env,
                   timeout=INSTALL_TIMEOUT).returncode != 0:
        # The package lists may be missing or old.
        run_command(["apt-get", "update"], check=False, env=env,
                    timeout=INSTALL_TIMEOUT)
        run_command(install, check=False, env=env, timeout=INSTALL_TIMEOUT)


_install_missing()
try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    HAVE_SELENIUM = True
except ImportError:
    HAVE_SELENIUM = False
try:
    import websockets
    HAVE_WEBSOCKETS = True
except ImportError:
    HAVE_WEBSOCKETS = False

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
NEEDS = "needs chromium, chromium-driver and python3-selenium " \
        "(scripts/install-deps --test)"
HAVE_BROWSER = HAVE_SELENIUM and os.access(CHROMIUM, os.X_OK) and \
    os.access(CHROMEDRIVER, os.X_OK)
URL = re.compile(rb"open (http://127\.0\.0\.1:(\d+)/\?token=([A-Za-z0-9_-]+))")
# How far a note the page scheduled may lie from the MIDI file's, relative
# to the first note of each.
NOTE_TOLERANCE_MS = 20
# Below this RMS a page is silent (the analysers read exact zeros then).
SILENT = 1e-4


def note_ons(path):
    """The MIDI file's note-ons as [ms from its first note, channel 1-16,
    note, velocity]."""
    notes = []
    now = 0.0
    for message in mido.MidiFile(path):
        now += message.time
        if message.type == "note_on" and message.velocity > 0:
            notes.append([now * 1000, message.channel + 1, message.note,
                          message.velocity])
    first = notes[0][0]
    return [[ms - first, *rest] for ms, *rest in notes]


def controls(path, controller=11):
    """The MIDI file's messages of `controller` as [ms from its first note,
    channel 1-16, value], and its programs by channel (1-16)."""
    found, programs = [], {}
    first = None
    now = 0.0
    for message in mido.MidiFile(path):
        now += message.time
        if message.type == "note_on" and message.velocity > 0 and \
                first is None:
            first = now
        if message.type == "control_change" and \
                message.control == controller:
            found.append([now * 1000, message.channel + 1, message.value])
        if message.type == "program_change":
            programs[message.channel + 1] = message.program
    return [[ms - first * 1000, *rest] for ms, *rest in found], programs


def capture(count, gap, ports=(53, 80)):
    """`count` datagrams `gap` seconds apart, to each port in turn, each
    playing a note of its own."""
    return [Packet(udp_frame(ports[i % len(ports)],
                             uniform_payload(0x10 + (i * 7) % 0x60)),
                   ts=DEFAULT_FIRST_TS + i * gap) for i in range(count)]


class WebRun:
    """wiretune with --web on a free port of 127.0.0.1, in the background:
    its URL as it printed it, its base and its token."""

    def __init__(self, args, env):
        self.process = start_wiretune([*args, "--web", "0"], env=env)
        deadline = time.monotonic() + 10
        while True:
            found = URL.search(self.process.stderr())
            if found:
                break
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("no URL: %r" % self.process.stderr())
            time.sleep(0.02)
        self.url = found.group(1).decode()
        self.port = int(found.group(2))
        self.token = found.group(3).decode()
        self.base = "http://127.0.0.1:%d" % self.port

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.stop()
        return False

    def wait(self, timeout=60):
        return self.process.wait(timeout=timeout)


class Browser:
    """Headless Chromium with a fresh profile; `autoplay` opens the
    autoplay policy, as a kiosk's or a projector's browser may."""

    def __init__(self, autoplay):
        self.profile = tempfile.mkdtemp(prefix="wiretune-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ["--headless=new", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + self.profile]:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        # Either way the policy is said, not left to the browser's default,
        # which lets a page in a fresh profile play by itself now and then.
        options.add_argument("--autoplay-policy=" + (
            "no-user-gesture-required" if autoplay
            else "document-user-activation-required"))
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER),
                                       options=options)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)
        return False

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def state(self):
        return self.js("return window.wiretune ? window.wiretune.state() : ''")

    def wait_for(self, condition, timeout=30, every=0.1):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(every)
        raise AssertionError("timed out; page says %r" %
                             self.driver.find_element("id", "state").text)

    def levels_while(self, run, seconds):
        """The page's levels, every 50 ms, for `seconds` or until the run
        ends."""
        samples = []
        end = time.monotonic() + seconds
        while time.monotonic() < end and run.process.poll() is None:
            samples.append(self.js("return window.wiretune.levels()"))
            time.sleep(0.05)
        return samples


@unittest.skipUnless(HAVE_BROWSER, NEEDS)
class PageTest(WiretuneTestCase):

    def setUp(self):
        super().setUp()
        # Nothing here may reach a sound server or a MIDI port.
        self.env = unused_server_env()

    def web_run(self, packets, *options):
        path = self.pcap("web.pcap", packets)
        return WebRun(["-r", path, "--instrument", "1", "--timing",
                       "capture", *options], self.env)

    def test_the_page_schedules_the_notes_the_midi_file_holds(self):
        # Two voices on two channels, the cue before them, 40 packets over
        # two seconds; the browser may play by itself (autoplay opened).
        midi = self.path("run.mid")
        with self.web_run(capture(40, 0.05), "--midi-file", midi,
                          "--voice", "flute name=dns: udp port 53",
                          "--voice", "cello name=web: udp port 80") as run, \
                Browser(autoplay=True) as page:
            page.driver.get(run.url)
            levels = page.levels_while(run, 8)
            self.assertEqual(run.wait().returncode, 0)
            page.wait_for(lambda: page.state() == "ended")
            got = page.js("return window.wiretune.notes")
        want = note_ons(midi)
        self.assertEqual(len(got), len(want), (got, want))
        for g, w in zip(got, want):
            self.assertEqual(g[1:], w[1:], (g, w))
            self.assertLessEqual(abs(g[0] - w[0]), NOTE_TOLERANCE_MS, (g, w))
        self.assertGreater(max(s["left"] + s["right"] for s in levels),
                           10 * SILENT)

    def test_beds_beats_and_new_hosts_play_and_draw_as_the_midi_file_has_them(
            self):
        # Over three seconds: web traffic that thickens and thins (a bed),
        # time kept (a beat), and lookups from three hosts (one new-host
        # note each, their other packets on the voice below).
        packets = []
        for i in range(150):
            at = 0.04 * min(i, 20) + 0.01 * max(0, min(i, 120) - 20) + \
                0.04 * max(0, i - 120)
            packets.append((at, udp_frame(80, uniform_payload(0x30))))
        for i in range(12):
            packets.append((0.25 * i, udp_frame(123, uniform_payload(0x40))))
        for i in range(9):
            packets.append((0.3 * i + 0.05, udp_frame(
                53, uniform_payload(0x10 + 8 * i),
                src="127.0.0.%d" % (10 + i % 3))))
        packets.sort(key=lambda p: p[0])
        midi = self.path("run.mid")
        voices = [
            ("new", "tubular bells name=new new=source scale=major-pentatonic"
                    " key=C range=C5-C6: udp port 53"),
            ("dns", "flute name=dns: udp port 53"),
            ("web", "cello name=web form=bed ceiling=100 length=500 "
                    "scale=minor-pentatonic key=A range=A2-A4: udp port 80"),
            ("ntp", "marimba name=ntp form=beat ceiling=4 "
                    "scale=minor-pentatonic key=A range=A3-A5: udp port 123"),
        ]
        options = ["--midi-file", midi]
        for _, voice in voices:
            options += ["--voice", voice]
        with self.web_run([Packet(frame, ts=DEFAULT_FIRST_TS + at)
                           for at, frame in packets], *options) as run, \
                Browser(autoplay=True) as page:
            page.driver.get(run.url)
            page.wait_for(lambda: page.state() == "open")
            # The event voices muted (positions from 1; 0 is the default
            # voice): what a bed or a beat plays must be heard as theirs
            # whichever packet came last.
            page.js("window.wiretune.mute(1); window.wiretune.mute(2);")
            levels = page.levels_while(run, 12)
            self.assertEqual(run.wait().returncode, 0)
            page.wait_for(lambda: page.state() == "ended")
            got = page.js("return window.wiretune.notes")
            got_expressions = page.js("return window.wiretune.expressions()")
            rings = page.js("return window.wiretune.rings()")
            bed_lines = [item.text for item in page.driver.find_elements(
                "css selector", "#lines li.bed")]
        want_expressions, programs = controls(midi)
        muted = {channel for channel, program in programs.items()
                 if program in (14, 73)}  # tubular bells, flute
        self.assertEqual(len(muted), 2, programs)
        everything = note_ons(midi)
        want = [n for n in everything if n[1] not in muted]
        self.assertEqual(len(everything) - len(want), 9)
        self.assertEqual(len(got), len(want), (got, want))
        for g, w in zip(got, want):
            self.assertEqual(g[1:], w[1:], (g, w))
            self.assertLessEqual(abs(g[0] - w[0]), NOTE_TOLERANCE_MS, (g, w))
        # The bed's loudness, as the MIDI file has it: it began, swelled
        # with the traffic and fell back.
        self.assertGreater(len(want_expressions), 3, want_expressions)
        self.assertEqual(len(got_expressions), len(want_expressions),
                         (got_expressions, want_expressions))
        for g, w in zip(got_expressions, want_expressions):
            self.assertEqual(g[1:], w[1:], (g, w))
            self.assertLessEqual(abs(g[0] - w[0]), NOTE_TOLERANCE_MS, (g, w))
        values = [value for _, _, value in want_expressions]
        self.assertGreater(max(values), values[0])
        self.assertLess(values[-1], max(values))
        # A ring for each host new to the new-host voice, as the picture
        # draws them, though the voice was muted.
        self.assertEqual(rings, 3)
        # The bed's lines among the packets', its last the end, each with
        # the time of its moment first.
        self.assertTrue(bed_lines, "no bed line")
        for line in bed_lines:
            self.assertRegex(line, r"^\d\d:\d\d:\d\d\.\d{6} -> web: bed A2 E3 ")
        self.assertTrue(any(line.endswith(" ends") for line in bed_lines),
                        bed_lines)
        self.assertGreater(max(s["left"] + s["right"] for s in levels),
                           10 * SILENT)

    def test_listen_starts_the_sound_where_the_browser_waits_for_a_click(self):
        for attempt in range(3):
            with self.web_run(capture(20, 0.05)) as run, \
                    Browser(autoplay=False) as page:
                page.driver.get(run.url)
                time.sleep(1)
                # Headless Chromium now and then lets a page's sound start
                # without a click, whatever its autoplay policy (seen on a
                # busy machine): that page began by itself and has no wait
                # to show, so a fresh browser and run try again.
                if page.state() == "open" and attempt < 2:
                    sys.stderr.write("%s: the browser let the page start by "
                                     "itself; trying again\n" % self.id())
                    continue
                # Nobody has pressed Listen: the run still waits for a page.
                self.assertEqual(page.state(), "waiting")
                self.assertIsNone(run.process.poll())
                self.assertIn(b"waiting for a page to listen",
                              run.process.stderr())
                self.assertEqual(
                    page.js("return window.wiretune.notes.length"), 0)
                page.driver.find_element("id", "listen").click()
                levels = page.levels_while(run, 8)
                self.assertEqual(run.wait().returncode, 0)
                page.wait_for(lambda: page.state() == "ended")
                # The cue's four notes, then one a packet.
                self.assertEqual(
                    page.js("return window.wiretune.notes.length"), 24)
                self.assertEqual(
                    page.driver.find_element("id", "state").text,
                    "The run has ended.")
            self.assertGreater(max(s["left"] + s["right"] for s in levels),
                               10 * SILENT)
            return

    def test_a_page_whose_voices_are_all_muted_is_silent(self):
        with self.web_run(capture(200, 0.05), "--delay", "20", "--voice",
                          "flute name=dns: udp port 53") as run, \
                Browser(autoplay=True) as page:
            page.driver.get(run.url)
            # Past the cue, into the packets' notes.
            page.wait_for(lambda: page.js(
                "return window.wiretune.notes.length") > 10)
            page.js("window.wiretune.mute(0); window.wiretune.mute(1);")
            # What sounded stops at once; the reverberation it left dies
            # away within two seconds.
            time.sleep(2.5)
            notes = page.js("return window.wiretune.notes.length")
            levels = page.levels_while(run, 1.5)
            self.assertIsNone(run.process.poll(), "the run ended too soon")
            # Notes still came, but none was scheduled.
            self.assertEqual(page.js("return window.wiretune.notes.length"),
                             notes)
            self.assertGreater(len(levels), 10)
            self.assertLess(max(s["left"] + s["right"] for s in levels),
                            SILENT, levels)
            self.assertEqual(run.wait().returncode, 0)

    def test_a_voice_placed_left_or_right_is_louder_on_that_side(self):
        for pan, louder in [("L64", "left"), ("R63", "right")]:
            with self.subTest(pan=pan), \
                    self.web_run(capture(60, 0.05), "--delay", "20",
                                 "--voice",
                                 "flute pan=%s: udp" % pan) as run, \
                    Browser(autoplay=True) as page:
                page.driver.get(run.url)
                page.wait_for(lambda: page.js(
                    "return window.wiretune.notes.length") > 8)
                levels = page.levels_while(run, 2)
                self.assertEqual(run.wait().returncode, 0)
            quieter = "right" if louder == "left" else "left"
            loud = sum(s[louder] for s in levels)
            self.assertGreater(loud, 10 * SILENT * len(levels))
            self.assertGreater(loud, 4 * sum(s[quieter] for s in levels),
                               levels)

    def test_the_page_reconnects_after_its_stream_is_cut(self):
        with self.web_run(capture(100, 0.05), "-v") as run, \
                Browser(autoplay=True) as page:
            page.driver.get(run.url)
            page.wait_for(lambda: page.state() == "open")
            page.wait_for(lambda: page.js(
                "return window.wiretune.notes.length") > 6)
            page.js("window.wiretune.cut()")
            page.wait_for(lambda: page.state() == "broken", every=0.01)
            page.wait_for(lambda: page.state() == "open")
            before = page.js("return window.wiretune.notes.length")
            page.wait_for(lambda: page.js(
                "return window.wiretune.notes.length") > before)
            result = run.wait()
            self.assertEqual(result.returncode, 0)
            page.wait_for(lambda: page.state() == "ended")
        # Two streams from the one page, each told.
        self.assertRegex(result.stderr, rb"web page http://127\.0\.0\.1:\d+/: "
                                        rb"2 pages: 127\.0\.0\.1:\d+ sent \d+")


class Refusals(WiretuneTestCase):
    """What the server refuses, asked over plain HTTP on 127.0.0.1."""

    def setUp(self):
        super().setUp()
        self.env = unused_server_env()

    def ask(self, run, target, host=None, origin=None, upgrade=False):
        connection = http.client.HTTPConnection("127.0.0.1", run.port,
                                                timeout=5)
        headers = {"Host": host or "127.0.0.1:%d" % run.port}
        if origin is not None:
            headers["Origin"] = origin
        if upgrade:
            headers.update({"Upgrade": "websocket", "Connection": "Upgrade",
                            "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
                            "Sec-WebSocket-Version": "13"})
        connection.request("GET", target, headers=headers)
        response = connection.getresponse()
        status = response.status
        connection.close()
        return status

    def test_nothing_is_served_without_the_token_its_host_or_origin(self):
        path = self.pcap("web.pcap", capture(2, 0.05))
        with WebRun(["-r", path, "--instrument", "1", "--web-host",
                     "music.test"], self.env) as run:
            t = run.token
            wrong = ("A" if t[0] != "A" else "B") + t[1:]
            own = "http://127.0.0.1:%d" % run.port
            cases = [
                # (what, target, host, origin, upgrade, status)
                ("the page", "/?token=" + t, None, None, False, 303),
                ("its folder", "/%s/" % t, None, None, False, 200),
                ("a file of it", "/%s/page.js" % t, None, None, False, 200),
                ("the SoundFont", "/%s/soundfont.sf2" % t, None, None, False,
                 200),
                ("a name given", "/%s/" % t, "music.test:1", None, False, 200),
                ("localhost", "/%s/" % t, "localhost:9", None, False, 200),
                ("no file of the page", "/%s/etc/passwd" % t, None, None,
                 False, 404),
                ("the stream", "/stream?token=" + t, None, own, True, 101),
                ("no token", "/", None, None, False, 403),
                ("a wrong token", "/?token=" + wrong, None, None, False, 403),
                ("a wrong folder", "/%s/" % wrong, None, None, False, 403),
                ("the stream, no token", "/stream", None, own, True, 403),
                ("the stream, a wrong token", "/stream?token=" + wrong, None,
                 own, True, 403),
                ("the stream from elsewhere", "/stream?token=" + t, None,
                 "http://attacker.test", True, 403),
                ("the stream, no origin", "/stream?token=" + t, None, None,
                 True, 403),
                ("a foreign host", "/?token=" + t, "attacker.test:%d" %
                 run.port, None, False, 403),
                ("the stream, a foreign host", "/stream?token=" + t,
                 "attacker.test", "http://attacker.test", True, 403),
            ]
            for what, target, host, origin, upgrade, status in cases:
                with self.subTest(what):
                    self.assertEqual(
                        self.ask(run, target, host, origin, upgrade), status)

    def test_what_web_needs_and_refuses_before_anything_plays(self):
        path = self.pcap("web.pcap", capture(2, 0.05))
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        self.addCleanup(taken.close)
        cases = [
            (["--web-now"], 2, b"--web-now needs --web"),
            (["--web-host", "x"], 2, b"--web-host needs --web"),
            (["--web", "70000"], 1, b"cannot serve the page on 70000: port "
                                   b"70000 is not from 0 to 65535"),
            (["--web", "999.1.1.1:8"], 1, b"cannot serve the page on "
                                         b"999.1.1.1:8: not an address"),
            (["--web", "127.0.0.1:%d" % taken.getsockname()[1]], 1,
             b"Address already in use"),
        ]
        for options, status, said in cases:
            with self.subTest(options=options):
                run = run_wiretune(["-r", path, "--instrument", "1",
                                    *options], env=self.env, timeout=10)
                self.assertEqual(run.returncode, status, run)
                self.assertIn(said, run.stderr)


def stream_url(run):
    return "ws://127.0.0.1:%d/stream?token=%s" % (run.port, run.token)


@unittest.skipUnless(HAVE_WEBSOCKETS, "needs python3-websockets "
                                      "(scripts/install-deps --test)")
class ManyPages(WiretuneTestCase):

    def test_fifty_pages_hear_the_whole_run_at_once(self):
        path = self.pcap("web.pcap", capture(100, 0.01))
        env = unused_server_env()
        with WebRun(["-r", path, "--instrument", "1", "--timing", "capture",
                     "-v"], env) as run:
            async def page():
                origin = "http://127.0.0.1:%d" % run.port
                packets = 0
                async with websockets.connect(stream_url(run), origin=origin,
                                              max_size=None) as ws:
                    async for frame in ws:
                        for message in json.loads(frame):
                            if message["t"] == "p":
                                packets += 1
                            if message["t"] == "lost":
                                return ("lost", message["n"])
                            if message["t"] == "end":
                                return ("end", packets)
                return ("closed", packets)

            async def fifty():
                return await asyncio.wait_for(
                    asyncio.gather(*[page() for _ in range(50)]), 60)

            results = asyncio.run(fifty())
            result = run.wait()
        self.assertEqual(result.returncode, 0, result)
        # Every page came before the first packet (the cue gives them two
        # seconds), and heard every one, and the end.
        self.assertEqual(results, [("end", 100)] * 50)
        self.assertIn(b"50 pages", result.stderr)


class StalledPage(JackTestCase):
    """A page that opens its stream and then reads nothing."""

    def test_a_page_that_stops_reading_delays_no_note_nor_grows_memory(self):
        # 25,000 packets 0.2 ms apart, each a note: 75,000 messages, more
        # than the history holds, so the stalled page must lose some.
        count, gap = 25000, 0.0002
        path = self.pcap("flood.pcap", capture(count, gap))
        rx = self.receiver()
        with WebRun(["--midi-api", "jack", "-r", path, "--instrument", "1",
                     "--timing", "capture", "--delay", "0", "-v"],
                    self.server.env) as run:
            stalled = socket.create_connection(("127.0.0.1", run.port))
            self.addCleanup(stalled.close)
            stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            stalled.sendall((
                "GET /stream?token=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                "Origin: http://127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                "Connection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                "Sec-WebSocket-Version: 13\r\n\r\n" %
                (run.token, run.port, run.port)).encode())
            self.assertIn(b" 101 ", stalled.recv(256))
            # From here on it reads nothing.
            resident = []
            while run.process.poll() is None:
                try:
                    with open("/proc/%d/status" % run.process.pid) as status:
                        for line in status:
                            if line.startswith("VmRSS:"):
                                resident.append(int(line.split()[1]))
                except OSError:
                    break
                time.sleep(0.1)
            result = run.wait()
        self.assertEqual(result.returncode, 0, result)
        messages = self.received(rx, 2 * (count + 4))
        notes = [t for t, m in messages if m[0] & 0xF0 == 0x90 and m[2] > 0]
        # Only where the JACK server said a client finished a cycle late
        # may notes be missing: what a client moves to its port in such a
        # cycle never reaches the receiver, here a cycle's worth of notes
        # (128 frames at 48 kHz, 2.7 ms, a note each 0.2 ms) each time.
        missing = count + 4 - len(notes)
        if missing > 0:
            per_cycle = int(128 / 48000 / gap) + 2
            late = self.late_cycles(rx)
            self.assertLessEqual(missing, late * per_cycle,
                                 "%d notes missing, %d late cycles" %
                                 (missing, late))
            sys.stderr.write("%s: %d of %d notes lost by JACK, which said of "
                             "%d late cycles\n" %
                             (self.id(), missing, count + 4, late))
        else:
            self.assertEqual(len(notes), count + 4)
        # The packets' notes at their capture times, from the first of them.
        first = notes[4]
        errors = sorted(abs((t - first) / 1000 - i * gap * 1000)
                        for i, t in enumerate(notes[4:]))
        self.assertLessEqual(errors[len(errors) * 99 // 100], 15, errors[-20:])
        # Its memory stays within what it set aside at the start (the
        # queues are touched when made), give or take 8 MiB.
        self.assertGreater(len(resident), 5)
        self.assertLess(max(resident) - resident[0], 8 * 1024, resident)
        # -v tells what the stalled page lost.
        found = re.search(rb"1 page: 127\.0\.0\.1:\d+ sent [\d,]+, lost "
                          rb"([\d,]+)", result.stderr)
        self.assertIsNotNone(found, result.stderr)
        self.assertGreater(int(found.group(1).replace(b",", b"")), 0)


if __name__ == "__main__":
    unittest.main()
