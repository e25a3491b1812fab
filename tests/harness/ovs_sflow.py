"""A real sFlow agent for tests and the bench: Open vSwitch, its userspace
datapath switching between two network namespaces of the caller's own and
sending sFlow v5 datagrams to a port of 127.0.0.1.

    with OvsSflow(collector_port, prefix="wtsf") as ovs:
        ovs.run(1, ["ping", "-c", "3", ovs.address(2)])
        ovs.ifindex(1)       # the bridge port host 1 is joined by
        ovs.agent            # "127.0.0.1": the agent address OVS reports
    exchange(ovs, b"hello")  # a TCP exchange and UDP datagrams, 1 to 2

Start whatever listens on the collector port first: while nothing does,
OVS loses every other datagram (its socket is connected, and each ICMP
port-unreachable fails the next send).

The same bridge exports flows instead of (collector_port None) or beside
sFlow: ipfix_port=PORT sends IPFIX (observation domain obs_domain_id,
every packet sampled, each flow exported every flow_timeout seconds while
active), netflow_port=PORT NetFlow v5 (active_timeout flow_timeout; a
flow also goes once the datapath lets it go, 10 s after its last packet).
Its IPFIX defines some 250 templates in 18 datagrams first, sends each
packet of a flow as a record of its own (packetDeltaCount 1, beside a
packetTotalCount), gives ICMP's type and code as icmpTypeIPv4 and
icmpCodeIPv4 (or -IPv6) and a port's name in a field of variable length,
and numbers its messages from 1 with one count for its domains (its
options record in domain 0 moves domain 123's numbers on).

What it builds, every name beginning with `prefix` and a tag of its own:
  - ovsdb-server and ovs-vswitchd as children of this process, their
    database, sockets and logs in a temporary directory (never the system's
    /var/run/openvswitch);
  - a bridge with datapath_type=netdev (the userspace datapath: no kernel
    module is needed), sFlow on it: sampling 1 in `sampling`, the first
    `header` bytes of each packet, counters every `polling` seconds;
  - two namespaces, hosts 1 and 2, each joined to the bridge by a veth pair
    and given ADDRESSES[i] (and IPV6_ADDRESSES[i] with ipv6=True; IPv6 is
    off otherwise, so that no neighbour discovery or router solicitation
    gets sampled unasked). Checksum offload is off on the veths: the
    userspace datapath forwards what the kernel hands it, and a checksum
    left for the hardware to finish is never finished.
Leaving the block (or a failure while building) tears all of it down,
including the bridge's and the datapath's tap devices, which outlive
ovs-vswitchd otherwise.

Facts seen with Open vSwitch 3.1 (Debian 12): building takes under half a
second and tearing down less (installing the packages, when they are
missing, takes longer); sampling=1 samples every packet and the header
bytes are the frame's first `header` bytes; samples reach the collector
batched, within about a second; each flow sample's source is type 2 (an
entity) index 1000 and holds a switch record before the packet header; the
frame length counts 4 bytes of FCS, given as stripped; an interface's
ifIndex is its kernel ifindex, new every run; a flooded packet's output is
"multiple" (format 2) with the number of ports; the datagrams' uptime
counts whole seconds.

Only one userspace datapath can run on a machine at a time (every one of
them makes a tap device named ovs-netdev): OvsSflow refuses to start beside
another ovs-vswitchd. OvsUnavailable (a SkipTest) says why it cannot run.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wiretune_harness import (Process, root_mount_problem,  # noqa: E402
                              run_command)

PACKAGES = ["openvswitch-switch", "ethtool", "iputils-ping"]
SCHEMA = "/usr/share/openvswitch/vswitch.ovsschema"
# Benchmark addresses (RFC 2544), as NetworkNamespace uses: they live only in
# the namespaces made here.
ADDRESSES = {1: "198.18.99.1", 2: "198.18.99.2"}
PREFIX_LENGTH = 24
IPV6_ADDRESSES = {1: "fd00:5f1:99::1", 2: "fd00:5f1:99::2"}
SETUP_TIMEOUT = 60.0
INSTALL_TIMEOUT = 600.0


class OvsUnavailable(unittest.SkipTest):
    """Open vSwitch cannot run here: not installable, not root, or another
    userspace datapath is running."""


def _have_tools():
    return all(shutil.which(tool, path="/usr/sbin:/usr/bin:/sbin:/bin")
               for tool in ("ovs-vswitchd", "ovsdb-server", "ovsdb-tool",
                            "ovs-vsctl", "ethtool", "ping"))


def ensure_installed():
    """Installs Open vSwitch, ethtool and ping with apt-get if any is
    missing; raises OvsUnavailable if that fails."""
    if _have_tools() and os.path.exists(SCHEMA):
        return
    if os.geteuid() != 0:
        raise OvsUnavailable("Open vSwitch is not installed and installing "
                             "it needs root")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    install = ["apt-get", "install", "-y", "--no-install-recommends",
               *PACKAGES]
    run = run_command(install, check=False, env=env, timeout=INSTALL_TIMEOUT)
    if run.returncode != 0:
        # The package lists may be missing or old.
        run_command(["apt-get", "update"], check=False, env=env,
                    timeout=INSTALL_TIMEOUT)
        run = run_command(install, check=False, env=env,
                          timeout=INSTALL_TIMEOUT)
    if run.returncode != 0 or not _have_tools():
        raise OvsUnavailable("cannot install %s: %s" % (
            " ".join(PACKAGES),
            (run.stderr or run.stdout).decode("utf-8", "replace").strip()))


def _running_switches():
    """Process ids of every ovs-vswitchd on the machine."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % entry) as comm:
                if comm.read().strip() == "ovs-vswitchd":
                    pids.append(int(entry))
        except OSError:
            pass
    return pids


