"""Every example command of the README and the manual page, as a reader
copies it, with no terminal to answer a prompt:

- each names files that exist: the capture it reads is one of the tree's
  (the examples are run from its top), and a voices file is one of the
  tree's or a name the ready voices answer to;
- each says what it plays with (--instrument, --voice or --voices), or is
  a listing, or is the dialog itself (no options at all), which the text
  around it says asks: from a script, any other would stop at the
  instrument prompt;
- each that can run here (a bundled capture into files alone) runs as
  written, from a folder holding the tree's samples, ends with status 0,
  and leaves the files it names, read back by independent readers (wave,
  mido, an XML parser).

The others need what a test machine lacks (a network adapter, a sound
server, a synthesizer on a MIDI port, an sFlow agent, another host) and are
listed with the reason.

Usage: examples_as_written.py BINARY SOURCE_DIR"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import wave
import xml.etree.ElementTree as ElementTree

import mido

binary, source = sys.argv[1], sys.argv[2]
RUN_TIMEOUT = 120

# Options that take a value, as --help lists them (--sflow's is optional:
# after -r it takes none).
VALUED = {"-r", "--read", "-i", "--interface", "-f", "--filter", "-c",
          "--count", "-B", "--buffer-size", "--instrument", "--delay",
          "--velocity", "--skip", "--range", "--length", "--max-rate",
          "--scale", "--timing", "--speed", "--max-gap", "--max-lag",
          "--voice", "--voices", "--unmatched", "--midi-api", "-p", "--port",
          "--virtual", "--soundfont", "--wav", "--midi-file", "--picture",
          "--osc", "--web", "--web-host", "-Z", "--user"}
FILE_OUTPUTS = ("--wav", "--midi-file", "--picture")
OTHER_PROGRAMS = ("ssh", "tcpdump", "fluidsynth", "ovs-vsctl", "sudo")


def readme_examples():
    """The README's indented command lines (a trailing backslash joins the
    next), outside fenced blocks: (where, command)."""
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    examples, fenced, number = [], False, 0
    while number < len(lines):
        line = lines[number]
        number += 1
        if line.startswith("```"):
            fenced = not fenced
            continue
        if fenced or not re.match(r"^ {4,}\S", line):
            continue
        start = number
        command = line.strip()
        while command.endswith("\\") and number < len(lines):
            command = command[:-1] + " " + lines[number].strip()
            number += 1
        if re.search(r"(^|\| *|sudo )(build/)?wiretune( |$)", command):
            examples.append(("README.md:%d" % start, command))
    return examples


def manual_examples():
    """The manual page's EXAMPLES: each .RS block's lines joined, .br
    between two commands."""
    with open(os.path.join(source, "man", "wiretune.1"),
              encoding="utf-8") as f:
        text = f.read()
    section = text.split(".SH EXAMPLES\n", 1)[1].split("\n.SH ", 1)[0]
    examples = []
    for block in re.findall(r"^\.RS\n(.*?)^\.RE$", section, re.M | re.S):
        for command in block.split(".br\n"):
            command = " ".join(command.split()).replace("\\-", "-")
            if command:
                examples.append(("wiretune.1", command))
    return examples


def wiretune_words(command):
    """The words of the wiretune command in `command` (a pipeline's last
    part), without sudo."""
    part = command.split("|")[-1]
    part = re.sub(r"\s+#.*$", "", part)
    words = shlex.split(part)
    if words and words[0] == "sudo":
        words = words[1:]
    return words


def options_of(words):
    """{option: [values]} of a wiretune command's words."""
    given = {}
    index = 1
    while index < len(words):
        word = words[index]
        index += 1
        value = None
        if word in VALUED:
            value = words[index] if index < len(words) else None
            index += 1
        elif word == "--sflow" and index < len(words) and \
                not words[index].startswith("-"):
            value = words[index]
            index += 1
        given.setdefault(word, []).append(value)
    return given


