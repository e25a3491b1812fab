"""Shared helpers for wiretune's end-to-end tests (standard library only).

- JackServer: a private JACK server (dummy driver) for the length of a test.
- Receiver: the jack_receiver program, collecting the MIDI events it gets.
- write_pcap: classic pcap files, whole or damaged.
- run_wiretune / start_wiretune: the program under test, with pipes.
- opening / CUE / CLOSING: the messages every run sends around the packets.
- LoopbackUdp, wait_until_capturing: live traffic on the loopback adapter.
- JackTestCase: a test class with its own JACK server and fresh receivers.

The program's path comes from $WIRETUNE and the receiver's from
$JACK_RECEIVER (CTest sets both). Every process started here is stopped
when its context ends, and again at interpreter exit if a test lost track.
"""

import atexit
import itertools
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

__all__ = [
    "JackServer",
    "Receiver",
    "Packet",
    "pcap_bytes",
    "write_pcap",
    "run_wiretune",
    "start_wiretune",
    "Run",
    "WiretuneProcess",
    "wiretune_path",
    "receiver_path",
    "jack_connections",
    "unused_server_env",
    "CUE",
    "CLOSING",
    "opening",
    "hexes",
    "LoopbackUdp",
    "wait_until_capturing",
    "uniform_payload",
    "note_pairs",
    "JackTestCase",
    "RUN_TIMEOUT",
    "PAUSE_TOLERANCE_MS",
]

# Bounds for waiting on processes. Generous: a loaded CI machine is slow.
SERVER_START_TIMEOUT = 15.0
PROCESS_STOP_TIMEOUT = 5.0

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


def _stop_process(proc, timeout=PROCESS_STOP_TIMEOUT, sig=signal.SIGTERM):
    """Stops `proc` (signal, wait, then kill) and returns its exit status."""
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


# --------------------------------------------------------------------------
# JACK server


class _ProcessorsAwake:
    """One busy loop per processor at SCHED_IDLE, which runs only when
    nothing else wants the processor, so it takes no time from any other
    process. On a virtual machine an idle processor goes back to the host,
    which now and then takes 10-25 ms to return it; a JACK cycle is 2.7 ms,
    and a receiver that misses one loses the MIDI events of that cycle. With
    no processor idle, that wait does not happen."""

    _SPIN = ("import os\n"
             "os.sched_setscheduler(0, os.SCHED_IDLE, os.sched_param(0))\n"
             "while True: pass\n")

    def __init__(self):
        self._procs = []

    def start(self):
        self._procs = [subprocess.Popen([sys.executable, "-c", self._SPIN],
                                        stdin=subprocess.DEVNULL)
                       for _ in range(os.cpu_count() or 1)]

    def stop(self):
        for proc in self._procs:
            proc.kill()
            proc.wait()
        self._procs = []