def _link_exists(name):
    return os.path.exists("/sys/class/net/" + name)


class OvsSflow:
    """Open vSwitch sending sFlow to 127.0.0.1:`collector_port` (and IPFIX
    or NetFlow to their ports) for a `with` block; see the module's
    comment."""

    agent = "127.0.0.1"  # what OVS reports for agent=lo

    def __init__(self, collector_port, *, prefix="wtovs", sampling=1,
                 polling=10, header=128, ipv6=False, ipfix_port=None,
                 netflow_port=None, flow_timeout=2, obs_domain_id=123):
        if not prefix.isalnum() or len(prefix) > 6:
            raise ValueError("prefix %r: up to 6 letters and digits, for "
                             "interface names" % prefix)
        self.collector_port = collector_port
        self.sampling = sampling
        self.polling = polling
        self.header = header
        self.ipv6 = ipv6
        self.ipfix_port = ipfix_port
        self.netflow_port = netflow_port
        self.flow_timeout = flow_timeout
        self.obs_domain_id = obs_domain_id
        tag = "%s%d" % (prefix, os.getpid() % 10000)
        # Interface names have at most 15 characters.
        self.bridge = tag + "br"
        self.namespaces = {i: "%s-h%d" % (tag, i) for i in (1, 2)}
        self.ports = {i: "%sp%d" % (tag, i) for i in (1, 2)}  # on the bridge
        self.inside = {i: "%se%d" % (tag, i) for i in (1, 2)}  # in the host
        self.directory = None
        self._daemons = []
        self._made_datapath = False
        self._ifindex = {}

    # ------------------------------------------------------------------
    # What callers use

    def address(self, host):
        return ADDRESSES[host]

    def address6(self, host):
        if not self.ipv6:
            raise ValueError("made without ipv6=True")
        return IPV6_ADDRESSES[host]

    def ifindex(self, host):
        """The ifIndex sFlow gives for the bridge port joined to `host`."""
        return self._ifindex[host]

    def bridge_ifindex(self):
        """The ifIndex of the bridge's own (internal) port."""
        return self._ifindex["bridge"]

    def command(self, host, argv):
        """`argv` as run inside `host`'s namespace."""
        return ["ip", "netns", "exec", self.namespaces[host], *map(str, argv)]

    def run(self, host, argv, **kwargs):
        """Runs `argv` to its end inside `host`'s namespace (run_command's
        keywords apply) and returns its Run."""
        return run_command(self.command(host, argv), **kwargs)

    def start(self, host, argv, **kwargs):
        """Starts `argv` in the background inside `host`'s namespace: a
        harness Process, stopped at the latest when its block ends."""
        return Process(self.command(host, argv), **kwargs)

    def vsctl(self, *args, check=True):
        return run_command(["ovs-vsctl", "--db=unix:" + self._path("db.sock"),
                            "--timeout=20", *args],
                           check=check, env=self._env()).stdout.decode()

    # ------------------------------------------------------------------
    # Building and tearing down

    def __enter__(self):
        if os.geteuid() != 0:
            raise OvsUnavailable("namespaces and bridges need root")
        problem = root_mount_problem()
        if problem:
            raise OvsUnavailable(problem)
        ensure_installed()
        others = _running_switches()
        if others:
            raise OvsUnavailable(
                "another ovs-vswitchd runs (pid %s): its userspace datapath "
                "holds the ovs-netdev device that this one needs" %
                ", ".join(map(str, others)))
        self._made_datapath = not _link_exists("ovs-netdev")
        try:
            self._build()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, *exc):
        if self.directory and os.path.exists(self._path("db.sock")):
            # Deleting the bridge removes its tap device; the switch's exit
            # with --cleanup removes the datapath and its ovs-netdev tap.
            self.vsctl("--if-exists", "del-br", self.bridge, check=False)
            run_command(["ovs-appctl", "-t", self._path("ovs-vswitchd.ctl"),
                         "exit", "--cleanup"], check=False, env=self._env())
        for daemon in reversed(self._daemons):
            daemon.stop()
        self._daemons = []
        leftovers = [self.bridge, *self.ports.values()]
        if self._made_datapath:
            leftovers.append("ovs-netdev")
        for link in leftovers:
            if _link_exists(link):
                run_command(["ip", "link", "del", link], check=False)
        for namespace in self.namespaces.values():
            if os.path.exists("/run/netns/" + namespace):
                run_command(["ip", "netns", "del", namespace], check=False)
        if self.directory is not None:
            shutil.rmtree(self.directory, ignore_errors=True)
            self.directory = None
        return False

    def _path(self, name):
        return os.path.join(self.directory, name)

    def _env(self):
        # Every default path of the tools points into our directory.
        return dict(os.environ, OVS_RUNDIR=self.directory,
                    OVS_DBDIR=self.directory, OVS_LOGDIR=self.directory,
                    OVS_SYSCONFDIR=self.directory)

    def _daemon(self, argv, ready):
        daemon = Process(argv, env=self._env(), stdin=subprocess.DEVNULL)
        self._daemons.append(daemon)
        deadline = time.monotonic() + SETUP_TIMEOUT
        while not os.path.exists(ready):
            if daemon.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("%s did not start: %s" % (
                    argv[0], daemon.stderr().decode("utf-8", "replace")))
            time.sleep(0.02)

    def _build(self):
        self.directory = tempfile.mkdtemp(prefix=self.bridge[:-2] + "-ovs.")
        env = self._env()
        run_command(["ovsdb-tool", "create", self._path("conf.db"), SCHEMA],
                    env=env)
        self._daemon(["ovsdb-server", self._path("conf.db"),
                      "--remote=punix:" + self._path("db.sock"),
                      "--unixctl=" + self._path("ovsdb-server.ctl"),
                      "--log-file=" + self._path("ovsdb-server.log"),
                      "--no-chdir", "-vconsole:off"],
                     self._path("db.sock"))
        self.vsctl("--no-wait", "init")
        self._daemon(["ovs-vswitchd", "unix:" + self._path("db.sock"),
                      "--unixctl=" + self._path("ovs-vswitchd.ctl"),
                      "--log-file=" + self._path("ovs-vswitchd.log"),
                      "--no-chdir", "-vconsole:off"],
                     self._path("ovs-vswitchd.ctl"))
        self.vsctl("add-br", self.bridge, "--", "set", "bridge", self.bridge,
                   "datapath_type=netdev")
        for host in (1, 2):
            self._join(host)
        if self.collector_port is not None:
            self.vsctl("--", "--id=@s", "create", "sflow", "agent=lo",
                       'target="127.0.0.1:%d"' % self.collector_port,
                       "header=%d" % self.header,
                       "sampling=%d" % self.sampling,
                       "polling=%d" % self.polling, "--", "set", "bridge",
                       self.bridge, "sflow=@s")
        if self.ipfix_port is not None:
            self.vsctl("--", "set", "bridge", self.bridge, "ipfix=@i", "--",
                       "--id=@i", "create", "ipfix",
                       'targets="127.0.0.1:%d"' % self.ipfix_port,
                       "sampling=%d" % self.sampling,
                       "obs_domain_id=%d" % self.obs_domain_id,
                       "cache_active_timeout=%d" % self.flow_timeout)
        if self.netflow_port is not None:
            self.vsctl("--", "set", "bridge", self.bridge, "netflow=@n",
                       "--", "--id=@n", "create", "netflow",
                       'targets="127.0.0.1:%d"' % self.netflow_port,
                       "active_timeout=%d" % self.flow_timeout)
        for host in (1, 2):
            self._ifindex[host] = int(
                self.vsctl("get", "interface", self.ports[host], "ifindex"))
        self._ifindex["bridge"] = int(
            self.vsctl("get", "interface", self.bridge, "ifindex"))

    def _join(self, host):
        namespace, port, inside = (self.namespaces[host], self.ports[host],
                                   self.inside[host])
        run_command(["ip", "netns", "add", namespace])
        run_command(["ip", "link", "add", port, "type", "veth", "peer",
                     "name", inside, "netns", namespace])
        # The bridge's side has no addresses of its own: nothing of this
        # namespace's talks through it.
        run_command(["sysctl", "-qw",
                     "net.ipv6.conf.%s.disable_ipv6=1" % port])
        self.run(host, ["sysctl", "-qw", "net.ipv6.conf.%s.disable_ipv6=%d" %
                        (inside, 0 if self.ipv6 else 1)])
        run_command(["ip", "link", "set", port, "up"])
        self.vsctl("add-port", self.bridge, port)
        self.run(host, ["ip", "addr", "add", "%s/%d" % (ADDRESSES[host],
                                                         PREFIX_LENGTH),
                        "dev", inside])
        if self.ipv6:
            self.run(host, ["ip", "addr", "add", IPV6_ADDRESSES[host] + "/64",
                            "dev", inside, "nodad"])
        self.run(host, ["ip", "link", "set", "lo", "up"])
        self.run(host, ["ip", "link", "set", inside, "up"])
        self.run(host, ["ethtool", "-K", inside, "tx", "off"])


