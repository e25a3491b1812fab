#!/usr/bin/python3
"""wiretune's default MIDI path against a real ALSA sequencer.

The host may have no sound modules loaded and must not get any, so the
program runs in a small QEMU guest: an initramfs with busybox, the ALSA
sequencer modules, aseqdump and the freshly built binary. One boot runs every
case in turn (guest_init.sh) and prints them on the serial console; the tests
below judge what aseqdump saw on "Midi Through" (14:0), the exit statuses and
the program's own output.

Usage: test_alsa_vm.py WIRETUNE WORKDIR
Exits 77 (CTest's skip code) when the host cannot run the guest.
"""

import glob
import gzip
import hashlib
import lzma
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "harness"))
import wiretune_harness  # its file goes into the guest image's key
from wiretune_harness import Packet, run_command, udp_frame, write_pcap

SKIP = 77
MODULES = [
    ("soundcore", "kernel/sound/soundcore.ko"),
    ("snd", "kernel/sound/core/snd.ko"),
    ("snd-timer", "kernel/sound/core/snd-timer.ko"),
    ("snd-seq-device", "kernel/sound/core/snd-seq-device.ko"),
    ("snd-seq", "kernel/sound/core/seq/snd-seq.ko"),
    ("snd-seq-dummy", "kernel/sound/core/seq/snd-seq-dummy.ko"),
]
# Wall-clock bound on one boot: under software emulation the whole sequence
# takes well under a minute; past this the guest is taken as hung.
BOOT_TIMEOUT_S = 150
SYSEX_END = "F0 43 04 03 02 F7"


def skip(reason):
    print("SKIP: " + reason, flush=True)
    sys.exit(SKIP)


def find_module(moddir, rel):
    for suffix in ("", ".xz", ".gz"):
        if os.path.exists(os.path.join(moddir, rel + suffix)):
            return os.path.join(moddir, rel + suffix)
    return None


# scripts/install-deps --test unpacks the kernel package here instead of
# installing it, which would build an initramfs for the host for nothing.
KERNEL_ROOT = os.environ.get("WIRETUNE_GUEST_KERNEL",
                             "/var/cache/wiretune/guest-kernel")


def find_kernel():
    """A kernel image whose sound modules lie beside it: the unpacked one,
    else one installed on the host."""
    reasons = []
    for root in (KERNEL_ROOT, "/"):
        images = sorted(glob.glob(os.path.join(root, "boot/vmlinuz-*")),
                        reverse=True)
        if not images:
            reasons.append("no %s" % os.path.join(root, "boot/vmlinuz-*"))
        for vmlinuz in images:
            version = os.path.basename(vmlinuz)[len("vmlinuz-"):]
            moddir = os.path.join(root, "lib/modules", version)
            if not os.access(vmlinuz, os.R_OK):
                reasons.append(vmlinuz + " is not readable")
                continue
            found = {name: find_module(moddir, rel) for name, rel in MODULES}
            missing = [name for name, path in found.items() if path is None]
            if missing:
                reasons.append("%s lacks %s" % (moddir, ", ".join(missing)))
                continue
            return vmlinuz, found
    skip("no usable kernel (scripts/install-deps --test unpacks one into "
         "%s): %s" % (KERNEL_ROOT, "; ".join(reasons)))


def check_host(wiretune):
    if not os.access(wiretune, os.X_OK):
        # A missing build is a failure, not a reason to skip.
        sys.exit("wiretune binary not found at " + wiretune)
    tools = {
        "qemu-system-x86_64": "qemu-system-x86",
        "cpio": "cpio",
        "aseqdump": "alsa-utils",
        "ldd": "libc-bin",
    }
    for tool, package in tools.items():
        if shutil.which(tool) is None:
            skip("%s not found (package %s)" % (tool, package))
    # busybox must run without any library in the guest.
    busybox = "/bin/busybox"
    ldd = run_command(["ldd", busybox], check=False) \
        if os.path.exists(busybox) else None
    if ldd is None or b"not a dynamic" not in ldd.stdout + ldd.stderr:
        skip("static busybox not found (package busybox-static)")
    if not os.path.isdir("/usr/share/alsa"):
        skip("/usr/share/alsa missing (package libasound2-data)")
    return busybox


def libraries(binary):
    """The shared libraries the dynamic loader would map for binary."""
    out = run_command(["ldd", binary]).stdout.decode()
    libs = []
    for line in out.splitlines():
        m = re.search(r"=>\s+(/\S+)", line) or re.match(r"\s*(/\S+)", line)
        if m:
            libs.append(m.group(1))
        elif "not found" in line:
            raise RuntimeError("unresolved library for %s: %s" %
                               (binary, line.strip()))
    return libs


def write_capture(path):
    """Three Ethernet/IPv4/UDP packets with different payloads, classic pcap,
    so the file case knows how many notes must come out."""
    write_pcap(path, [
        Packet(udp_frame(9999, bytes((0x20 + 17 * i + j) & 0xff
                                     for j in range(24)),
                         sport=40000 + i, ident=i), ts=1700000000 + i)
        for i in range(3)], snaplen=65535)


