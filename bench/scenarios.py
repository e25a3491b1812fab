"""Everyday traffic made and recorded in a network namespace of the bench's
own, for listening to: six scenarios a listener should tell apart by ear,
each in several variants, each with the same light chatter underneath.

  browsing  pages looked up by name and loaded: DNS, HTTP on port 80 and
            a TLS-shaped exchange on 443, with pauses to read
  dns       a storm of queries, some hundreds a second, and their answers
  ssh       an interactive session on port 22: keystrokes, their echoes,
            now and then a command's output
  scan      connection attempts to closed ports at about a thousand a
            second, each refused with a reset
  backup    one bulk TCP transfer (rsync's port, 873) at some MB/s
  idle      nothing but the chatter

The chatter, in every scenario as on any network: a ping a second or so,
address resolution (ARP) now and then, a time query (NTP, port 123) every
few seconds and an mDNS query to its multicast group.

The traffic runs between this namespace and one made here
(wiretune_harness's NetworkNamespace: a veth pair on a /30 of
198.19.0.0/16, removed at the end); the servers run inside it, tcpdump
records on its end of the pair. Every loop is bounded in count and time.
A variant draws its own sizes, rates and pauses from a generator seeded by
its scenario and number, so the same variant is the same traffic each run
(as far as the machine's timing allows), and the variants differ from one
another as everyday traffic does.
"""

import os
import random
import select
import signal
import socket
import struct
import subprocess
import threading
import time
import urllib.request

SCENARIOS = ("browsing", "dns", "ssh", "scan", "backup", "idle")
TRAFFIC_TIMEOUT = 60.0
# How long each scenario's traffic lasts, about: its chatter runs this long.
SECONDS = 8.0


class Namespaced:
    """A program run in the namespace, stopped when the block ends."""

    def __init__(self, net, argv, **kwargs):
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", net.name] + list(argv),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE, **kwargs)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.stderr.read().decode(errors="replace")


class Recording(Namespaced):
    """tcpdump on the namespace's end of the veth pair, into `path`, each
    packet's first `snaplen` bytes (0 for all)."""

    def __init__(self, net, path, snaplen=0):
        super().__init__(net, ["tcpdump", "-i", net.inside, "-n", "-U", "-s",
                               str(snaplen), "-B", "16384", "-Z", "root",
                               "-w", path])
        # tcpdump says "listening on" once its capture is open.
        said = b""
        deadline = time.monotonic() + 10
        while b"listening on" not in said:
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                self.stop()
                raise RuntimeError("tcpdump did not start: %r" % said)
            if select.select([self.proc.stderr], [], [], left)[0]:
                said += self.proc.stderr.read1(256)
        time.sleep(0.2)

    @staticmethod
    def settle(path, quiet=0.5, timeout=10.0):
        """Waits until tcpdump, which writes each packet as it reads it
        (-U), has caught up: its file no longer grows. What it has not read
        from the kernel when it stops is lost, and a busy machine leaves it
        behind."""
        deadline = time.monotonic() + timeout
        size = -1
        while time.monotonic() < deadline:
            time.sleep(quiet)
            now = os.path.getsize(path) if os.path.exists(path) else 0
            if now == size:
                return
            size = now