class JackServer:
    """A private jackd with the dummy driver, for use in a `with` block.

        with JackServer() as server:
            subprocess.run([...], env=server.env)

    `.name` is the server's unique name, `.env` the environment that reaches
    it (and never autostarts another). The server is stopped on leaving the
    block, whatever happened inside it; `.log()` returns what jackd printed.
    """

    def __init__(self, rate=48000, period=128, name=None):
        self.name = name or _unique_name("wiretune-test")
        self.rate = rate
        self.period = period
        self.env = _server_env(self.name)
        self._proc = None
        self._log = None
        self._awake = _ProcessorsAwake()

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        try:
            self._start()
            self._awake.start()
        except RuntimeError as error:
            # JACK keeps a small registry of servers in shared memory, and a
            # server that was killed keeps its entry. With no server running
            # at all, the registry holds only such leftovers: clear it and
            # try once more.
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
            self._awake.start()

    def _start(self):
        jackd = shutil.which("jackd") or "/usr/bin/jackd"
        self._log = tempfile.TemporaryFile()
        self._proc = subprocess.Popen(
            [jackd, "-n", self.name, "-d", "dummy", "-r", str(self.rate),
             "-p", str(self.period)],
            env=self.env, stdin=subprocess.DEVNULL, stdout=self._log,
            stderr=subprocess.STDOUT, start_new_session=True)
        _live.add(self)
        deadline = time.monotonic() + SERVER_START_TIMEOUT
        while True:
            if self._proc.poll() is not None:
                log = self.log()
                self.stop()
                raise RuntimeError("jackd -n %s exited with status %s:\n%s" %
                                   (self.name, self._proc.returncode, log))
            if self._accepts_clients():
                return
            if time.monotonic() > deadline:
                log = self.log()
                self.stop()
                raise RuntimeError(
                    "jackd -n %s did not accept clients within %.0f s:\n%s" %
                    (self.name, SERVER_START_TIMEOUT, log))
            time.sleep(0.05)

    def _accepts_clients(self):
        try:
            probe = subprocess.run(["jack_lsp"], env=self.env,
                                   stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, timeout=5)
        except subprocess.TimeoutExpired:
            return False
        return probe.returncode == 0

    @property
    def running(self):
        return self._proc is not None and self._proc.poll() is None

    def log(self):
        if self._log is None:
            return ""
        self._log.flush()
        self._log.seek(0)
        return self._log.read().decode("utf-8", "replace")

    def kill(self):
        """Kills the server at once, as a crash would."""
        if self.running:
            self._proc.kill()
            self._proc.wait()

    def stop(self):
        self._awake.stop()
        if self._proc is None:
            return
        _stop_process(self._proc)
        _live.discard(self)
        self._remove_leftovers()
        if self._log is not None:
            self._log.close()
            self._log = None

    def _remove_leftovers(self):
        # Clients still open when the server went leave their semaphores in
        # /dev/shm. The name is ours alone, so whatever carries it is ours.
        try:
            entries = os.listdir("/dev/shm")
        except OSError:
            return
        marks = ("_%s_" % self.name,)
        for entry in entries:
            if entry.startswith("jack") and any(m in entry for m in marks):
                try:
                    os.unlink(os.path.join("/dev/shm", entry))
                except OSError:
                    pass

    def ports(self, *flags):
        """The server's port names, as jack_lsp lists them (e.g. '-c')."""
        out = subprocess.run(["jack_lsp", *flags], env=self.env,
                             stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=10)
        return out.stdout.decode().splitlines()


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


# --------------------------------------------------------------------------
# Receiver