def copy_into(root, src, dest=None):
    dest = os.path.join(root, (dest or src).lstrip("/"))
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    shutil.copy2(src, dest, follow_symlinks=True)
    return dest


def build_image(wiretune, workdir, busybox, modules):
    """Builds (or reuses, when nothing that goes in changed) the initramfs."""
    aseqdump = shutil.which("aseqdump")
    inputs = [wiretune, aseqdump, busybox,
              os.path.join(HERE, "guest_init.sh"), os.path.abspath(__file__),
              os.path.abspath(wiretune_harness.__file__)]
    inputs += list(modules.values())
    digest = hashlib.sha256()
    for path in inputs:
        digest.update(path.encode())
        with open(path, "rb") as f:
            digest.update(hashlib.sha256(f.read()).digest())
    key = digest.hexdigest()[:16]
    image = os.path.join(workdir, "initramfs-%s.cpio.gz" % key)
    if os.path.exists(image):
        return image

    root = os.path.join(workdir, "root")
    shutil.rmtree(root, ignore_errors=True)
    for d in ("bin", "sbin", "usr/bin", "usr/sbin", "proc", "sys", "dev",
              "tmp", "root", "etc", "modules", "data"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    copy_into(root, busybox, "/bin/busybox")
    applets = run_command([busybox, "--list"]).stdout.decode().split()
    for applet in applets:
        link = os.path.join(root, "bin", applet)
        if applet != "busybox" and not os.path.exists(link):
            os.symlink("busybox", link)
    copy_into(root, wiretune, "/usr/bin/wiretune")
    copy_into(root, aseqdump, "/usr/bin/aseqdump")
    for lib in set(libraries(wiretune) + libraries(aseqdump)):
        copy_into(root, lib)
    shutil.copytree("/usr/share/alsa", os.path.join(root, "usr/share/alsa"),
                    symlinks=True, dirs_exist_ok=True)
    # busybox's insmod takes plain objects only.
    for name, path in modules.items():
        with open(path, "rb") as f:
            data = f.read()
        if path.endswith(".xz"):
            data = lzma.decompress(data)
        elif path.endswith(".gz"):
            data = gzip.decompress(data)
        with open(os.path.join(root, "modules", name + ".ko"), "wb") as f:
            f.write(data)
    write_capture(os.path.join(root, "data", "three-udp.pcap"))
    with open(os.path.join(root, "etc", "passwd"), "w") as f:
        f.write("root:x:0:0:root:/root:/bin/sh\n")
    init = copy_into(root, os.path.join(HERE, "guest_init.sh"), "/init")
    os.chmod(init, 0o755)

    for old in glob.glob(os.path.join(workdir, "initramfs-*.cpio.gz")):
        os.unlink(old)
    files = run_command(["find", "."], cwd=root).stdout
    cpio = run_command(["cpio", "-o", "-H", "newc", "--quiet"], cwd=root,
                       input=files).stdout
    tmp = image + ".tmp"
    with gzip.open(tmp, "wb", compresslevel=1) as f:
        f.write(cpio)
    os.rename(tmp, image)
    shutil.rmtree(root, ignore_errors=True)
    return image


def boot(kernel, image, workdir):
    cmd = ["qemu-system-x86_64", "-accel", "tcg", "-m", "512",
           "-nodefaults", "-no-user-config", "-display", "none",
           "-serial", "stdio", "-monitor", "none", "-no-reboot",
           "-kernel", kernel, "-initrd", image,
           "-append", "console=ttyS0 quiet loglevel=1 panic=-1 rdinit=/init"]
    started = time.monotonic()
    try:
        proc = subprocess.run(cmd, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=BOOT_TIMEOUT_S)
        out, err, rc = proc.stdout, proc.stderr, proc.returncode
    except subprocess.TimeoutExpired as e:
        out, err, rc = e.stdout or b"", e.stderr or b"", None
    elapsed = time.monotonic() - started
    console = out.decode("utf-8", "replace").replace("\r\n", "\n")
    with open(os.path.join(workdir, "console.log"), "w") as f:
        f.write(console)
    print("guest boot: %.1f s wall, qemu status %s, console in %s" %
          (elapsed, rc, os.path.join(workdir, "console.log")), flush=True)
    if rc is None:
        print("qemu did not finish within %d s" % BOOT_TIMEOUT_S)
    if err:
        print("qemu stderr:\n" + err.decode("utf-8", "replace"))
    return console


CASE_RE = re.compile(
    r"@@WT-CASE-BEGIN (\S+)@@\n@@WT-STATUS (\d+)@@\n@@WT-STDOUT@@\n(.*?)"
    r"\n@@WT-STDERR@@\n(.*?)\n@@WT-DUMP@@\n(.*?)@@WT-CASE-END \1@@",
    re.S)
EVENT_RE = re.compile(r"^\s*(\d+:\d+)\s+(\S.*?)\s{2,}(\S.*?)\s*$")


class Case:
    def __init__(self, status, stdout, stderr, dump):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.dump = dump
        # (event kind, details) for each message aseqdump printed.
        self.events = [(m.group(2), m.group(3)) for m in
                       map(EVENT_RE.match, dump.splitlines()) if m]

    def __repr__(self):
        return ("status %s\n--- stdout\n%s\n--- stderr\n%s\n--- aseqdump\n%s"
                % (self.status, self.stdout, self.stderr, self.dump))


def parse(console):
    return {m.group(1): Case(int(m.group(2)), m.group(3), m.group(4),
                             m.group(5)) for m in CASE_RE.finditer(console)}


CONSOLE = ""
CASES = {}

# The opening every default-path run makes: instrument 1 is program 0, then
# the controller message, then the four-note cue (E4 three times, then C4).
OPENING = [
    ("Program change", "0, program 0"),
    ("Control change", "0, controller 0, value 100"),
] + [
    ("Note on", "0, note 64, velocity 127"),
    ("Note off", "0, note 64, velocity 40"),
] * 3 + [
    ("Note on", "0, note 60, velocity 127"),
    ("Note off", "0, note 60, velocity 40"),
]


class AlsaSequencerTest(unittest.TestCase):
    maxDiff = None

    def case(self, name):
        self.assertIn("@@WT-GUEST-UP@@", CONSOLE,
                      "guest did not come up; console:\n" + CONSOLE[-3000:])
        self.assertNotIn("@@WT-MODULE-FAILED", CONSOLE)
        self.assertIn(name, CASES,
                      "case %s missing from the console:\n%s" %
                      (name, CONSOLE[-3000:]))
        return CASES[name]

    def assertSysexEnd(self, case):
        sysex = [e for e in case.events if e[0] == "System exclusive"]
        self.assertEqual(sysex, [("System exclusive", SYSEX_END)], case)
        self.assertEqual(case.events[-1], ("System exclusive", SYSEX_END),
                         case)

    def test_opening_reaches_midi_through_then_bad_adapter(self):
        case = self.case("opening")
        self.assertIn("Enter the instrument number (1-128) (Hit 0 for list):",
                      case.stdout, case)
        self.assertEqual(case.events, OPENING, case)
        self.assertEqual(case.status, 255, case)
        self.assertIn("\nError opening adapter\n", case.stderr, case)
        self.assertFalse([e for e in case.events
                          if e[0] == "System exclusive"], case)

    def test_capture_file_played_to_closing_sysex(self):
        case = self.case("capture_file")
        self.assertEqual(case.status, 0, case)
        self.assertEqual(case.events[:len(OPENING)], OPENING, case)
        played = case.events[len(OPENING):-1]
        # One note per packet of the three in the file.
        self.assertEqual(sum(1 for e in played if e[0] == "Note on"), 3, case)
        self.assertSysexEnd(case)

    def test_adapter_list_with_out_of_range_number(self):
        case = self.case("list_out_of_range")
        self.assertIn("\nPrinting the device list:\n", case.stdout, case)
        self.assertRegex(case.stdout, r"\n1\. \S+\n     \(.*\)\n")
        self.assertRegex(case.stdout, r"\n\d+\. lo\n", case)
        self.assertIn("\nInterface number out of range.\n",
                      case.stdout + case.stderr, case)
        self.assertEqual(case.status, 255, case)
        self.assertEqual(case.events, OPENING, case)

    def test_list_ports_names_midi_through(self):
        case = self.case("list_ports")
        self.assertEqual(case.status, 0, case)
        self.assertRegex(case.stdout, r"(?m)^0: Midi Through\b", case)
        self.assertEqual(case.events, [], case)

    def test_port_by_name_and_pass_through_hint(self):
        case = self.case("port_by_name")
        self.assertEqual(case.status, 0, case)
        self.assertRegex(case.stderr,
                         r"(?m)^wiretune: port 0 \(.*only passes messages on",
                         case)
        self.assertEqual(case.events[:len(OPENING)], OPENING, case)
        self.assertSysexEnd(case)

    def test_live_capture_on_guest_loopback(self):
        case = self.case("live_lo")
        self.assertEqual(case.status, 0, case)
        self.assertEqual(case.events[:len(OPENING)], OPENING, case)
        played = case.events[len(OPENING):-1]
        self.assertEqual(sum(1 for e in played if e[0] == "Note on"), 3, case)
        self.assertSysexEnd(case)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    wiretune, workdir = os.path.abspath(sys.argv[1]), sys.argv[2]
    busybox = check_host(wiretune)
    kernel, modules = find_kernel()
    os.makedirs(workdir, exist_ok=True)
    started = time.monotonic()
    image = build_image(wiretune, workdir, busybox, modules)
    print("guest kernel %s, image %s (%.1f s)" %
          (kernel, image, time.monotonic() - started), flush=True)
    global CONSOLE, CASES
    CONSOLE = boot(kernel, image, workdir)
    CASES = parse(CONSOLE)
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    sys.exit(0 if result.wasSuccessful() and result.testsRun else 1)


if __name__ == "__main__":
    main()