PYTHON = "/usr/bin/python3"
TCP_PORT = 5001
UDP_PORT = 5002

# Host 2's side of exchange(): echoes one line on TCP_PORT, then takes
# argv[4] datagrams on UDP_PORT.
_SERVER = r"""
import socket, sys
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((sys.argv[1], int(sys.argv[2])))
listener.listen(1)
listener.settimeout(20)
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind((sys.argv[1], int(sys.argv[3])))
udp.settimeout(20)
print("ready", flush=True)
connection, _ = listener.accept()
connection.settimeout(20)
data = b""
while not data.endswith(b"\n"):
    chunk = connection.recv(100)
    if not chunk:
        break
    data += chunk
connection.sendall(data)
connection.close()
for _ in range(int(sys.argv[4])):
    udp.recv(2000)
print("done", flush=True)
"""

# Host 1's side: sends the line argv[4], reads it back, then argv[5]
# datagrams of argv[6] and their number, the last padded to argv[7] bytes.
_CLIENT = r"""
import socket, sys, time
server = (sys.argv[1], int(sys.argv[2]))
with socket.create_connection(server, timeout=20) as connection:
    connection.sendall(sys.argv[4].encode() + b"\n")
    data = b""
    while not data.endswith(b"\n"):
        chunk = connection.recv(100)
        if not chunk:
            break
        data += chunk
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
count = int(sys.argv[5])
for number in range(count):
    payload = sys.argv[6].encode() + str(number).encode()
    if number == count - 1:
        payload = payload.ljust(int(sys.argv[7]), b".")
    udp.sendto(payload, (sys.argv[1], int(sys.argv[3])))
    time.sleep(0.05)
"""


def exchange(ovs, line, datagram, count=3, longest=0, before=()):
    """From host 1 to host 2 of `ovs`: each command of `before` (argv
    lists, run on host 1), then a TCP connection that sends `line` and
    reads it back, and `count` UDP datagrams of `datagram` and their number,
    the last padded to `longest` bytes. Returns once host 2 has them all."""
    with ovs.start(2, [PYTHON, "-c", _SERVER, ovs.address(2), TCP_PORT,
                       UDP_PORT, count]) as server:
        server.read_until(b"ready\n", timeout=10)
        for argv in before:
            ovs.run(1, argv)
        ovs.run(1, [PYTHON, "-c", _CLIENT, ovs.address(2), TCP_PORT,
                    UDP_PORT, line, count, datagram, longest])
        server.read_until(b"done\n", timeout=10)