def wait_for_port(address, port, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection((address, port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on %s:%d" % (address, port))


# --------------------------------------------------------------------------
# Servers, run inside the namespace


DNS_RESPONDER = r"""
import socket, struct, sys, time
server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
server.bind((sys.argv[1], 53))
server.settimeout(1.0)
deadline = time.monotonic() + float(sys.argv[3])
answered = 0
while answered < int(sys.argv[2]) and time.monotonic() < deadline:
    try:
        query, peer = server.recvfrom(512)
    except socket.timeout:
        continue
    if len(query) < 17 or b"\0" not in query[12:]:
        continue
    end = query.index(b"\0", 12) + 5
    answer = (b"\xc0\x0c" + struct.pack("!HHIH", 1, 1, 300, 4) +
              socket.inet_aton("198.18.0.2"))
    server.sendto(query[:2] + b"\x81\x80" + query[4:6] + b"\x00\x01" +
                  b"\x00\x00\x00\x00" + query[12:end] + answer, peer)
    answered += 1
"""

# A server that answers each request with as many random bytes as it asks
# for: "SIZE\n" in, SIZE bytes out; for TLS-shaped exchanges and command
# output. One thread per connection; it ends after LIMIT seconds.
SIZED_SERVER = r"""
import os, socket, sys, threading, time
address, port, limit = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
banner = sys.argv[4].encode() if len(sys.argv) > 4 else b""
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind((address, port))
server.listen(16)
server.settimeout(0.5)
deadline = time.monotonic() + limit
def serve(peer):
    peer.settimeout(10)
    try:
        if banner:
            peer.sendall(banner)
        pending = b""
        while time.monotonic() < deadline:
            data = peer.recv(4096)
            if not data:
                break
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                words = line.split()
                size = int(words[-1]) if words and words[-1].isdigit() else 0
                peer.sendall(os.urandom(min(size, 1 << 22)))
    except OSError:
        pass
    peer.close()
while time.monotonic() < deadline:
    try:
        peer, _ = server.accept()
    except socket.timeout:
        continue
    threading.Thread(target=serve, args=(peer,), daemon=True).start()
"""

# Takes whatever comes on a port and throws it away, for the backup.
SINK_SERVER = r"""
import socket, sys, time
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind((sys.argv[1], int(sys.argv[2])))
server.listen(1)
server.settimeout(10)
deadline = time.monotonic() + float(sys.argv[3])
peer, _ = server.accept()
peer.settimeout(10)
while time.monotonic() < deadline:
    data = peer.recv(1 << 20)
    if not data:
        break
peer.close()
"""

# Answers NTP queries on port 123 with a 48-byte reply.
NTP_SERVER = r"""
import socket, struct, sys, time
server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.bind((sys.argv[1], 123))
server.settimeout(0.5)
deadline = time.monotonic() + float(sys.argv[2])
while time.monotonic() < deadline:
    try:
        query, peer = server.recvfrom(512)
    except socket.timeout:
        continue
    now = time.time() + 2208988800
    stamp = struct.pack("!II", int(now), int((now % 1) * (1 << 32)))
    server.sendto(b"\x24\x02\x06\xe9" + bytes(20) + query[40:48] + stamp * 2,
                  peer)
"""


def dns_query(ident, name, kind=1):
    question = b"".join(bytes([len(part)]) + part.encode()
                        for part in name.split(".")) + b"\0"
    return struct.pack("!HHHHHH", ident, 0x0100, 1, 0, 0, 0) + question + \
        struct.pack("!HH", kind, 1)


def sized_exchange(address, port, steps, timeout=10.0):
    """One connection: for each (send bytes, receive bytes) of `steps`,
    sends that many bytes ending in a request for the reply's size and
    reads the reply."""
    with socket.create_connection((address, port), timeout=timeout) as peer:
        for send, receive in steps:
            padding = max(0, send - 12)
            peer.sendall(os.urandom(padding).replace(b"\n", b"x") +
                         (" %d\n" % receive).encode())
            left = receive
            deadline = time.monotonic() + timeout
            while left > 0 and time.monotonic() < deadline:
                data = peer.recv(min(left, 1 << 16))
                if not data:
                    break
                left -= len(data)


# --------------------------------------------------------------------------
# The chatter under every scenario


class Chatter:
    """Pings, ARP, NTP and mDNS from here to the namespace, on a thread, at
    intervals the variant's generator jitters, until stopped (at most
    TRAFFIC_TIMEOUT)."""

    def __init__(self, net, rng):
        self.net = net
        self.rng = rng
        self.done = threading.Event()
        self.counts = {"ping": 0, "arp": 0, "ntp": 0, "mdns": 0}
        self.thread = threading.Thread(target=self.run, daemon=True)

    def __enter__(self):
        self.ntp = Namespaced(self.net, ["/usr/bin/python3", "-c", NTP_SERVER,
                                         self.net.INSIDE_ADDRESS,
                                         str(TRAFFIC_TIMEOUT)])
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join(TRAFFIC_TIMEOUT)
        self.ntp.stop()

    def run(self):
        net, rng = self.net, self.rng
        start = time.monotonic()
        due = {"ping": rng.uniform(0, 1), "arp": rng.uniform(1, 3),
               "ntp": rng.uniform(0.5, 2.5), "mdns": rng.uniform(0.5, 3)}
        every = {"ping": (0.8, 1.2), "arp": (2.5, 4.5), "ntp": (2.0, 4.0),
                 "mdns": (2.0, 5.0)}
        ntp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        mdns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        mdns.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF,
                        socket.inet_aton(net.OUTSIDE_ADDRESS))
        mdns.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
        names = ["_googlecast._tcp.local", "_ipp._tcp.local",
                 "printer.local", "_airplay._tcp.local", "laptop.local"]
        try:
            while not self.done.is_set() and \
                    time.monotonic() - start < TRAFFIC_TIMEOUT:
                kind = min(due, key=due.get)
                wait = start + due[kind] - time.monotonic()
                if wait > 0 and self.done.wait(wait):
                    break
                if kind == "ping":
                    subprocess.run(["ping", "-c", "1", "-W", "1", "-s",
                                    str(rng.choice((56, 56, 56, 24))),
                                    net.INSIDE_ADDRESS],
                                   stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, timeout=5)
                elif kind == "arp":
                    # Forgotten neighbours are asked for again by the next
                    # packet to them, as caches that expire are.
                    subprocess.run(["ip", "neigh", "flush", "dev",
                                    net.outside], timeout=5,
                                   stderr=subprocess.DEVNULL)
                    subprocess.run(["ping", "-c", "1", "-W", "1",
                                    net.INSIDE_ADDRESS],
                                   stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, timeout=5)
                elif kind == "ntp":
                    ntp.sendto(b"\x23" + bytes(47),
                               (net.INSIDE_ADDRESS, 123))
                else:
                    mdns.sendto(dns_query(0, rng.choice(names), 12),
                                ("224.0.0.251", 5353))
                self.counts[kind] += 1
                low, high = every[kind]
                due[kind] += rng.uniform(low, high)
        finally:
            ntp.close()
            mdns.close()

    def said(self):
        return ", ".join("%d %s" % (n, kind) for kind, n in
                         self.counts.items())


# --------------------------------------------------------------------------
# The scenarios: each makes its traffic for about SECONDS and says what it
# made.


NAMES = ["www.example.test", "mail.example.test", "cdn.example.test",
         "api.example.test", "fonts.example.test", "img.example.test",
         "news.example.test", "wiki.example.test", "git.example.test",
         "chat.example.test", "shop.example.test", "maps.example.test"]


def browsing(net, tmp, rng):
    root = os.path.join(tmp, "site")
    os.makedirs(root, exist_ok=True)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    address = net.INSIDE_ADDRESS
    pages = 0
    start = time.monotonic()
    with Namespaced(net, ["/usr/bin/python3", "-c", DNS_RESPONDER, address,
                          "1000", str(TRAFFIC_TIMEOUT)]), \
            Namespaced(net, ["/usr/bin/python3", "-m", "http.server", "80",
                             "--bind", address, "--directory", root]), \
            Namespaced(net, ["/usr/bin/python3", "-c", SIZED_SERVER, address,
                             "443", str(TRAFFIC_TIMEOUT)]):
        wait_for_port(address, 80)
        wait_for_port(address, 443)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as resolver:
            resolver.settimeout(1.0)
            while time.monotonic() - start < SECONDS - 1 and pages < 20:
                for i in range(rng.randint(1, 3)):
                    resolver.sendto(dns_query(rng.randrange(65536),
                                              rng.choice(NAMES)),
                                    (address, 53))
                    try:
                        resolver.recvfrom(512)
                    except socket.timeout:
                        pass
                if rng.random() < 0.35:
                    for r in range(rng.randint(2, 4)):
                        name = "r%d-%d.bin" % (pages, r)
                        with open(os.path.join(root, name), "wb") as page:
                            page.write(os.urandom(rng.randint(2000, 60000)))
                        url = "http://%s/%s" % (address, name)
                        with opener.open(url, timeout=10) as reply:
                            reply.read()
                else:
                    steps = [(rng.randint(250, 520), rng.randint(2500, 5000)),
                             (rng.randint(80, 150), rng.randint(50, 300))]
                    steps += [(rng.randint(300, 900),
                               rng.randint(3000, 120000))
                              for _ in range(rng.randint(2, 6))]
                    sized_exchange(address, 443, steps)
                pages += 1
                time.sleep(rng.uniform(0.4, 1.6))
    return "%d pages" % pages


def dns_storm(net, tmp, rng):
    """Queries at some hundreds a second for a few seconds, each from a
    socket of its own (a port of its own, as resolvers choose one at random
    for every query), and their answers."""
    rate = rng.uniform(250, 800)
    seconds = rng.uniform(3.5, 5.5)
    count = int(rate * seconds)
    address = net.INSIDE_ADDRESS
    answered = 0
    with Namespaced(net, ["/usr/bin/python3", "-c", DNS_RESPONDER, address,
                          str(count), str(TRAFFIC_TIMEOUT)]):
        time.sleep(0.3 + rng.uniform(0, 1.5))
        start = time.monotonic()
        waiting = []  # sockets whose answer is still to come, oldest first
        try:
            for i in range(count):
                due = start + i / rate
                time.sleep(max(0.0, due - time.monotonic()))
                if time.monotonic() - start > TRAFFIC_TIMEOUT:
                    break
                client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                client.setblocking(False)
                label = "%x" % rng.randrange(1 << 24)
                client.sendto(dns_query(rng.randrange(65536),
                                        label + "." + rng.choice(NAMES)),
                              (address, 53))
                waiting.append(client)
                # Each waits a while for its answer, as a resolver would;
                # at most a few hundred are open at once.
                while len(waiting) > 200 or (
                        waiting and i % 20 == 0):
                    try:
                        waiting[0].recvfrom(512)
                        answered += 1
                    except BlockingIOError:
                        if len(waiting) <= 200:
                            break
                    waiting.pop(0).close()
            deadline = time.monotonic() + 1.0
            while waiting and time.monotonic() < deadline:
                try:
                    waiting[0].recvfrom(512)
                    answered += 1
                    waiting.pop(0).close()
                except BlockingIOError:
                    time.sleep(0.01)
        finally:
            for client in waiting:
                client.close()
    return "%d queries at %.0f a second, each from a port of its own" % (
        count, rate)


def ssh_session(net, tmp, rng):
    """An SSH-shaped session (a banner each way, then keystrokes of 36
    bytes, each echoed, and now and then a command's output), as sshd's
    would look; what it carries is random, as SSH's is encrypted."""
    address = net.INSIDE_ADDRESS
    keys = 0
    with Namespaced(net, ["/usr/bin/python3", "-c", SIZED_SERVER, address,
                          "22", str(TRAFFIC_TIMEOUT),
                          "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"]):
        wait_for_port(address, 22)
        time.sleep(rng.uniform(0, 1.0))
        with socket.create_connection((address, 22), timeout=10) as client:
            client.recv(256)
            start = time.monotonic()
            client.sendall(b"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n" +
                           os.urandom(rng.randint(1000, 1500)).replace(
                               b"\n", b"x") + b" 1100\n")
            read_reply(client, 1100)
            while time.monotonic() - start < SECONDS - 1.5 and keys < 200:
                for _ in range(rng.randint(3, 14)):
                    # 36 bytes each way, as SSH's keystrokes are (the line
                    # asks the server for its echo's size).
                    client.sendall(os.urandom(32).replace(b"\n", b"x") +
                                   b" 36\n")
                    read_reply(client, 36)
                    keys += 1
                    time.sleep(rng.uniform(0.06, 0.22))
                # Enter: the command's output.
                client.sendall(os.urandom(24).replace(b"\n", b"x") + (
                    " %d\n" % rng.choice((60, 300, 1200, 4000))).encode())
                time.sleep(rng.uniform(0.4, 1.2))
    return "%d keys typed" % keys


def read_reply(peer, size, timeout=10.0):
    left, deadline = size, time.monotonic() + timeout
    while left > 0 and time.monotonic() < deadline:
        data = peer.recv(left)
        if not data:
            return
        left -= len(data)


def knock(address, ports, rate, batch, timeout=TRAFFIC_TIMEOUT):
    """A connection attempt to each of `ports` (nothing listening: each is
    refused with a reset), `batch` at a time, at `rate` a second in all,
    for `timeout` seconds at most; returns how many were refused."""
    ports = list(ports)
    refused = 0
    start = time.monotonic()
    deadline = start + timeout
    for first in range(0, len(ports), batch):
        time.sleep(max(0.0, start + first / rate - time.monotonic()))
        attempts = []
        try:
            for port in ports[first:first + batch]:
                attempt = socket.socket()
                attempts.append(attempt)
                attempt.setblocking(False)
                attempt.connect_ex((address, port))
            waiting = list(attempts)
            while waiting and time.monotonic() < deadline:
                _, done, _ = select.select([], waiting, [], 1.0)
                for attempt in done:
                    waiting.remove(attempt)
                    refused += attempt.getsockopt(
                        socket.SOL_SOCKET, socket.SO_ERROR) != 0
        finally:
            for attempt in attempts:
                attempt.close()
    return refused


def port_scan(net, tmp, rng):
    rate = rng.uniform(600, 1500)
    ports = rng.randint(1500, 3000)
    first = rng.randint(1000, 30000)
    time.sleep(rng.uniform(0.5, 2.0))
    refused = knock(net.INSIDE_ADDRESS, range(first, first + ports), rate,
                    50)
    return "%d ports at %.0f a second, %d refused" % (ports, rate, refused)


def backup(net, tmp, rng):
    rate = rng.uniform(4e6, 16e6)  # bytes a second
    seconds = rng.uniform(5.0, 6.5)
    address = net.INSIDE_ADDRESS
    sent = 0
    with Namespaced(net, ["/usr/bin/python3", "-c", SINK_SERVER, address,
                          "873", str(TRAFFIC_TIMEOUT)]):
        time.sleep(0.3 + rng.uniform(0, 0.8))
        block = os.urandom(1 << 16)
        with socket.create_connection((address, 873), timeout=10) as client:
            start = time.monotonic()
            while time.monotonic() - start < seconds:
                due = start + sent / rate
                time.sleep(max(0.0, due - time.monotonic()))
                chunk = rng.randint(8192, len(block))
                client.sendall(block[:chunk])
                sent += chunk
    return "%.1f MB at %.1f MB/s" % (sent / 1e6, rate / 1e6)


def idle(net, tmp, rng):
    time.sleep(SECONDS)
    return "nothing but the chatter"


MAKERS = {"browsing": browsing, "dns": dns_storm, "ssh": ssh_session,
          "scan": port_scan, "backup": backup, "idle": idle}


def record(net, scenario, variant, path, tmp, seed=0):
    """Records one variant of a scenario into `path`: its traffic with the
    chatter under it, about SECONDS long. Returns what it made."""
    rng = random.Random("%s-%d-%d" % (scenario, variant, seed))
    # The backup's headers are enough to hear it by; all of it would be
    # hundreds of MB.
    snaplen = 128 if scenario == "backup" else 0
    with Recording(net, path, snaplen) as recording:
        start = time.monotonic()
        with Chatter(net, random.Random(rng.random())) as chatter:
            what = MAKERS[scenario](net, tmp, rng)
            left = SECONDS - (time.monotonic() - start)
            if left > 0:
                time.sleep(left)
        recording.settle(path)
        said = recording.stop(signal.SIGINT)
    return "%s; chatter: %s" % (what, chatter.said()), said
