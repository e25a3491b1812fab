"""What wiretune's end-to-end tests and its bench share (standard library
only), so that each piece exists once:

- run_command, Process, run_wiretune / start_wiretune: programs run to
  their end or in the background, with time-outs; a failed command's error
  names its standard error.
- ProcessorsAwake: busy loops that keep the processors from idling;
  ProcessorsBusy: busy loops that compete for them.
- JackServer, Receiver: a private JACK server (dummy driver) and the
  jack_receiver program, which prints the MIDI events it gets.
- CUE, CLOSING, opening, note_pairs, ending, sounding_faults: the messages
  a run sends, and the rule that no note is left sounding.
- schedule_errors, JackTestCase.assert_pauses: a receiver's times against
  the program's schedule, as a machine busy with other work keeps them.
- Packet, write_pcap, udp_frame, tcp_frame, icmp_echo_frame: classic pcap
  files, whole or cut short, and Ethernet frames of IPv4 packets (by
  default as a capture of lo holds them).
- LoopbackUdp, wait_until_capturing: live traffic on the loopback adapter;
  wait_until_listening: a UDP port bound (the sFlow collector's).
- read_summary: the numbers of a run's -v summary, read in one place.
- NetworkNamespace: a namespace of the test's own behind a veth pair, for
  traffic that must not touch lo, sent from inside it in bursts or as
  datagrams of the caller's.
- OscDump, free_udp_port: oscdump as an independent OSC receiver.
- WiretuneTestCase, JackTestCase: test classes with a directory, and a
  JACK server, of their own.

Programs and servers started here are stopped when their `with` block ends,
and again at interpreter exit if a caller lost track of them. The tests take
the program's path from $WIRETUNE and the receiver's from $JACK_RECEIVER
(CTest sets both); the bench passes its own paths.
"""

import atexit
import itertools
import os
import random
import re
import shlex
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

# Bounds for waiting, generous: a loaded machine is slow, and these catch
# hangs rather than measure anything.
SERVER_START_TIMEOUT = 15.0
PROCESS_STOP_TIMEOUT = 5.0
COMMAND_TIMEOUT = 60.0
# One run of the program, and an interrupted run's ending.
RUN_TIMEOUT = 30.0
INTERRUPT_TIMEOUT = 10.0
# How far a receiver's pauses may lie from their lengths: how early any
# message may come (JACK delivers in 128-frame cycles, 2.7 ms), and how far
# the median pause of a length may lie from it. Single pauses are not held
# to it: on a machine busy with other work one message now and then comes
# tens of milliseconds late, which lengthens the pause before it and, as the
# program keeps to its schedule, shortens the one after (bench/run shows the
# accuracy). The sanitizer build (scripts/test sets ASAN_OPTIONS for it)
# spends tens of milliseconds where a plain build spends one.
PAUSE_TOLERANCE_MS = 60 if "ASAN_OPTIONS" in os.environ else 30

_counter = itertools.count()
# Everything started here that may still be running, stopped at exit.
_live = set()


def _stop_all_live():
    for thing in list(_live):
        try:
            thing.stop()
        except Exception:  # pragma: no cover - best effort at exit
            pass


atexit.register(_stop_all_live)


def _unique_name(prefix):
    return "%s-%d-%d" % (prefix, os.getpid(), next(_counter))


def _required_path(variable):
    path = os.environ.get(variable)
    if not path:
        raise RuntimeError(
            "$%s is not set: run the end-to-end tests through CTest "
            "(ctest -L e2e) or set it to the built program" % variable)
    if not os.access(path, os.X_OK):
        raise RuntimeError("$%s=%s is not an executable file" %
                           (variable, path))
    return path


def wiretune_path():
    return _required_path("WIRETUNE")


def receiver_path():
    return _required_path("JACK_RECEIVER")


# --------------------------------------------------------------------------
# Programs


def _to_bytes(data):
    if data is None or isinstance(data, bytes):
        return data
    return data.encode()


def _stop_process(proc, sig=signal.SIGTERM, timeout=PROCESS_STOP_TIMEOUT):
    """Stops the Popen `proc` (signal, wait, then kill) and returns its exit
    status."""
    if proc.poll() is None:
        try:
            proc.send_signal(sig)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return proc.returncode


class Run:
    """The outcome of one run: exit status and both outputs, as bytes."""

    def __init__(self, args, returncode, stdout, stderr):
        self.args = args
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr

    def __iter__(self):
        # rc, out, err = run_wiretune(...)
        return iter((self.returncode, self.stdout, self.stderr))

    def __repr__(self):
        return "Run(%r, status=%r, stdout=%r, stderr=%r)" % (
            self.args, self.returncode, self.stdout, self.stderr)


class CommandFailed(RuntimeError):
    """A command ended with a status other than 0. The message holds what
    it said on standard error (or, if nothing, on standard output): a bare
    "exit status 255" tells nobody what went wrong."""

    def __init__(self, run):
        said = (run.stderr or run.stdout or b"").decode("utf-8", "replace")
        super().__init__("%s: exit status %s: %s" % (
            " ".join(run.args), run.returncode,
            said.strip() or "(no output)"))
        self.run = run


