#!/usr/bin/env python3
"""Kills each writer of the programs with SIGKILL at random moments, most of
them while its temporary file is being written, and checks what is left:

  KEVV      kevvtool write (index first, then index last, 1 to 8 MB)
  .kv       kvtool convert (zstd, then no encoding)
  scene     kescene run ... --out (a 1,000 and a 1,500 object scene)
  image     keimg topng (two 384 x 384 pictures of noise)
  config    kelvora-server's save of its configuration file at shutdown
            (a seeded file of 2 MB)

Each writer writes the version its target does not hold; after every kill
the target must be byte for byte the old or the new version (each of them
read back whole by its own reader first), and a temporary file the kill
left must be gone after the next complete write, for the server after its
next start, which logs its removal.

  crash_writes.py run BIN_DIR WORK_DIR [KILLS]

KILLS per form, 20 unless given here or in KE_CRASH_KILLS. Prints a line of
figures per form and "crash writes: N passed, N failed"."""

import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Support"))
from checks import Checks  # noqa: E402

ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")


def temp_for(target):
    folder, name = os.path.split(target)
    return os.path.join(folder, "." + name + ".ke.tmp")


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def temp_files(folder):
    found = []
    for root, _, files in os.walk(folder):
        found += [os.path.join(root, f) for f in files if f.startswith(".") and f.endswith(".ke.tmp")]
    return found


class Form:
    """One writer: the command that writes each version, its target, and a
    reader that must accept a whole version."""

    def __init__(self, name, target, commands, reader, folder, **popen):
        self.name = name
        self.target = target
        self.commands = commands  # version index -> argument vector
        self.reader = reader
        self.folder = folder
        self.popen = popen
        self.versions = []
        self.window = 0.0  # seconds the temporary file stood in a complete run
        self.writing = None  # seconds from the start to the first change in the folder
        self.run_time = 0.0

    def read(self):
        """What the target holds, in a form equal for equal versions."""
        return read_bytes(self.target)

    def start(self, version):
        return subprocess.Popen(self.commands[version], env=ENV, stdout=subprocess.DEVNULL,
                                stderr=subprocess.STDOUT, **self.popen)

    def files(self):
        """The folder's files with their sizes and times: what a writer changes."""
        found = []
        for entry in os.scandir(self.folder):
            try:
                if entry.is_file(follow_symlinks=False):
                    info = entry.stat(follow_symlinks=False)
                    found.append((entry.name, info.st_ino, info.st_size, info.st_mtime_ns))
            except FileNotFoundError:
                pass
        return sorted(found)

    def complete(self, version, measure=False):
        """A write left alone; measure notes when the writer first changed
        the folder and how long its temporary file stood (a stale one would
        stand from the start)."""
        started = time.monotonic()
        initial = self.files() if measure else None
        proc = self.start(version)
        temp = temp_for(self.target)
        seen = None
        while proc.poll() is None:
            exists = os.path.exists(temp)
            now = time.monotonic()
            if exists and seen is None:
                seen = now
            elif not exists and seen is not None:
                if measure:
                    self.window = max(self.window, now - seen)
                seen = None
            if initial is not None and self.files() != initial:
                first = now - started
                self.writing = first if self.writing is None else min(self.writing, first)
                initial = None
        if measure:
            self.run_time = max(self.run_time, time.monotonic() - started)
        return proc.wait()


def kill_during(form, version, rng):
    """Starts a write and kills it. Half the kills come at a random moment
    between the writer's first change in the folder and the end of a
    whole run, whatever the writer does; the others wait for its temporary
    file and come after a random part of that file's life. Whether the
    temporary file stood at the kill."""
    temp = temp_for(form.target)
    started = time.monotonic()
    proc = form.start(version)
    by_time = form.window == 0.0 or rng.random() < 0.5
    deadline = started + rng.uniform(form.writing or 0.0, form.run_time)
    delay = None
    while proc.poll() is None:
        now = time.monotonic()
        if by_time and now >= deadline:
            break
        if not by_time:
            # A temporary file may stand for less than a millisecond: the
            # watch never sleeps while one is awaited.
            if delay is None and os.path.exists(temp):
                delay = now + rng.uniform(0.0, 0.8 * form.window)
            if delay is not None and now >= delay:
                break
    mid = os.path.exists(temp)
    if proc.poll() is None:
        proc.send_signal(signal.SIGKILL)
    proc.wait()
    return mid and proc.returncode == -signal.SIGKILL