class Receiver:
    """The jack_receiver program in a server's environment.

        with Receiver(server) as rx:        # waits for `ready`
            ...                              # something sends to rx.port
            msgs = rx.wait_for(3, timeout=5)  # [(t_us, b'\\x90\\x40\\x7f'), ...]

    `server` is a JackServer (or an environment dict). `connect` lists source
    ports to connect to `in` at start. stop() ends the receiver through the
    end of its standard input, so it prints every event it got before going.
    """

    def __init__(self, server, name=None, connect=(), ready_timeout=10.0):
        self.env = server.env if isinstance(server, JackServer) else server
        self.name = name or _unique_name("rx")
        self.port = self.name + ":in"
        self._connect = list(connect)
        self._ready_timeout = ready_timeout
        self._proc = None
        self._messages = []
        self._stderr = []
        self._bad_lines = []
        self._cond = threading.Condition()
        self._ready = False
        self._stdout_done = False
        self._threads = []
        self.returncode = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        args = [receiver_path(), self.name]
        for source in self._connect:
            args += ["--connect", source]
        self._proc = subprocess.Popen(args, env=self.env,
                                      stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE)
        _live.add(self)
        self._threads = [
            threading.Thread(target=self._read_stdout, daemon=True),
            threading.Thread(target=self._read_stderr, daemon=True),
        ]
        for thread in self._threads:
            thread.start()
        with self._cond:
            ok = self._cond.wait_for(
                lambda: self._ready or self._stdout_done,
                self._ready_timeout)
        if not self._ready:
            status = self.stop()
            raise RuntimeError(
                "jack_receiver %s did not get ready (%s, status %s): %s" %
                (self.name, "ended" if ok else "timed out", status,
                 self.stderr()))

    def _read_stdout(self):
        for raw in self._proc.stdout:
            line = raw.decode("ascii", "replace").rstrip("\n")
            with self._cond:
                if not self._ready and line == "ready":
                    self._ready = True
                else:
                    parsed = _parse_event(line)
                    if parsed is None:
                        self._bad_lines.append(line)
                    else:
                        self._messages.append(parsed)
                self._cond.notify_all()
        with self._cond:
            self._stdout_done = True
            self._cond.notify_all()

    def _read_stderr(self):
        for raw in self._proc.stderr:
            with self._cond:
                self._stderr.append(raw.decode("utf-8", "replace"))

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
                lambda: len(self._messages) >= count or self._stdout_done,
                timeout)
            return list(self._messages)

    def bad_lines(self):
        """Output lines that were neither `ready` nor an event."""
        with self._cond:
            return list(self._bad_lines)

    def stderr(self):
        with self._cond:
            return "".join(self._stderr)

    def stop(self):
        """Ends the receiver (end of input, then signals) and returns its
        exit status. Events it printed while ending are kept."""
        if self._proc is None:
            return self.returncode
        if self._proc.poll() is None:
            try:
                self._proc.stdin.close()
            except (BrokenPipeError, OSError):
                pass
            try:
                self._proc.wait(PROCESS_STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                _stop_process(self._proc)
        else:
            try:
                self._proc.stdin.close()
            except (BrokenPipeError, OSError):
                pass
        for thread in self._threads:
            thread.join(PROCESS_STOP_TIMEOUT)
        self._proc.stdout.close()
        self._proc.stderr.close()
        self.returncode = self._proc.returncode
        _live.discard(self)
        return self.returncode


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


# --------------------------------------------------------------------------
# pcap files


class Packet:
    """A packet for write_pcap: its bytes, and optionally its time stamp
    (seconds, float) and original length (default: the data's length)."""

    def __init__(self, data, ts=None, orig_len=None):
        self.data = bytes(data)
        self.ts = ts
        self.orig_len = len(self.data) if orig_len is None else orig_len


DEFAULT_FIRST_TS = 1700000000.0  # 2023-11-14, a fixed, plausible time


def pcap_bytes(packets, linktype=1, snaplen=65536, cut=None):
    """A classic pcap file (little-endian, microsecond stamps) as bytes.

    `packets` holds byte strings or Packet objects; packets without a time
    stamp get DEFAULT_FIRST_TS + 1 ms each. `cut` damages the file's end:
      None            the whole file;
      "record-header" the file stops 8 bytes into the last record's
                      16-byte header (the last packet is lost);
      "packet-data"   the file stops halfway into the last packet's data
                      (at least one byte of it missing).
    """
    out = bytearray(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, snaplen,
                                linktype))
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
        out += struct.pack("<IIII", seconds, micros, len(packet.data),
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


# --------------------------------------------------------------------------
# The program under test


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


def _to_bytes(data):
    if data is None or isinstance(data, bytes):
        return data
    return data.encode()


def run_wiretune(args, *, env, input=None, timeout=30.0, new_session=False):
    """Runs wiretune with `args` to its end and returns a Run.

    `input` (str or bytes) is its whole standard input, which then ends;
    None gives an empty one. Past `timeout` seconds the program is killed
    and AssertionError raised with what it had printed. With `new_session`
    the program runs in a session of its own, without a controlling
    terminal (so /dev/tty cannot be opened), whatever ran the tests.
    """
    argv = [wiretune_path(), *args]
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=new_session)
    try:
        stdout, stderr = proc.communicate(_to_bytes(input) or b"",
                                          timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        stdout, stderr = proc.communicate()
        raise AssertionError(
            "wiretune %s did not end within %.0f s\nstdout: %r\nstderr: %r" %
            (" ".join(args), timeout, stdout, stderr))
    return Run(argv, proc.returncode, stdout, stderr)


class WiretuneProcess:
    """wiretune running in the background with piped stdin/stdout/stderr.

        with start_wiretune([...], env=server.env) as p:
            p.read_until(b"(Hit 0 for list):")
            p.send("1\\n")
            p.close_stdin()
            run = p.wait(timeout=20)

    Both outputs are collected by threads; stdout()/stderr() return what has
    arrived so far. Leaving the block stops the program if it still runs.
    """

    def __init__(self, args, env):
        self.args = [wiretune_path(), *args]
        self._proc = subprocess.Popen(self.args, env=env,
                                      stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE)
        _live.add(self)
        self._cond = threading.Condition()
        self._out = bytearray()
        self._err = bytearray()
        self._done = {"out": False, "err": False}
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
            if not chunk:
                break
            with self._cond:
                buffer += chunk
                self._cond.notify_all()
        with self._cond:
            self._done[key] = True
            self._cond.notify_all()

    def stdout(self):
        with self._cond:
            return bytes(self._out)

    def stderr(self):
        with self._cond:
            return bytes(self._err)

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
                "wiretune did not print %r (%s)\nstdout: %r\nstderr: %r" %
                (marker, "its stdout ended" if found else "timed out",
                 bytes(self._out), bytes(self._err)))

    def send(self, text):
        self._proc.stdin.write(_to_bytes(text))
        self._proc.stdin.flush()

    def close_stdin(self):
        try:
            self._proc.stdin.close()
        except (BrokenPipeError, OSError):
            pass

    def poll(self):
        return self._proc.poll()

    def wait(self, timeout=30.0):
        """Waits for the program's end and returns a Run; raises
        AssertionError (after killing it) if it does not end in time."""
        try:
            self._proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.stop()
            raise AssertionError(
                "wiretune did not end within %.0f s\nstdout: %r\nstderr: %r" %
                (timeout, self.stdout(), self.stderr()))
        self._finish()
        return Run(self.args, self._proc.returncode, self.stdout(),
                   self.stderr())

    def _finish(self):
        self.close_stdin()
        for thread in self._threads:
            thread.join(PROCESS_STOP_TIMEOUT)
        for stream in (self._proc.stdout, self._proc.stderr):
            if not any(t.is_alive() for t in self._threads):
                stream.close()
        _live.discard(self)

    def signal(self, sig):
        self._proc.send_signal(sig)

    def stop(self):
        self.close_stdin()
        _stop_process(self._proc)
        self._finish()
        return self._proc.returncode


