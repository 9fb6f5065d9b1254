"""What keaudio's scripts sound like, through OpenAL Soft's wave output.

Each run gets an ALSOFT_CONF of its own (wave driver, no HRTF, 44.1 kHz
16-bit stereo into a file of its own); the runs go side by side, each plays
under 2 s. Checks:
- PlaySound("beep") mixed down, aligned, correlates above 0.99 with
  oggdec's decode of the file, at the level the volumes set (the same
  sound at half the sound volume comes out at half the level);
- after a 90 degree camera yaw a sound at the camera's new right is louder
  in the right channel, one at its new left in the left channel;
- a looping sound has no silence where it starts again.

Usage: wave_output.py run <keaudio> <work folder>
Prints "wave output: N passed, M failed".
"""

import os
import shutil
import subprocess
import sys

import numpy

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Support"))
from checks import Checks, command_line  # noqa: E402

RATE = 44100


def read_wave(path):
    """The 16-bit stereo frames of a wave file as floats, (frames, 2)."""
    with open(path, "rb") as file:
        data = file.read()
    start = data.find(b"data")
    if start < 0:
        return numpy.zeros((0, 2))
    # The length field may still be open while the file is written.
    samples = numpy.frombuffer(data[start + 8:len(data) - (len(data) - start - 8) % 4], dtype="<i2")
    return samples.reshape(-1, 2).astype(numpy.float64)


def rms(signal):
    return float(numpy.sqrt(numpy.mean(signal * signal))) if len(signal) else 0.0


def aligned_correlation(heard, reference):
    """Correlation of the reference with the part of the heard signal where
    it matches best, and that part."""
    size = 1
    while size < len(heard) + len(reference):
        size *= 2
    cross = numpy.fft.irfft(numpy.fft.rfft(heard, size) * numpy.conj(numpy.fft.rfft(reference, size)), size)
    lag = int(numpy.argmax(cross[:len(heard)]))
    part = heard[lag:lag + len(reference)]
    if len(part) < len(reference):
        return 0.0, part
    return float(numpy.corrcoef(part, reference)[0, 1]), part


class Runner:
    def __init__(self, keaudio, work):
        self.keaudio = keaudio
        self.work = work
        self.runs = {}

    def start(self, name, script, camera="0,0,0,0", seconds="1.4"):
        folder = os.path.join(self.work, name)
        os.makedirs(folder)
        conf = os.path.join(folder, "alsoft.conf")
        with open(conf, "w") as file:
            file.write(f"[general]\ndrivers = wave\nhrtf = false\nfrequency = {RATE}\nchannels = stereo\n"
                       f"sample-type = int16\n[wave]\nfile = {os.path.join(folder, 'out.wav')}\n")
        with open(os.path.join(folder, "script.lua"), "w") as file:
            file.write(script)
        env = {key: value for key, value in os.environ.items() if key != "ALSOFT_DRIVERS"}
        env["ALSOFT_CONF"] = conf
        process = subprocess.Popen([self.keaudio, "--assets", self.work, "--seconds", seconds, "--camera", camera,
                                    os.path.join(folder, "script.lua")],
                                   env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.runs[name] = (process, folder)

    def finish(self, name):
        process, folder = self.runs[name]
        output, _ = process.communicate(timeout=60)
        return process.returncode, output, read_wave(os.path.join(folder, "out.wav"))


def main():
    args = command_line(__doc__, 2)
    if args is None:
        return 2
    keaudio, work = os.path.abspath(args[0]), os.path.abspath(args[1])
    shutil.rmtree(work, ignore_errors=True)
    assets = os.path.join(work, "Assets")
    os.makedirs(assets)
    checks = Checks()
    beep = os.path.join(assets, "beep.ogg")
    subprocess.run(["sox", "-n", "-r", str(RATE), beep, "synth", "1", "sine", "440"], check=True)
    subprocess.run(["sox", "-n", "-r", str(RATE), os.path.join(assets, "loop.ogg"), "synth", "0.3", "sine", "220"],
                   check=True)
    raw = os.path.join(work, "beep.raw")
    subprocess.run(["oggdec", "-Q", "-R", "-o", raw, beep], check=True)
    reference = numpy.fromfile(raw, dtype="<i2").astype(numpy.float64)

    runner = Runner(keaudio, work)
    runner.start("beep", "local s = Audio:PlaySound('beep')\nprint('length', s.playbackLength)\n")
    runner.start("half", "Audio.soundVolume = 0.5\nAudio:PlaySound('beep')\n")
    # Turned 90 degrees, the camera's right is -z and its left +z.
    runner.start("right", "Audio:PlaySound('beep', Vec3(0, 0, -2))\n", camera="0,0,0,90")
    runner.start("left", "Audio:PlaySound('beep', Vec3(0, 0, 2))\n", camera="0,0,0,90")
    runner.start("loop", "Audio:PlaySound('loop', Vec3(0, 0, 0), 1, true)\n")

    code, output, heard = runner.finish("beep")
    checks.check("the beep plays", code == 0 and "length\t1.0\n" in output, output)
    mixed = heard.mean(axis=1) if len(heard) else numpy.zeros(0)
    correlation, part = aligned_correlation(mixed, reference)
    checks.check("the beep correlates with its decode", correlation > 0.99, f"correlation {correlation}")
    full_level = rms(part) / rms(reference)
    checks.check("the beep is heard", full_level > 0.05, f"level {full_level}")

    code, output, heard = runner.finish("half")
    mixed = heard.mean(axis=1) if len(heard) else numpy.zeros(0)
    correlation, part = aligned_correlation(mixed, reference)
    half_level = rms(part) / rms(reference)
    checks.check("half the sound volume gives half the level",
                 code == 0 and correlation > 0.99 and abs(half_level / full_level - 0.5) < 0.05,
                 f"{output} correlation {correlation} levels {half_level} {full_level}")

    for side, louder in (("right", 1), ("left", 0)):
        code, output, heard = runner.finish(side)
        levels = [rms(heard[:, 0]), rms(heard[:, 1])] if len(heard) else [0.0, 0.0]
        checks.check(f"a sound at the turned camera's {side} is louder there",
                     code == 0 and levels[louder] > 1.5 * levels[1 - louder], f"{output} levels {levels}")

    code, output, heard = runner.finish("loop")
    mixed = numpy.abs(heard.mean(axis=1)) if len(heard) else numpy.zeros(0)
    loud = numpy.flatnonzero(mixed > 0.02 * 32768)
    # A 220 Hz tone is quiet only near its zero crossings, well under 5 ms.
    longest = int(numpy.max(numpy.diff(loud))) if len(loud) > 1 else len(mixed)
    covered = (loud[-1] - loud[0]) / RATE if len(loud) > 1 else 0.0
    checks.check("a looping sound runs on without a gap",
                 code == 0 and covered > 1.0 and longest < 0.005 * RATE,
                 f"{output} longest quiet run {longest} frames over {covered} s")

    return checks.report("wave output")


if __name__ == "__main__":
    sys.exit(main())