def exercise(form, kills, checks, rng, after_restart=None):
    # Each version once whole, read back by its reader.
    for version in range(len(form.commands)):
        status = form.complete(version, True)
        checks.check(f"{form.name}: version {version} is written", status == 0, str(status))
        checks.check(f"{form.name}: version {version} reads back", form.reader(form.target))
        form.versions.append(form.read())
    old, new, mid, left = 0, 0, 0, 0
    for _ in range(kills):
        before = form.read()
        holds = form.versions.index(before) if before in form.versions else 0
        version = (holds + 1) % len(form.versions)
        mid += kill_during(form, version, rng)
        after = form.read()
        whole = after in form.versions
        checks.check(f"{form.name}: the target is whole after a kill", whole,
                     f"{len(read_bytes(form.target) or b'')} bytes")
        if not whole:
            form.complete(version)
            continue
        if form.versions.index(after) == version and after != form.versions[holds]:
            new += 1
        else:
            old += 1
        if os.path.exists(temp_for(form.target)):
            left += 1
            status = form.complete(version)
            checks.check(f"{form.name}: the next write succeeds", status == 0, str(status))
            checks.check(f"{form.name}: the next write leaves no temporary file",
                         temp_files(form.folder) == [], str(temp_files(form.folder)))
            if after_restart:
                after_restart(checks)
    checks.check(f"{form.name}: no temporary file is left", temp_files(form.folder) == [],
                 str(temp_files(form.folder)))
    print(f"{form.name}: {kills} kills, {mid} while its temporary file was written (for {form.window * 1000:.1f} ms "
          f"in a whole run); target old {old}, new {new}, damaged {kills - old - new}; temporary file left by {left}, "
          f"each gone after the next write")


def tga(path, width, height, seed):
    noise = random.Random(seed).randbytes(width * height * 4)
    with open(path, "wb") as f:
        f.write(struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 8) + noise)


def scene(path, count):
    objects = "".join(f"<v><Name>O{i}</Name><Active>true</Active><Save>true</Save><Transform><Pos><x>{i}</x>"
                      f"<y>2</y><z>3</z></Pos></Transform><Components/><ChildObjects/></v>" for i in range(count))
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<kelvora><Scene><Objects><Name>Root</Name>'
                f"<Active>true</Active><Save>true</Save><Components/><ChildObjects>{objects}</ChildObjects>"
                "</Objects></Scene></kelvora>\n")


def config(path, entries):
    """A configuration file of boolean entries in the XFile file form."""
    body = bytearray(struct.pack("<IHHI", 0x01FF5BFF, 0x7F, 1, entries))
    for i in range(entries):
        key = f"Crash/Writes/Entry {i:06d} ".ljust(100, "x").encode()
        body += bytes([len(key)]) + key + struct.pack("<HB", 0x0B, i % 2)
    with open(path, "wb") as f:
        f.write(body)


def config_entries(data):
    """The entries of a configuration file of boolean and two-float values,
    in key order; None when the bytes are not one whole file."""
    try:
        magic, _, _, count = struct.unpack_from("<IHHI", data, 0)
        at, entries = 12, []
        for _ in range(count):
            length = data[at]
            key = data[at + 1:at + 1 + length]
            at += 1 + length
            kind = struct.unpack_from("<H", data, at)[0]
            size = {0x0B: 1, 0x69: 8}[kind]
            entries.append((key, kind, data[at + 2:at + 2 + size]))
            at += 2 + size
        return sorted(entries) if magic == 0x01FF5BFF and at == len(data) else None
    except (struct.error, IndexError, KeyError, TypeError):
        return None