def start_wiretune(args, *, env):
    """Starts wiretune in the background; see WiretuneProcess."""
    return WiretuneProcess(args, env)


# --------------------------------------------------------------------------
# What every run sends around the packets

# The cue after the program and control changes: three short high notes and
# a long low one.
CUE = [bytes.fromhex(m) for m in (
    "90407f", "804028", "90407f", "804028", "90407f", "804028",
    "903c7f", "803c28")]
# Sent when a capture ends without error; never after a failure or an
# interrupt.
CLOSING = bytes.fromhex("f043040302f7")


def opening(program):
    """The messages before the first packet's note, for a program number."""
    return [bytes([0xC0, program]), bytes([0xB0, program, 0x64])] + CUE


def hexes(messages):
    """Messages (bytes, or (time, bytes) pairs) as hex strings, which make
    readable assertion messages."""
    return [(m[1] if isinstance(m, tuple) else m).hex(" ") for m in messages]


# --------------------------------------------------------------------------
# Live traffic on the loopback adapter


class LoopbackUdp:
    """A UDP socket bound to a free port of 127.0.0.1, for a `with` block.

    It takes the datagrams the tests send, so that sending never provokes
    ICMP errors (which would be traffic of their own). `.port` is its port;
    send() sends to it or to another loopback port.
    """

    # Whatever a test asks for, it never floods the adapter.
    MAX_DATAGRAMS = 100

    def __init__(self):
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

    def send(self, payload, count=1, port=None):
        """Sends `payload` `count` times to 127.0.0.1:`port` (default: our
        own port)."""
        if self._sent + count > self.MAX_DATAGRAMS:
            raise AssertionError("a test tried to send more than %d datagrams"
                                 % self.MAX_DATAGRAMS)
        target = ("127.0.0.1", self.port if port is None else port)
        for _ in range(count):
            self._out.sendto(bytes(payload), target)
            self._sent += 1

    def close(self):
        self._out.close()
        self._sink.close()