def run_command(argv, *, check=True, input=None, env=None, cwd=None,
                timeout=COMMAND_TIMEOUT, new_session=False):
    """Runs `argv` to its end and returns a Run.

    `input` (str or bytes) is its whole standard input, which then ends;
    None gives an empty one. With `check`, a status other than 0 raises
    CommandFailed. Past `timeout` seconds the command is killed and
    AssertionError raised with what it had printed. With `new_session` it
    runs in a session of its own, without a controlling terminal (so
    /dev/tty cannot be opened), whatever ran the caller.
    """
    argv = [str(arg) for arg in argv]
    proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=new_session)
    try:
        stdout, stderr = proc.communicate(_to_bytes(input) or b"",
                                          timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        stdout, stderr = proc.communicate()
        raise AssertionError(
            "%s did not end within %g s\nstdout: %r\nstderr: %r" %
            (" ".join(argv), timeout, stdout, stderr))
    run = Run(argv, proc.returncode, stdout, stderr)
    if check and run.returncode != 0:
        raise CommandFailed(run)
    return run


def run_wiretune(args, *, env, input=None, timeout=RUN_TIMEOUT,
                 new_session=False, cwd=None):
    """Runs the program under test with `args` to its end and returns a Run,
    whatever its exit status; see run_command."""
    return run_command([wiretune_path(), *args], check=False, input=input,
                       env=env, timeout=timeout, new_session=new_session,
                       cwd=cwd)


class Process:
    """A program running in the background, its standard input a pipe (or
    as `stdin` says) and both outputs collected by threads as they come.

        with Process([...], env=env) as p:
            p.read_until(b"(Hit 0 for list):")
            p.send("1\\n")
            p.close_stdin()
            run = p.wait(timeout=20)

    stdout()/stderr() return what has arrived so far. Leaving the block
    stops the program if it still runs.
    """

    def __init__(self, argv, *, env=None, stdin=subprocess.PIPE,
                 new_session=False):
        self.args = [str(arg) for arg in argv]
        self.program = os.path.basename(self.args[0])
        self._cond = threading.Condition()
        self._out = bytearray()
        self._err = bytearray()
        self._line_start = 0
        self._line_times = []
        self._done = {"out": False, "err": False}
        self._proc = subprocess.Popen(self.args, env=env, stdin=stdin,
                                      stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE,
                                      start_new_session=new_session)
        _live.add(self)
        self._threads = [
            threading.Thread(target=self._pump,
                             args=(self._proc.stdout, self._out, "out"),
                             daemon=True),
            threading.Thread(target=self._pump,
                             args=(self._proc.stderr, self._err, "err"),
                             daemon=True),
        ]
        for thread in self._threads:
            thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    @property
    def pid(self):
        return self._proc.pid

    def _pump(self, stream, buffer, key):
        while True:
            chunk = stream.read1(65536)
            with self._cond:
                if chunk:
                    buffer += chunk
                if key == "out":
                    self._lines(time.monotonic(), at_end=not chunk)
                if not chunk:
                    self._done[key] = True
                self._cond.notify_all()
            if not chunk:
                return

    def _lines(self, now, at_end):
        # Hands each line of stdout that is complete (or, at its end, the
        # unfinished last one) to _on_line, noting when it came.
        while True:
            end = self._out.find(b"\n", self._line_start)
            if end < 0:
                if at_end and self._line_start < len(self._out):
                    self._line_times.append(now)
                    self._on_line(bytes(self._out[self._line_start:]))
                    self._line_start = len(self._out)
                return
            self._line_times.append(now)
            self._on_line(bytes(self._out[self._line_start:end]))
            self._line_start = end + 1

    def _on_line(self, line):
        """Called, under the lock, with each line of stdout as it comes."""

    def stdout(self):
        with self._cond:
            return bytes(self._out)

    def stderr(self):
        with self._cond:
            return bytes(self._err)

    def stdout_line_times(self):
        """The time.monotonic() at which each line of stdout arrived."""
        with self._cond:
            return list(self._line_times)

    def read_until(self, marker, timeout=10.0):
        """Waits until stdout holds `marker` (str or bytes) and returns all
        of stdout so far; raises AssertionError if it does not come."""
        marker = _to_bytes(marker)
        with self._cond:
            found = self._cond.wait_for(
                lambda: marker in self._out or self._done["out"], timeout)
            if marker in self._out:
                return bytes(self._out)
            raise AssertionError(
                "%s did not print %r (%s)\nstdout: %r\nstderr: %r" %
                (self.program, marker,
                 "its stdout ended" if found else "timed out",
                 bytes(self._out), bytes(self._err)))

    def send(self, text):
        self._proc.stdin.write(_to_bytes(text))
        self._proc.stdin.flush()

    def close_stdin(self):
        if self._proc.stdin is None:
            return
        try:
            self._proc.stdin.close()
        except (BrokenPipeError, OSError):
            pass

    def poll(self):
        return self._proc.poll()

    def signal(self, sig):
        self._proc.send_signal(sig)

    def wait(self, timeout=RUN_TIMEOUT):
        """Waits for the program's end and returns a Run; raises
        AssertionError (after stopping it) if it does not end in time."""
        try:
            self._proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.stop()
            raise AssertionError(
                "%s did not end within %g s\nstdout: %r\nstderr: %r" %
                (self.program, timeout, self.stdout(), self.stderr()))
        self._finish()
        return Run(self.args, self._proc.returncode, self.stdout(),
                   self.stderr())

    def stop(self, sig=None, grace=0.0):
        """Ends the program and returns its exit status: its standard input
        ends, it gets `grace` seconds to end by itself, then `sig` (default
        SIGTERM), then after PROCESS_STOP_TIMEOUT seconds SIGKILL."""
        self.close_stdin()
        if grace > 0:
            try:
                self._proc.wait(grace)
            except subprocess.TimeoutExpired:
                pass
        _stop_process(self._proc, sig or signal.SIGTERM)
        self._finish()
        return self._proc.returncode

    def _finish(self):
        self.close_stdin()
        for thread in self._threads:
            thread.join(PROCESS_STOP_TIMEOUT)
        if not any(thread.is_alive() for thread in self._threads):
            self._proc.stdout.close()
            self._proc.stderr.close()
        _live.discard(self)


def start_wiretune(args, *, env):
    """Starts the program under test in the background; see Process."""
    return Process([wiretune_path(), *args], env=env)


class _StartedInBlock:
    """start() on entering a `with` block, stop() on leaving it."""

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


class ProcessorsAwake(_StartedInBlock):
    """One busy loop per processor at SCHED_IDLE, for a `with` block.

    SCHED_IDLE runs only when nothing else wants the processor, so the loops
    take no time from any other process. On a virtual machine an idle
    processor goes back to the host, which now and then takes 10-25 ms to
    return it: a JACK cycle is 2.7 ms, a receiver that misses one loses the
    MIDI events of that cycle, and a note meant to come after a pause comes
    late. With no processor idle, that wait does not happen.
    """

    _SPIN = ("import os\n"
             "os.sched_setscheduler(0, os.SCHED_IDLE, os.sched_param(0))\n"
             "while True: pass\n")

    def __init__(self):
        self._procs = []

    def start(self):
        _live.add(self)
        self._procs = [subprocess.Popen([sys.executable, "-c", self._SPIN],
                                        stdin=subprocess.DEVNULL)
                       for _ in range(os.cpu_count() or 1)]

    def stop(self):
        for proc in self._procs:
            proc.kill()
            proc.wait()
        self._procs = []
        _live.discard(self)


class ProcessorsBusy(ProcessorsAwake):
    """One busy loop per processor at ordinary priority, for a `with` block:
    other work on a shared machine, which takes its share of the processors
    from everything else."""

    _SPIN = "while True: pass\n"


# --------------------------------------------------------------------------
# JACK


def _jackd_running():
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % pid) as comm:
                if comm.read().strip() in ("jackd", "jackdmp"):
                    return True
        except OSError:
            pass
    return False


def _server_env(name):
    env = dict(os.environ)
    env["JACK_DEFAULT_SERVER"] = name
    # Nothing started by a test may start a server of its own.
    env["JACK_NO_START_SERVER"] = "1"
    return env


def unused_server_env():
    """An environment naming a JACK server that does not run."""
    return _server_env(_unique_name("wiretune-test-absent"))