def succeeds(*command):
    return subprocess.run(command, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def run(bin_dir, work, kills):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    tool = lambda name: os.path.join(bin_dir, name)  # noqa: E731
    checks = Checks()
    seed = int(os.environ.get("KE_CRASH_SEED", time.time_ns()))
    print(f"seed {seed} (KE_CRASH_SEED repeats it)")

    kevv = os.path.join(work, "kevv", "stream.kevv")
    os.makedirs(os.path.dirname(kevv))
    forms = [Form("KEVV", kevv, [
        [tool("kevvtool"), "write", kevv, "--placement", "1", "--enc", "raw", "--timelines", "300", "--states", "600"],
        [tool("kevvtool"), "write", kevv, "--placement", "2", "--enc", "zstd", "--timelines", "300", "--states", "900"],
    ], lambda p: succeeds(tool("kevvtool"), "read", p), os.path.dirname(kevv))]

    kv = os.path.join(work, "kv", "out.kv")
    os.makedirs(os.path.dirname(kv))
    demo = os.path.join(work, "demo.kv")
    checks.check("the .kv source is made", succeeds(tool("kvtool"), "make-demo", demo, "--radius", "60"))
    forms.append(Form(".kv", kv, [
        [tool("kvtool"), "convert", demo, kv, "--encoding", "zstd"],
        [tool("kvtool"), "convert", demo, kv, "--encoding", "none"],
    ], lambda p: succeeds(tool("kvtool"), "verify", p, demo), os.path.dirname(kv)))

    saved = os.path.join(work, "scene", "saved.keScene")
    os.makedirs(os.path.dirname(saved))
    script = os.path.join(work, "noop.lua")
    with open(script, "w") as f:
        f.write("return nil\n")
    for count in (1000, 1500):
        scene(os.path.join(work, f"in{count}.keScene"), count)
    forms.append(Form("scene", saved, [
        [tool("kescene"), "run", script, "--in", os.path.join(work, f"in{count}.keScene"), "--out", saved]
        for count in (1000, 1500)
    ], lambda p: succeeds(tool("kescene"), "load", p, "--tree"), os.path.dirname(saved)))

    png = os.path.join(work, "image", "picture.png")
    os.makedirs(os.path.dirname(png))
    for picture in (1, 2):
        tga(os.path.join(work, f"noise{picture}.tga"), 384, 384, picture)
    forms.append(Form("image", png, [
        [tool("keimg"), "topng", os.path.join(work, f"noise{picture}.tga"), png] for picture in (1, 2)
    ], lambda p: succeeds(tool("keimg"), "info", p), os.path.dirname(png)))

    # The server loads its configuration at start-up and saves it whole at
    # shutdown; the saved file is the one version.
    home = os.path.join(work, "server")
    user_data = os.path.join(home, "xdg", "Kelvora", "Kelvora Studio", "UserData")
    os.makedirs(user_data)
    os.makedirs(os.path.join(home, "empty"))
    os.makedirs(os.path.join(home, "persist"))
    log = os.path.join(home, "server.out")
    server_env = dict(XDG_DATA_HOME=os.path.join(home, "xdg"))
    target = os.path.join(user_data, "ServerCfg.keConfig")
    config(target, 20000)
    command = [tool("kelvora-server"), "--windowless", "1", "--force-stdout-logsink", "1", "--use-persist-folder",
               os.path.join(home, "persist"), "--common-assets-path", os.path.join(home, "empty"),
               "--server-port", "47611", "--auto-exit-after", "0.1"]

    class ServerForm(Form):
        # Its entries are saved in the order of a hash map, which differs
        # from run to run.
        def read(self):
            return config_entries(read_bytes(self.target))

        def start(self, version):
            out = open(log, "w")
            try:
                return subprocess.Popen(self.commands[version], env=dict(ENV, **server_env), stdout=out,
                                        stderr=subprocess.STDOUT, cwd=home)
            finally:
                out.close()

    def loads(path):
        with open(log, errors="replace") as f:
            text = f.read()
        return os.path.exists(path) and "cannot be decoded" not in text and "cannot be read" not in text

    def removed_at_start(form_checks):
        with open(log, errors="replace") as f:
            form_checks.check("config: the next start removes the temporary file",
                              "Removed 1 temporary files of interrupted writes" in f.read())

    server = ServerForm("config", target, [command], loads, user_data)
    forms.append(server)

    # The forms run side by side, each with checks and a random source of
    # its own.
    results = [Checks() for _ in forms]

    def guarded(i, form):
        try:
            exercise(form, kills, results[i], random.Random(seed + i), removed_at_start if form is server else None)
        except Exception as error:  # noqa: BLE001 - any escape fails the form
            results[i].check(f"{form.name}: the run ends normally", False, repr(error))

    threads = [threading.Thread(target=guarded, args=(i, form)) for i, form in enumerate(forms)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for result in results:
        checks.passed += result.passed
        checks.failed += result.failed
    checks.check("config: the saved file keeps the seeded entries", len(server.versions[0] or []) == 20002,
                 str(len(server.versions[0] or [])))

    # A stale temporary file of another target goes at the next start too.
    stale = temp_for(os.path.join(user_data, "Other.keConfig"))
    with open(stale, "wb") as f:
        f.write(b"cut short")
    server.complete(0)
    checks.check("config: a start removes every stale temporary file", temp_files(user_data) == [],
                 str(temp_files(user_data)))

    print("crash writes: %d passed, %d failed" % (checks.passed, checks.failed))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    if len(sys.argv) in (4, 5) and sys.argv[1] == "run":
        count = int(sys.argv[4]) if len(sys.argv) == 5 else int(os.environ.get("KE_CRASH_KILLS", "20"))
        sys.exit(run(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]), count))
    print(__doc__)
    sys.exit(2)