def why_not_here(command, given):
    """Why this example cannot run on a test machine, or None."""
    programs = [shlex.split(part)[0] for part in command.split("|")[:-1]]
    for program in programs:
        if program in OTHER_PROGRAMS:
            return "needs %s and another host" % program
    if "-i" in given or "--interface" in given:
        return "captures live on an adapter this machine may not have"
    if any(value for value in given.get("--sflow", [])):
        return "hears sFlow agents"
    if "--synth" in given:
        return "plays through a sound server"
    if "--osc" in given:
        return "plays to an OSC patch"
    if "--web" in given:
        return "waits for a page to listen in a browser"
    if not any(option in given for option in FILE_OUTPUTS) or \
            {"-p", "--port", "--virtual", "--midi-api"} & set(given) or \
            "--list-ports" in given:
        return "plays to a synthesizer's MIDI port"
    if "-D" in given or "--list-interfaces" in given:
        return "lists adapters"
    return None


def check_named_files(where, command, given, problems):
    for value in given.get("-r", []) + given.get("--read", []):
        if value != "-" and not os.path.isfile(os.path.join(source, value)):
            problems.append("%s: %s reads %s, which the tree does not "
                            "have" % (where, command, value))
    for value in given.get("--voices", []):
        if "/" in value and not os.path.isfile(os.path.join(source, value)):
            problems.append("%s: %s reads voices from %s, which the tree "
                            "does not have" % (where, command, value))
    sounds = {"--instrument", "--voice", "--voices", "--list-ports", "-D",
              "--list-interfaces"}
    dialog = len(wiretune_words(command)) == 1
    if not dialog and not sounds & set(given):
        problems.append("%s: %s asks for an instrument, which a script "
                        "cannot answer: give --instrument or --voices" %
                        (where, command))


def read_back(path, option):
    """What an independent reader finds in a file the example wrote, or why
    it found nothing."""
    if option == "--wav":
        with wave.open(path) as w:
            if w.getnframes() == 0:
                return "no sound"
            return "%.1f s" % (w.getnframes() / w.getframerate())
    if option == "--midi-file":
        notes = sum(1 for message in mido.MidiFile(path)
                    if message.type == "note_on" and message.velocity > 0)
        return "%d notes" % notes if notes else "no notes"
    root = ElementTree.parse(path).getroot()
    return "an SVG picture" if root.tag.endswith("svg") else "no SVG"


def run_example(where, command, given, work, problems):
    words = wiretune_words(command)
    words[0] = os.path.abspath(binary)
    # Nothing may reach a sound server or a JACK server of this machine.
    env = dict(os.environ, JACK_DEFAULT_SERVER="wiretune-none-%d" %
               os.getpid(), PULSE_SERVER="unix:" + os.path.join(work, "none"))
    run = subprocess.run(words, cwd=work, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         start_new_session=True, timeout=RUN_TIMEOUT)
    if run.returncode != 0:
        problems.append("%s: %s ended with status %d: %s" % (
            where, command, run.returncode,
            run.stderr.decode(errors="replace").strip()))
        return
    found = []
    for option in FILE_OUTPUTS:
        for value in given.get(option, []):
            path = os.path.join(work, value)
            if not os.path.isfile(path):
                problems.append("%s: %s left no %s" % (where, command, value))
                continue
            what = read_back(path, option)
            if what.startswith("no "):
                problems.append("%s: %s wrote %s with %s" % (
                    where, command, value, what))
            found.append("%s (%s)" % (value, what))
            os.remove(path)
    print("ran %s: %s -> %s" % (where, command, ", ".join(found)))


def main():
    problems = []
    examples = readme_examples() + manual_examples()
    if len(examples) < 20:
        problems.append("only %d examples found: has the README's or the "
                        "manual's layout changed?" % len(examples))
    work = tempfile.mkdtemp(prefix="wiretune-examples-")
    try:
        os.symlink(os.path.join(os.path.abspath(source), "samples"),
                   os.path.join(work, "samples"))
        ran = 0
        for where, command in examples:
            given = options_of(wiretune_words(command))
            check_named_files(where, command, given, problems)
            reason = why_not_here(command, given)
            if reason:
                print("not here %s: %s (%s)" % (where, command, reason))
                continue
            run_example(where, command, given, work, problems)
            ran += 1
        if ran < 5:
            problems.append("only %d examples could run here" % ran)
    finally:
        shutil.rmtree(work)
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


main()