class JackServer(_StartedInBlock):
    """A private jackd with the dummy driver, for use in a `with` block.

        with JackServer() as server:
            run_command([...], env=server.env)

    `.name` is the server's unique name, `.env` the environment that reaches
    it (and never autostarts another). The server is stopped with SIGTERM on
    leaving the block, whatever happened inside it; `.log()` returns what
    jackd printed. While it runs, the processors are kept from idling (see
    ProcessorsAwake) unless `keep_processors_awake` is false.
    """

    def __init__(self, rate=48000, period=128, name=None,
                 keep_processors_awake=True):
        self.name = name or _unique_name("wiretune-test")
        self.rate = rate
        self.period = period
        self.env = _server_env(self.name)
        self._proc = None
        self._awake = ProcessorsAwake() if keep_processors_awake else None

    def start(self):
        try:
            self._start()
        except RuntimeError as error:
            # JACK keeps a small registry of servers in shared memory (eight
            # slots), and a server that was killed keeps its slot. With no
            # server running at all, the registry holds only such leftovers:
            # clear it and try once more.
            if ("Too many servers already active" not in str(error) or
                    _jackd_running()):
                raise
            for entry in os.listdir("/dev/shm"):
                if entry.startswith("jack"):
                    path = os.path.join("/dev/shm", entry)
                    if os.path.isdir(path):
                        shutil.rmtree(path, ignore_errors=True)
                    else:
                        os.unlink(path)
            self._start()
        if self._awake:
            self._awake.start()

    def _start(self):
        jackd = shutil.which("jackd") or "/usr/bin/jackd"
        self._proc = Process(
            [jackd, "-n", self.name, "-d", "dummy", "-r", self.rate, "-p",
             self.period], env=self.env, stdin=subprocess.DEVNULL,
            new_session=True)
        _live.add(self)
        deadline = time.monotonic() + SERVER_START_TIMEOUT
        while True:
            if self._proc.poll() is not None:
                status = self.stop()
                raise RuntimeError("jackd -n %s exited with status %s:\n%s" %
                                   (self.name, status, self.log()))
            if self._accepts_clients():
                return
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(
                    "jackd -n %s did not accept clients within %.0f s:\n%s" %
                    (self.name, SERVER_START_TIMEOUT, self.log()))
            time.sleep(0.05)

    def _accepts_clients(self):
        try:
            probe = run_command(["jack_lsp"], check=False, env=self.env,
                                timeout=5)
        except AssertionError:
            return False
        return probe.returncode == 0

    @property
    def running(self):
        return self._proc is not None and self._proc.poll() is None

    def log(self):
        """What jackd printed: its standard output, then its errors."""
        if self._proc is None:
            return ""
        return (self._proc.stdout() + self._proc.stderr()).decode(
            "utf-8", "replace")

    def signal(self, sig):
        """Sends `sig` to the server and returns at once (SIGSTOP freezes it,
        SIGCONT lets it go on; stop() needs it going, as a stopped jackd
        heeds no SIGTERM)."""
        if self.running:
            self._proc.signal(sig)

    def stop(self):
        """Stops the server and returns its exit status (None if it never
        started)."""
        if self._awake:
            self._awake.stop()
        _live.discard(self)
        if self._proc is None:
            return None
        status = self._proc.stop()
        self._remove_leftovers()
        if status != 0:
            self._free_slot()
        return status

    def _free_slot(self):
        # A server that did not end cleanly (killed, say) keeps its slot in
        # JACK's registry of eight, and JACK reclaims a dead server's slot
        # only for a server of the same name: with other servers running
        # (another test run beside this one) the leftovers would pile up
        # until no server could start. One of the same name, started and
        # stopped cleanly, gives the slot back.
        jackd = shutil.which("jackd") or "/usr/bin/jackd"
        try:
            proc = subprocess.Popen(
                [jackd, "-n", self.name, "-d", "dummy", "-r", "48000"],
                env=self.env, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True)
        except OSError:
            return
        deadline = time.monotonic() + SERVER_START_TIMEOUT
        while proc.poll() is None and not self._accepts_clients():
            if time.monotonic() > deadline:
                break
            time.sleep(0.05)
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(PROCESS_STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self._remove_leftovers()

    def _remove_leftovers(self):
        # Clients still open when the server went leave their semaphores in
        # /dev/shm. The name is ours alone, so whatever carries it is ours.
        try:
            entries = os.listdir("/dev/shm")
        except OSError:
            return
        mark = "_%s_" % self.name
        for entry in entries:
            if entry.startswith("jack") and mark in entry:
                try:
                    os.unlink(os.path.join("/dev/shm", entry))
                except OSError:
                    pass

    def ports(self, *flags):
        """The server's port names, as jack_lsp lists them (e.g. '-c')."""
        run = run_command(["jack_lsp", *flags], env=self.env, timeout=10)
        return run.stdout.decode().splitlines()


def jack_connections(server):
    """{port: [connected ports]} of every port of `server`."""
    result = {}
    current = None
    for line in server.ports("-c"):
        if line.startswith((" ", "\t")):
            result[current].append(line.strip())
        else:
            current = line.strip()
            result[current] = []
    return result


def _parse_event(line):
    fields = line.split(" ")
    if len(fields) < 2:
        return None
    try:
        t_us = int(fields[0])
        data = bytes(int(f, 16) for f in fields[1:])
    except ValueError:
        return None
    if any(len(f) != 2 or f != f.lower() for f in fields[1:]):
        return None
    return (t_us, data)


class Receiver(Process):
    """The jack_receiver program in a server's environment, started (and
    waited for until it is ready) on construction.

        with Receiver(server) as rx:
            ...                         # something sends to rx.port
            msgs = rx.wait_for(3, timeout=5)
            # [(t_us, b'\\x90\\x40\\x7f'), ...]

    `server` is a JackServer (or an environment dict); `connect` lists
    source ports to connect to `in` at start; `path` is the program, by
    default $JACK_RECEIVER. Times are CLOCK_MONOTONIC in microseconds, the
    clock of time.monotonic(). stop() ends the receiver through the end of
    its standard input, so it prints every event it got before going.

    Besides the list of every event, a reader can take the events in turn
    (next_events, take): each one is taken once.
    """

    def __init__(self, server, name=None, connect=(), ready_timeout=10.0,
                 path=None):
        self.env = server.env if isinstance(server, JackServer) else server
        self.name = name or _unique_name("rx")
        self.port = self.name + ":in"
        # Set before the process starts: its output comes to _on_line.
        self._ready = False
        self._messages = []
        self._bad_lines = []
        self._taken = 0
        args = [path or receiver_path(), self.name]
        for source in connect:
            args += ["--connect", source]
        super().__init__(args, env=self.env)
        with self._cond:
            ok = self._cond.wait_for(
                lambda: self._ready or self._done["out"], ready_timeout)
        if not self._ready:
            status = self.stop()
            raise RuntimeError(
                "jack_receiver %s did not get ready (%s, status %s): %s" %
                (self.name, "ended" if ok else "timed out", status,
                 self.stderr().decode("utf-8", "replace")))

    def _on_line(self, raw):
        line = raw.decode("ascii", "replace")
        if not self._ready and line == "ready":
            self._ready = True
            return
        parsed = _parse_event(line)
        if parsed is None:
            self._bad_lines.append(line)
        else:
            self._messages.append(parsed)

    def messages(self):
        """Every event so far, as a list of (t_us, bytes)."""
        with self._cond:
            return list(self._messages)

    def data(self):
        """The bytes of every event so far, without the times."""
        return [data for _, data in self.messages()]

    def wait_for(self, count, timeout=10.0):
        """Waits until at least `count` events arrived (or `timeout` seconds
        passed, or the receiver ended) and returns messages()."""
        with self._cond:
            self._cond.wait_for(
                lambda: len(self._messages) >= count or self._done["out"],
                timeout)
            return list(self._messages)

    def next_events(self, accepts, timeout, count=1):
        """Waits for the `count`th event not taken yet whose bytes `accepts`
        (a predicate) holds for, and takes every event up to and including
        it; returns them, or None (taking nothing) if it does not come
        within `timeout` seconds."""

        def end():
            found = 0
            for index in range(self._taken, len(self._messages)):
                if accepts(self._messages[index][1]):
                    found += 1
                    if found == count:
                        return index + 1
            return None

        with self._cond:
            self._cond.wait_for(lambda: end() is not None or
                                self._done["out"], timeout)
            stop = end()
            if stop is None:
                return None
            events = self._messages[self._taken:stop]
            self._taken = stop
            return events

    def take(self, settle=0.3):
        """Waits `settle` seconds, then takes every event not taken yet."""
        time.sleep(settle)
        with self._cond:
            events = self._messages[self._taken:]
            self._taken = len(self._messages)
            return events

    def bad_lines(self):
        """Output lines that were neither `ready` nor an event."""
        with self._cond:
            return list(self._bad_lines)

    def stop(self, sig=None, grace=PROCESS_STOP_TIMEOUT):
        """Ends the receiver (end of input, then signals) and returns its
        exit status. Events it printed while ending are kept."""
        return super().stop(sig, grace)


# --------------------------------------------------------------------------
# What every run sends around the packets


def H(text):
    """bytes.fromhex, short enough for tables of messages and packets."""
    return bytes.fromhex(text)


# The cue after the program and control changes: three short high notes and
# a long low one.
CUE = [H(m) for m in ("90407f", "804028", "90407f", "804028", "90407f",
                      "804028", "903c7f", "803c28")]
# The pause before each cue message after the first, in milliseconds.
CUE_PAUSES_MS = [250, 100, 250, 100, 250, 100, 1000]
# Sent when a capture ends without error; never after a failure or an
# interrupt.
CLOSING = H("f043040302f7")


# The opening's control change uses the program number as the controller:
# for these programs that is a pedal (64 sustain, 66 sostenuto, 69 hold),
# pressed by the 100 it sends, and released at once so that it holds no note.
PEDAL_PROGRAMS = (64, 66, 69)


def opening(program):
    """The messages before the first packet's note, for a program number."""
    control = [bytes([0xB0, program, 0x64])]
    if program in PEDAL_PROGRAMS:
        control.append(bytes([0xB0, program, 0x00]))
    return [bytes([0xC0, program])] + control + CUE


# Instrument 1, which every test run chooses.
OPENING = opening(0)


# What a JACK server says of a client that did not finish its cycle in
# time, and how many messages a test lets it lose so.
JACK_XRUN = re.compile(r"JackEngine::XRun: client = \S+ was not finished")
JACK_LOST_MESSAGES = 2


def _in_order_within(got, want):
    """True if `got` is `want` with some of its items left out."""
    rest = iter(want)
    return all(any(g == w for w in rest) for g in got)


def _by_channel(texts):
    """Hex messages (as hexes gives them) stably sorted by their channel:
    each channel's in their own order, the others' (system messages) first."""
    def channel(text):
        status = int(text[:2], 16)
        return status & 0x0F if 0x80 <= status < 0xF0 else -1
    return sorted(texts, key=channel)


def hexes(messages):
    """Messages (bytes, or (time, bytes) pairs) as hex strings, which make
    readable assertion messages."""
    return [(m[1] if isinstance(m, tuple) else m).hex(" ") for m in messages]


def note_pairs(notes, velocity=0x64, first_off=0):
    """The messages that play `notes` one after another: each note-on comes
    after the note-off of the note before (`first_off` at first)."""
    messages = []
    previous = first_off
    for note in notes:
        messages += [bytes([0x80, previous, 0x28]),
                     bytes([0x90, note, velocity])]
        previous = note
    return messages


def ending(note):
    """What a capture that ends well sends after its last note-on: that
    note's note-off, then CLOSING."""
    return [bytes([0x80, note, 0x28]), CLOSING]


def sounding_faults(messages):
    """Checks the rule that a run leaves no note hanging, over the
    `messages` after the opening (bytes, or (time, bytes) pairs): once a
    packet's note has started, every
    note-off names a note that sounds; nothing sounds at CLOSING, which
    comes last if at all. Returns the faults found, as readable strings
    (none: an empty list)."""
    faults = []
    sounding = []
    started = False
    for index, message in enumerate(messages):
        data = message[1] if isinstance(message, tuple) else message
        kind = data[0] & 0xF0 if data else None
        if kind == 0x90 and data[2] > 0:
            started = True
            sounding.append(data[1])
        elif kind == 0x80 or (kind == 0x90 and data[2] == 0):
            if data[1] in sounding:
                sounding.remove(data[1])
            elif started:
                faults.append("message %d, %s, stops note %d while %s "
                              "sound(s)" % (index, data.hex(" "), data[1],
                                            sounding or "none"))
        elif data == CLOSING:
            if sounding:
                faults.append("notes %s still sound at the closing message" %
                              sounding)
            if index != len(messages) - 1:
                faults.append("the closing message is not the last one")
    return faults


# --------------------------------------------------------------------------
# pcap files


_FILE_HEADER = struct.Struct("<IHHiIII")
_RECORD_HEADER = struct.Struct("<IIII")


def pcap_file_header(linktype=1, snaplen=65536):
    """The 24-byte header of a classic pcap file: little-endian, microsecond
    time stamps, version 2.4."""
    return _FILE_HEADER.pack(0xA1B2C3D4, 2, 4, 0, 0, snaplen, linktype)


def pcap_record_header(seconds, micros, caplen, orig_len):
    """The 16-byte header before each packet's data in a pcap_file_header
    file."""
    return _RECORD_HEADER.pack(seconds, micros, caplen, orig_len)


class Packet:
    """A packet for write_pcap: its bytes, and optionally its time stamp
    (seconds, float) and original length (default: the data's length)."""

    def __init__(self, data, ts=None, orig_len=None):
        self.data = bytes(data)
        self.ts = ts
        self.orig_len = len(self.data) if orig_len is None else orig_len


DEFAULT_FIRST_TS = 1700000000.0  # 2023-11-14, a fixed, plausible time


def pcap_bytes(packets, linktype=1, snaplen=65536, cut=None):
    """A classic pcap file (see pcap_file_header) as bytes.

    `packets` holds byte strings or Packet objects; packets without a time
    stamp get DEFAULT_FIRST_TS + 1 ms each. `cut` damages the file's end:
      None            the whole file;
      "record-header" the file stops 8 bytes into the last record's
                      16-byte header (the last packet is lost);
      "packet-data"   the file stops halfway into the last packet's data
                      (at least one byte of it missing).
    """
    out = bytearray(pcap_file_header(linktype, snaplen))
    last_record = None
    for index, item in enumerate(packets):
        packet = item if isinstance(item, Packet) else Packet(item)
        ts = packet.ts if packet.ts is not None else (DEFAULT_FIRST_TS +
                                                      index * 0.001)
        seconds = int(ts)
        micros = int(round((ts - seconds) * 1e6))
        if micros >= 1000000:
            seconds, micros = seconds + 1, micros - 1000000
        last_record = len(out)
        out += pcap_record_header(seconds, micros, len(packet.data),
                                  packet.orig_len)
        out += packet.data
    if cut is None:
        return bytes(out)
    if last_record is None:
        raise ValueError("a damaged pcap file needs at least one packet")
    if cut == "record-header":
        return bytes(out[:last_record + 8])
    if cut == "packet-data":
        data_len = len(out) - last_record - 16
        if data_len < 1:
            raise ValueError("cutting inside packet data needs data")
        return bytes(out[:last_record + 16 + data_len // 2])
    raise ValueError("unknown cut %r" % (cut,))


def write_pcap(path, packets, linktype=1, snaplen=65536, cut=None):
    """Writes pcap_bytes(...) to `path` and returns `path`."""
    with open(path, "wb") as f:
        f.write(pcap_bytes(packets, linktype=linktype, snaplen=snaplen,
                           cut=cut))
    return path


ETHERNET_IP_UDP = 14 + 20 + 8  # header bytes before a UDP frame's payload
_IP_HEADER = struct.Struct("!BBHHHBBH4s4s")
_UDP_HEADER = struct.Struct("!HHHH")


def ip_checksum(header):
    """The Internet checksum of a 20-byte IPv4 header whose checksum field
    is 0."""
    total = sum(struct.unpack("!10H", header))
    total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def _ipv4_header(protocol, payload_len, src, dst, ident):
    """A 20-byte IPv4 header, don't-fragment, TTL 64, with its checksum."""
    ip = bytearray(_IP_HEADER.pack(0x45, 0, 20 + payload_len, ident & 0xFFFF,
                                   0x4000, 64, protocol, 0, src, dst))
    struct.pack_into("!H", ip, 10, ip_checksum(bytes(ip)))
    return bytes(ip)


def _ethernet_ipv4(ip_packet):
    # Zero MAC addresses, as a capture of lo holds them.
    return bytes(12) + b"\x08\x00" + ip_packet


def udp_frame_headers(payload_len, dport, sport=40000, ident=1,
                      src="127.0.0.1", dst="127.0.0.1"):
    """The Ethernet, IPv4 and UDP headers (ETHERNET_IP_UDP bytes) of a
    datagram `src`:`sport` -> `dst`:`dport` (by default on 127.0.0.1, as a
    capture of lo holds them): zero MAC addresses, don't-fragment, no UDP
    checksum."""
    udp = _UDP_HEADER.pack(sport, dport, 8 + payload_len, 0)
    return _ethernet_ipv4(_ipv4_header(17, 8 + payload_len, _address(src),
                                       _address(dst), ident) + udp)


def udp_frame(dport, payload, sport=40000, ident=1, src="127.0.0.1",
              dst="127.0.0.1"):
    """A whole frame of udp_frame_headers with `payload`."""
    return udp_frame_headers(len(payload), dport, sport, ident, src,
                             dst) + payload


ETHERNET_IP_TCP = 14 + 20 + 20  # header bytes before a TCP frame's payload
ETHERNET_IP_ICMP = 14 + 20 + 8  # and before an ICMP echo's data
# TCP's flags as packet tools print them: F, S, R, P, "." for ACK.
TCP_FLAGS = {"F": 0x01, "S": 0x02, "R": 0x04, "P": 0x08, ".": 0x10}


def _address(text):
    return socket.inet_aton(text)


def tcp_frame(sport, dport, flags, payload=b"", seq=1000, ack=0,
              window=512, src="127.0.0.1", dst="127.0.0.1", ident=1):
    """An Ethernet frame of one IPv4 TCP segment without options; `flags`
    in packet tools' letters ("S", "R", "P.", ...). The TCP checksum is
    left 0: nothing here checks it."""
    bits = 0
    for letter in flags:
        bits |= TCP_FLAGS[letter]
    tcp = struct.pack("!HHIIBBHHH", sport, dport, seq, ack, 5 << 4, bits,
                      window, 0, 0) + bytes(payload)
    return _ethernet_ipv4(_ipv4_header(6, len(tcp), _address(src),
                                       _address(dst), ident) + tcp)


def icmp_echo_frame(data, ident=1, seq=1, src="127.0.0.1", dst="127.0.0.1",
                    reply=False):
    """An Ethernet frame of an IPv4 ICMP echo request (or reply) with
    `data`."""
    icmp = bytearray(struct.pack("!BBHHH", 0 if reply else 8, 0, 0, ident,
                                 seq) + bytes(data))
    if len(icmp) % 2:
        padded = bytes(icmp) + b"\x00"
    else:
        padded = bytes(icmp)
    total = sum(struct.unpack("!%dH" % (len(padded) // 2), padded))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    struct.pack_into("!H", icmp, 2, ~total & 0xFFFF)
    return _ethernet_ipv4(_ipv4_header(1, len(icmp), _address(src),
                                       _address(dst), ident) + bytes(icmp))


# --------------------------------------------------------------------------
# Live traffic on the loopback adapter


class LoopbackUdp:
    """A UDP socket bound to a free port of 127.0.0.1, for a `with` block.

    It takes the datagrams sent to it, so that sending never provokes ICMP
    errors (which would be traffic of their own). `.port` is its port;
    send() and send_paced() send to it (or to another loopback port), never
    more than `max_datagrams` in all.
    """

    def __init__(self, max_datagrams=100):
        self._max = max_datagrams
        self._sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._sink.bind(("127.0.0.1", 0))
        self.port = self._sink.getsockname()[1]
        self._out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._sent = 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _allow(self, count):
        if self._sent + count > self._max:
            raise AssertionError("tried to send more than %d datagrams" %
                                 self._max)

    def _target(self, port):
        return ("127.0.0.1", self.port if port is None else port)

    def send(self, payload, count=1, port=None):
        """Sends `payload` `count` times to 127.0.0.1:`port` (default: our
        own port)."""
        self._allow(count)
        for _ in range(count):
            self._out.sendto(bytes(payload), self._target(port))
            self._sent += 1

    def send_paced(self, payloads, rate, port=None):
        """Sends each of `payloads` in turn, `rate` a second from 50 ms on;
        returns the time.monotonic() taken just before each one's send."""
        payloads = [bytes(p) for p in payloads]
        self._allow(len(payloads))
        sent = []
        start_at = time.monotonic() + 0.05
        for index, payload in enumerate(payloads):
            due = start_at + index / rate
            time.sleep(max(0.0, due - time.monotonic()))
            sent.append(time.monotonic())
            self._out.sendto(payload, self._target(port))
            self._sent += 1
        return sent

    def close(self):
        self._out.close()
        self._sink.close()


def uniform_payload(byte, length=100):
    """A UDP payload of one repeated byte. Behind an Ethernet header (lo's
    too) the headers take 14 + 20 + 8 = 42 bytes, so with 100 payload bytes
    the middle byte, and the one before it, lie in the payload: the packet
    plays the note of `byte` (pentatonic 0x10 -> 0x28, 0x20 -> 0x4b)."""
    return bytes([byte]) * length


def _packet_socket_inodes():
    # The packet sockets that take packets already: libpcap makes one that
    # takes none (protocol 0), sets up its ring (70-140 ms for 32 MiB here,
    # longer on a busy machine), and only then binds it to the adapter.
    # Columns: sk RefCnt Type Proto Iface R(unning) Rmem User Inode.
    try:
        with open("/proc/net/packet") as f:
            lines = f.read().splitlines()[1:]
    except OSError:
        return set()
    return {fields[-1] for fields in map(str.split, lines)
            if len(fields) >= 9 and int(fields[3], 16) != 0 and
            fields[5] == "1"}


def _socket_inodes_of(pid):
    inodes = set()
    fd_dir = "/proc/%d/fd" % pid
    try:
        entries = os.listdir(fd_dir)
    except OSError:
        return inodes
    for entry in entries:
        try:
            target = os.readlink(os.path.join(fd_dir, entry))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    return inodes


def wait_until_capturing(process, timeout=10.0, settle=0.3):
    """Waits until `process` (a Process) holds a packet socket that takes
    packets (libpcap's live capture is open), then `settle` seconds more:
    libpcap drops what arrived before its filter was in place, and the
    filter follows the open. Raises AssertionError if the process ends
    first or no packet socket shows up within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not (_socket_inodes_of(process.pid) & _packet_socket_inodes()):
        if process.poll() is not None:
            raise AssertionError(
                "%s ended (status %s) before capturing\nstdout: %r\n"
                "stderr: %r" % (process.program, process.poll(),
                                process.stdout(), process.stderr()))
        if time.monotonic() > deadline:
            raise AssertionError(
                "%s opened no live capture within %.0f s\nstdout: %r\n"
                "stderr: %r" % (process.program, timeout, process.stdout(),
                                process.stderr()))
        time.sleep(0.02)
    time.sleep(settle)


def _udp_socket_inodes(port):
    # The sockets bound to `port` on any address, IPv4 or IPv6.
    inodes = set()
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            with open(table) as f:
                lines = f.read().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            if len(fields) > 9 and int(fields[1].rsplit(":", 1)[1],
                                        16) == port:
                inodes.add(fields[9])
    return inodes


def wait_until_listening(process, port, timeout=10.0):
    """Waits until `process` (a Process) holds a UDP socket bound to `port`
    (wiretune --sflow's), on any address. Raises AssertionError if the
    process ends first or no such socket shows up within `timeout`
    seconds."""
    deadline = time.monotonic() + timeout
    while not (_socket_inodes_of(process.pid) & _udp_socket_inodes(port)):
        if process.poll() is not None or time.monotonic() > deadline:
            raise AssertionError(
                "%s did not listen on UDP port %d (%s)\nstdout: %r\n"
                "stderr: %r" % (process.program, port,
                                "it ended" if process.poll() is not None
                                else "timed out", process.stdout(),
                                process.stderr()))
        time.sleep(0.02)


# A run's -v summary, as the program words it: the packets read and what
# became of them, the notes they played and the cue's, the music's length;
# then, for a live run (or one with --max-lag or --timing capture), what
# was lost and the worst lag. read_summary is its one reader, for the tests
# and the bench alike: a change of its wording fails the end-to-end tests
# that read it, rather than the bench, days later.
_SUMMARY = re.compile(
    r"^wiretune: (?P<read>\d+) packets? read: (?P<played>\d+) played, "
    r"(?P<silenced>\d+) silenced, (?P<skipped>\d+) skipped"
    r"(?:, (?P<folded>\d+) folded)?; (?P<notes>\d+) notes?, and the cue's "
    r"(?P<cue_notes>\d+); (?P<seconds>[0-9.]+) s of music$", re.M)
_LOSSES = re.compile(
    r"^wiretune: lost (?P<lost>\d+) packets?: (?P<kernel>\d+) dropped by "
    r"the kernel, (?P<queue>\d+) by our queue, (?P<lagged>\d+) skipped for "
    r"lag; the worst lag of a played packet: (?P<worst_lag_ms>\d+) ms$", re.M)


class Summary:
    """The numbers of a run's -v summary. Of the packets `read`: `played`,
    `silenced`, `skipped` (too late) and `folded` (into a voice's next
    note); the `notes` they played and the cue's (`cue_notes`); the
    `seconds` of music. With the losses' line (else None): packets `lost`,
    those the `kernel` dropped, our `queue` did, skipped for lag
    (`lagged`), and the `worst_lag_ms` of a played packet."""

    def __init__(self, counts, losses):
        for name in ("read", "played", "silenced", "skipped", "notes",
                     "cue_notes"):
            setattr(self, name, int(counts[name]))
        self.folded = int(counts["folded"] or 0)
        self.seconds = float(counts["seconds"])
        for name in ("lost", "kernel", "queue", "lagged", "worst_lag_ms"):
            setattr(self, name, int(losses[name]) if losses else None)

    def __repr__(self):
        return "Summary(%r)" % self.__dict__


def read_summary(stderr):
    """The Summary in a run's standard error (bytes or text). ValueError,
    with the end of what it holds instead, when it holds none."""
    text = stderr.decode("utf-8", "replace") if isinstance(
        stderr, bytes) else stderr
    counts = _SUMMARY.search(text)
    if not counts:
        raise ValueError("no summary of the run (-v) in: %s" % text[-2000:])
    losses = _LOSSES.search(text)
    return Summary(counts.groupdict(), losses.groupdict() if losses else None)


def free_udp_port():
    """A UDP port that nothing is bound to just now, on any address."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("0.0.0.0", 0))
        return probe.getsockname()[1]


def _unused_veth_addresses():
    """Two addresses of a /30 among the benchmark addresses 198.19.0.0/16
    (RFC 2544) that no adapter here holds."""
    held = set(re.findall(r"\binet (\S+)/", run_command(
        ["ip", "-4", "-o", "addr", "show"]).stdout.decode()))
    choice = random.SystemRandom()
    while True:
        first = 4 * choice.randrange(1, 1 << 14)
        pair = ["198.19.%d.%d" % (first >> 8, (first & 0xFF) + host)
                for host in (1, 2)]
        if not held.intersection(pair):
            return pair


def root_mount_problem():
    """Why `ip netns exec` and `ip -n` cannot run here, or None. Each makes
    "/" a slave mount in a mount namespace of its own, which fails where "/"
    is no mount point at all: in a chroot, or a container whose root is a
    plain directory ('"mount --make-rslave /" failed: Invalid argument').
    scripts/test, as root, runs every test in a mount namespace where "/"
    is one."""
    try:
        with open("/proc/self/mountinfo", encoding="utf-8") as mounts:
            if any(line.split()[4] == "/" for line in mounts):
                return None
    except OSError:
        return None
    return ("/ is no mount point here (a chroot?), which ip netns needs: "
            "scripts/test makes it one for its run")


class NetworkNamespace:
    """A network namespace of the caller's own, for a `with` block, joined to
    this one by a veth pair: `.outside` (here, `.OUTSIDE_ADDRESS`/30) and its
    peer inside (`.INSIDE_ADDRESS`/30). Traffic sent to the peer goes only to
    a host the caller made; leaving the block deletes both.

    The namespace is named `prefix` and a number, the links `prefix`'s first
    seven characters, A or B and that number (a link's name holds 15).

    Each namespace has addresses of its own: of two veth pairs on the same
    /30 (two test runs at once on a shared machine), the older takes every
    datagram sent to the peer's address, and the newer captures none."""

    def __init__(self, prefix="wiretune-test"):
        tag = "%d%d" % (os.getpid() % 10000, time.monotonic_ns() % 1000)
        self.name = "%s-%s" % (prefix, tag)
        links = "wt" if prefix == "wiretune-test" else prefix[:7]
        self.outside = links + "A" + tag
        self.inside = links + "B" + tag
        self.OUTSIDE_ADDRESS, self.INSIDE_ADDRESS = _unused_veth_addresses()

    def __enter__(self):
        def ip(*args, netns=None):
            run_command(["ip"] + (["-n", netns] if netns else []) + list(args))

        problem = root_mount_problem()
        if problem:
            raise unittest.SkipTest(problem)
        ip("netns", "add", self.name)
        try:
            ip("link", "add", self.outside, "type", "veth", "peer", "name",
               self.inside, "netns", self.name)
            ip("addr", "add", self.OUTSIDE_ADDRESS + "/30", "dev",
               self.outside)
            ip("link", "set", self.outside, "up")
            ip("addr", "add", self.INSIDE_ADDRESS + "/30", "dev", self.inside,
               netns=self.name)
            ip("link", "set", self.inside, "up", netns=self.name)
        except BaseException:
            self.__exit__()
            raise
        return self

    # Run inside the namespace by send_bursts: sends COUNT datagrams of
    # PAYLOAD (hex) to ADDRESS:PORT in bursts of BURST back to back, a burst
    # every GAP seconds from the first, and prints the time.monotonic()
    # taken just before each burst; it gives up LIMIT seconds after it
    # started, whatever is left. The processes HELD (comma-separated ids)
    # are stopped as each burst begins, for its first HOLD seconds.
    _SEND_BURSTS = (
        "import os, signal, socket, sys, time\n"
        "address, port, payload, count, burst, gap, limit, held, hold = "
        "sys.argv[1:]\n"
        "port, count, burst = int(port), int(count), int(burst)\n"
        "payload, gap, limit, hold = bytes.fromhex(payload), float(gap), "
        "float(limit), float(hold)\n"
        "held = [int(pid) for pid in held.split(',') if pid]\n"
        "stopped = []\n"
        "def resume():\n"
        "    while stopped:\n"
        "        os.kill(stopped.pop(), signal.SIGCONT)\n"
        "out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
        "out.connect((address, port))\n"
        "start = time.monotonic()\n"
        "sent = 0\n"
        "while sent < count and time.monotonic() - start < limit:\n"
        "    due = start + gap * (sent // burst)\n"
        "    time.sleep(max(0.0, due - time.monotonic()))\n"
        "    begun = time.monotonic()\n"
        "    print(begun, flush=True)\n"
        "    try:\n"
        "        for pid in held:\n"
        "            os.kill(pid, signal.SIGSTOP)\n"
        "            stopped.append(pid)\n"
        "        for _ in range(min(burst, count - sent)):\n"
        "            if stopped and time.monotonic() - begun >= hold:\n"
        "                resume()\n"
        "            out.send(payload)\n"
        "            sent += 1\n"
        "    finally:\n"
        "        resume()\n")

    def send_bursts(self, port, payload, count, burst=1, gap=0.0,
                    limit=60.0, held=(), hold=0.05):
        """Sends `count` datagrams of `payload` from the peer inside to
        OUTSIDE_ADDRESS:`port`, so that they come in on `.outside`: in
        bursts of `burst`, back to back, a burst every `gap` seconds, for
        `limit` seconds at most. A socket bound here takes them, so that
        they provoke no ICMP errors. The processes whose ids are `held` are
        stopped (SIGSTOP) for the first `hold` seconds of each burst, as a
        busy machine may keep a reader from running: what comes meanwhile
        must wait in the kernel's buffer. Returns the time.monotonic() taken
        just before each burst (the clock is the same in every
        namespace)."""
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sink:
                sink.bind((self.OUTSIDE_ADDRESS, port))
                run = run_command(
                    ["ip", "netns", "exec", self.name, sys.executable, "-c",
                     self._SEND_BURSTS, self.OUTSIDE_ADDRESS, port,
                     bytes(payload).hex(), count, burst, gap, limit,
                     ",".join(str(pid) for pid in held), hold],
                    timeout=limit + COMMAND_TIMEOUT)
        finally:
            # Whatever became of the sender, nothing stays stopped.
            for pid in held:
                try:
                    os.kill(pid, signal.SIGCONT)
                except ProcessLookupError:
                    pass
        return [float(line) for line in run.stdout.split()]

    # Run inside the namespace by send_datagrams: sends each datagram given
    # (hex, after ADDRESS and PORT) once, in order.
    _SEND_DATAGRAMS = (
        "import socket, sys\n"
        "out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
        "out.connect((sys.argv[1], int(sys.argv[2])))\n"
        "for payload in sys.argv[3:]:\n"
        "    out.send(bytes.fromhex(payload))\n")

    def send_datagrams(self, port, payloads):
        """Sends each of `payloads` (a few: they travel on a command line)
        once, in order, from the peer inside to OUTSIDE_ADDRESS:`port`, so
        that they come in on `.outside`, fragmented as the link's MTU asks. A
        socket bound here takes them, so that they provoke no ICMP
        errors."""
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sink:
            sink.bind((self.OUTSIDE_ADDRESS, port))
            run_command(["ip", "netns", "exec", self.name, sys.executable,
                         "-c", self._SEND_DATAGRAMS, self.OUTSIDE_ADDRESS,
                         str(port)] + [bytes(p).hex() for p in payloads])

    def delete_outside(self):
        # Best effort: the link may be gone already.
        run_command(["ip", "link", "del", self.outside], check=False)

    def __exit__(self, *exc):
        self.delete_outside()
        run_command(["ip", "netns", "del", self.name], check=False)
        return False


# --------------------------------------------------------------------------
# OSC


def _osc_arguments(types, text):
    # oscdump prints an integer as it is, a string in double quotes (which
    # shlex reads) and a blob as "[N byte blob]", read here as ("blob", N).
    # None when the words do not fit the types.
    try:
        tokens = shlex.split(text)
    except ValueError:
        return None
    arguments = []
    for kind in types:
        if not tokens:
            return None
        if kind == "i" and tokens[0].lstrip("-").isdigit():
            arguments.append(int(tokens.pop(0)))
        elif kind == "s":
            arguments.append(tokens.pop(0))
        elif kind == "b" and len(tokens) >= 3 and tokens[1:3] == [
                "byte", "blob]"] and tokens[0].startswith("["):
            arguments.append(("blob", int(tokens[0][1:])))
            del tokens[:3]
        else:
            return None
    return tuple(arguments) if not tokens else None


class OscDump(Process):
    """oscdump (liblo-tools), listening on a free UDP port, as an independent
    receiver of OSC messages; started, and waited for until its socket is
    bound, on construction. `.port` is its port (it listens on every address;
    senders use 127.0.0.1).

    messages() returns every message so far as (arrival, address, arguments):
    arrival is time.monotonic() when its line came, the arguments a tuple of
    ints and strings (as printed, for other types).
    """

    def __init__(self, ready_timeout=10.0):
        self.port = free_udp_port()
        self._messages = []
        self._bad_lines = []
        super().__init__(["oscdump", "-L", str(self.port)],
                         stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + ready_timeout
        while not (_socket_inodes_of(self.pid) &
                   _udp_socket_inodes(self.port)):
            if self.poll() is not None or time.monotonic() > deadline:
                status = self.stop()
                raise RuntimeError(
                    "oscdump %d did not start listening (status %s): %s" %
                    (self.port, status,
                     self.stderr().decode("utf-8", "replace")))
            time.sleep(0.02)

    def _on_line(self, raw):
        # "<time tag> <address> <types> <arguments>"
        fields = raw.decode("utf-8", "replace").split(" ", 3)
        if len(fields) < 3 or not fields[1].startswith("/"):
            self._bad_lines.append(raw)
            return
        types = fields[2]
        arguments = _osc_arguments(types, fields[3] if len(fields) > 3 else "")
        if arguments is None:
            self._bad_lines.append(raw)
            return
        self._messages.append((time.monotonic(), fields[1], arguments))

    def messages(self, address=None):
        """Every message so far, or those to `address`."""
        with self._cond:
            return [m for m in self._messages
                    if address is None or m[1] == address]

    def wait_for(self, address, timeout=10.0):
        """Waits until a message to `address` came (or `timeout` seconds
        passed) and returns messages()."""
        with self._cond:
            self._cond.wait_for(
                lambda: any(m[1] == address for m in self._messages) or
                self._done["out"], timeout)
            return list(self._messages)

    def bad_lines(self):
        """Output lines that were no message."""
        with self._cond:
            return list(self._bad_lines)


# --------------------------------------------------------------------------
# Time at a receiver


def schedule_errors(times_ms, due_ms):
    """How late each message came, in ms: its time in `times_ms` against
    `due_ms`, when it was due counted from the schedule's start.

    Where the program's schedule started is not seen: the first message may
    have come late itself. The start is taken as the earlier of the first
    message's time and the second's less its due time, so that one message
    made late (by JACK's cycle or a busy machine) comes out late itself
    rather than making every other one look early. A program keeps to its
    schedule or falls behind it, never ahead: no error is below minus a
    JACK cycle, however busy the machine."""
    start = min(t - d for t, d in list(zip(times_ms, due_ms))[:2])
    return [t - start - d for t, d in zip(times_ms, due_ms)]


# --------------------------------------------------------------------------
# Test classes

PROMPT = b"Enter the instrument number (1-128) (Hit 0 for list):"
LIST_HEADER = b"\nPrinting the device list:\n"
OPEN_FAILURE = b"\nError opening adapter\n"


class WiretuneTestCase(unittest.TestCase):
    """Tests with a temporary directory (`self.tmp`) of their own each."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="wiretune-e2e-")
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name

    def path(self, name):
        return os.path.join(self.tmp, name)

    def pcap(self, name, packets, **kwargs):
        """write_pcap into the test's directory."""
        return write_pcap(self.path(name), packets, **kwargs)

    def assert_directory_holds(self, *names, directory=None):
        """The test's directory (or `directory`) holds `names` and nothing
        else: no file left half-written, no temporary file beside a
        target."""
        self.assertEqual(sorted(os.listdir(directory or self.tmp)),
                         sorted(names))

    def assert_one_error_line(self, run):
        """The run's standard error is one message of ours."""
        self.assertTrue(run.stderr.startswith(b"wiretune: "), run)
        self.assertTrue(run.stderr.endswith(b"\n"), run)
        self.assertEqual(run.stderr.count(b"\n"), 1, run)


class JackTestCase(WiretuneTestCase):
    """Tests that run wiretune against one JACK server for the whole class,
    with a fresh receiver (port 0, when it is the only one) per run."""

    @classmethod
    def setUpClass(cls):
        cls.server = JackServer()
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        super().setUp()
        self.addCleanup(self.assert_server_alive)

    def assert_server_alive(self):
        # A server that died mid-test explains failures that would
        # otherwise look like the program's.
        self.assertTrue(self.server.running,
                        "the JACK server %s ended during the test:\n%s" %
                        (self.server.name, self.server.log()[-2000:]))

    def receiver(self, name=None, connect=()):
        """A started Receiver, stopped at the end of the test."""
        log_start = len(self.server.log())
        rx = Receiver(self.server, name=name, connect=connect)
        rx.server_log_start = log_start
        self.addCleanup(rx.stop)
        return rx

    def late_cycles(self, rx):
        """How many times the JACK server said a client finished a cycle late
        since `rx` started (each such cycle is said once per client)."""
        return len(JACK_XRUN.findall(
            self.server.log()[getattr(rx, "server_log_start", 0):]))

    def received(self, rx, expected_count):
        """Every message `rx` got, once the program has ended: waits for
        `expected_count` of them, then ends the receiver, which prints
        whatever else it had."""
        rx.wait_for(expected_count, timeout=5)
        status = rx.stop()
        self.assertEqual(status, 0, "jack_receiver: %s" %
                         rx.stderr().decode("utf-8", "replace"))
        self.assertEqual(rx.bad_lines(), [])
        return rx.messages()

    def assert_received(self, rx, expected, run, by_channel=False):
        """Checks that `rx` got exactly `expected` (bytes, in order) and
        returns what it got, with times. With `by_channel`, only each MIDI
        channel's messages need be in order, not the channels' among each
        other: what a MIDI file of a track per voice says, whose reader
        (mido) puts the events of one tick in the order of their tracks,
        not in the order they were played.

        Only where the JACK server itself said a client finished a cycle
        late (a machine too busy for its real-time threads) may up to
        JACK_LOST_MESSAGES of them be missing, the rest in order: what a
        client moves to its port in such a cycle never reaches the
        receiver. That is said on standard error."""
        messages = self.received(rx, len(expected))
        got, want = hexes(messages), hexes(expected)
        if by_channel:
            got, want = _by_channel(got), _by_channel(want)
        if got != want and len(want) - len(got) <= JACK_LOST_MESSAGES:
            late = self.late_cycles(rx)
            if late and _in_order_within(got, want):
                sys.stderr.write(
                    "%s: %d of %d messages lost by JACK, which said of %d "
                    "late cycles\n" % (self.id(), len(want) - len(got),
                                        len(want), late))
                return messages
        self.assertEqual(got, want, run)
        return messages

    def play_file(self, path, *options, env=None):
        """Plays capture file `path` on JACK port 0 with instrument 1."""
        return run_wiretune(
            ["--midi-api", "jack", "-r", path, "--instrument", "1",
             *options], env=self.server.env if env is None else env,
            timeout=RUN_TIMEOUT)

    def assert_pauses(self, times_us, want_ms, what):
        """Checks that receiver times `times_us` lie `want_ms` apart (one
        number for every pause, or a list with one for each) as a busy
        machine keeps them: no message comes before the pauses ahead of it
        are over, so none was skipped or cut short (but the first, which
        sets the schedule), and the median pause of each length is that
        length, within PAUSE_TOLERANCE_MS (a length that occurs once or
        twice, with no others to outvote one made late, within a quarter
        of it)."""
        pauses = [(b - a) / 1000.0 for a, b in zip(times_us, times_us[1:])]
        wants = (list(want_ms) if isinstance(want_ms, (list, tuple)) else
                 [want_ms] * len(pauses))
        shown = "%s: pauses of %s ms, want %s" % (
            what, ", ".join("%.1f" % p for p in pauses),
            ", ".join("%d" % w for w in wants))
        due = [sum(wants[:index]) for index in range(len(times_us))]
        late = schedule_errors([t / 1000.0 for t in times_us], due)
        self.assertGreaterEqual(min(late), -PAUSE_TOLERANCE_MS, shown)
        for want in sorted(set(wants)):
            lengths = [p for p, w in zip(pauses, wants) if w == want]
            band = (PAUSE_TOLERANCE_MS if len(lengths) >= 3 else
                    max(PAUSE_TOLERANCE_MS, want / 4.0))
            self.assertLessEqual(
                abs(statistics.median(lengths) - want), band,
                "%s; the median of the %d ms ones is off by more than "
                "%g ms" % (shown, want, band))
