"""A windowed client whose X server goes away closes as on SIGTERM.

Starts an Xvfb of its own (the display number it picks itself), a windowed
`kelvora --render-device GL` on it in a data home of its own, waits until the
client renders frames, then kills the X server. The client ends by itself
with exit code 0, its log says "Display lost: " with the reason and that the
exit was asked for because of it, and there is no crash report (nothing in
its ".sentry-native" folder) and no "terminate called".

Usage: display_lost.py run <kelvora> <work folder>
Prints "display lost: N passed, M failed".
"""

import os
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Support"))
from checks import Checks, command_line, wait_for  # noqa: E402


def start_xvfb():
    """The X server and its display name, once it accepts clients."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x720x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            break
        number += chunk
    os.close(read)
    return xvfb, ":" + number.decode().strip()


def main():
    args = command_line(__doc__, 2)
    if args is None:
        return 2
    kelvora, work = os.path.abspath(args[0]), os.path.abspath(args[1])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    checks = Checks()
    xvfb, display = start_xvfb()
    log_path = os.path.join(work, "client.out")

    def log():
        with open(log_path, errors="replace") as file:
            return file.read()

    env = dict(os.environ, DISPLAY=display, XDG_DATA_HOME=os.path.join(work, "xdg"),
               ASAN_OPTIONS="detect_leaks=0")
    with open(log_path, "w") as out:
        client = subprocess.Popen([kelvora, "--render-device", "GL", "--force-stdout-logsink", "1",
                                   "--auto-exit-after", "120", "--client-vram-mb", "128"],
                                  cwd=work, env=env, stdout=out, stderr=subprocess.STDOUT)
    try:
        drawing = wait_for(lambda: "Studio::Init done." in log(), 90)
        checks.check("the client opens its window", drawing, log()[-3000:])
        time.sleep(0.5)  # a few frames on the window
        xvfb.kill()
        xvfb.wait()
        try:
            code = client.wait(timeout=30)
        except subprocess.TimeoutExpired:
            code = None
        text = log()
        checks.check("the client exits 0 by itself", code == 0, f"exit {code}: {text[-3000:]}")
        checks.check("its log says why", "Display lost: the connection to the X display " + display in text and
                     "App exit requested: display lost: " in text, text[-3000:])
        reports = os.path.join(work, "xdg", "Kelvora", "Kelvora Studio", "UserData", ".sentry-native")
        written = [name for _, _, files in os.walk(reports) for name in files]
        checks.check("no abort and no crash report", "terminate called" not in text and
                     "AddressSanitizer" not in text and not written, (written, text[-3000:]))
    finally:
        if client.poll() is None:
            client.send_signal(signal.SIGKILL)
            client.wait()
        if xvfb.poll() is None:
            xvfb.kill()
            xvfb.wait()
    return checks.report("display lost")


if __name__ == "__main__":
    sys.exit(main())