def _packet_socket_inodes():
    try:
        with open("/proc/net/packet") as f:
            lines = f.read().splitlines()[1:]
    except OSError:
        return set()
    return {line.split()[-1] for line in lines if line.split()}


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
    """Waits until `process` (a WiretuneProcess) holds a packet socket
    (libpcap's live capture is open), then `settle` seconds more: libpcap
    drops what arrived before its filter was in place, and the filter
    follows the open. Raises AssertionError if the process ends first or no
    packet socket shows up within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not (_socket_inodes_of(process.pid) & _packet_socket_inodes()):
        if process.poll() is not None:
            raise AssertionError(
                "wiretune ended (status %s) before capturing\nstdout: %r\n"
                "stderr: %r" % (process.poll(), process.stdout(),
                                process.stderr()))
        if time.monotonic() > deadline:
            raise AssertionError(
                "wiretune opened no live capture within %.0f s\nstdout: %r\n"
                "stderr: %r" % (timeout, process.stdout(), process.stderr()))
        time.sleep(0.02)
    time.sleep(settle)


def uniform_payload(byte, length=100):
    """A UDP payload of one repeated byte. Behind an Ethernet header (lo's
    too) the headers take 14 + 20 + 8 = 42 bytes, so with 100 payload bytes
    the middle byte, and the one before it, lie in the payload: the packet
    plays the note of `byte` (pentatonic 0x10 -> 0x28, 0x20 -> 0x4b)."""
    return bytes([byte]) * length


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


# --------------------------------------------------------------------------
# Test classes

# Bounds for one run of the program; generous, as they are no speed tests.
RUN_TIMEOUT = 30.0
# JACK delivers in 128-frame cycles (2.7 ms) and a loaded machine is late:
# pauses are checked for correctness, not measured for performance.
PAUSE_TOLERANCE_MS = 30


class JackTestCase(unittest.TestCase):
    """Tests that run wiretune against one JACK server for the whole class,
    with a fresh receiver (port 0, when it is the only one) per run and a
    temporary directory (`self.tmp`) per test."""

    @classmethod
    def setUpClass(cls):
        cls.server = JackServer()
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="wiretune-e2e-")
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.addCleanup(self.assert_server_alive)

    def assert_server_alive(self):
        # A server that died mid-test explains failures that would
        # otherwise look like the program's.
        self.assertTrue(self.server.running,
                        "the JACK server %s ended during the test:\n%s" %
                        (self.server.name, self.server.log()[-2000:]))

    def receiver(self, name=None, connect=()):
        """A started Receiver, stopped at the end of the test."""
        rx = Receiver(self.server, name=name, connect=connect)
        rx.start()
        self.addCleanup(rx.stop)
        return rx

    def received(self, rx, expected_count):
        """Every message `rx` got, once the program has ended: waits for
        `expected_count` of them, then ends the receiver, which prints
        whatever else it had."""
        rx.wait_for(expected_count, timeout=5)
        status = rx.stop()
        self.assertEqual(status, 0, "jack_receiver: " + rx.stderr())
        self.assertEqual(rx.bad_lines(), [])
        return rx.messages()

    def assert_received(self, rx, expected, run):
        """Checks that `rx` got exactly `expected` (bytes, in order) and
        returns what it got, with times."""
        messages = self.received(rx, len(expected))
        self.assertEqual(hexes(messages), hexes(expected), run)
        return messages

    def pcap(self, name, packets, **kwargs):
        """write_pcap into the test's directory."""
        return write_pcap(os.path.join(self.tmp, name), packets, **kwargs)

    def play_file(self, path, *options, env=None):
        """Plays capture file `path` on JACK port 0 with instrument 1."""
        return run_wiretune(
            ["--midi-api", "jack", "-r", path, "--instrument", "1",
             *options], env=self.server.env if env is None else env,
            timeout=RUN_TIMEOUT)

    def assert_pauses(self, times_us, want_ms, what):
        """Checks that receiver times `times_us` lie `want_ms` apart."""
        pauses = [(b - a) / 1000.0 for a, b in zip(times_us, times_us[1:])]
        for index, got in enumerate(pauses):
            self.assertAlmostEqual(
                got, want_ms, delta=PAUSE_TOLERANCE_MS,
                msg="%s: pause %d is %.1f ms, want %d ms (all: %s)" %
                (what, index + 1, got, want_ms,
                 ", ".join("%.1f" % p for p in pauses)))
