"""scripts/run twice at once in one checkout, as a new user may start it.

Runs two copies of scripts/run in a copy of the checkout's scripts whose
release build folder is the given build's bin folder, with a `cmake` that
does nothing (the build is made already) and older run homes beside them:
both exit 0; each has a home of its own with its own client log; neither
log holds a shader or token error; a run whose client joined the other's
server (kept up until that run has ended) says that another run of this
build started it; the homes beyond the last five are pruned, each run
pruning when it starts, but not one that a running run holds.

Usage: run_twice.py run <repository> <bin folder> <work folder>
Prints "run twice: N passed, M failed".
"""

import fcntl
import glob
import os
import shutil
import signal
import subprocess
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Support"))
from checks import Checks, command_line, wait_for  # noqa: E402


def make_checkout(repository, bin_folder, root):
    """The scripts and a release build folder that is the given bin folder."""
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, "scripts"))
    for name in ("run", "install-deps"):
        shutil.copy(os.path.join(repository, "scripts", name), os.path.join(root, "scripts", name))
    os.makedirs(os.path.join(root, "build", "release"))
    os.symlink(bin_folder, os.path.join(root, "build", "release", "bin"))
    tools = os.path.join(root, "tools")
    os.makedirs(tools)
    with open(os.path.join(tools, "cmake"), "w") as fake:
        fake.write("#!/bin/sh\nexit 0\n")
    os.chmod(os.path.join(tools, "cmake"), 0o755)
    return tools


def old_homes(root):
    """Seven older homes; the second newest is held as a running run holds
    its own."""
    homes = os.path.join(root, "build", "release", "run-homes")
    names = [f"20000101-00000{i}-1{i}" for i in range(7)]
    for name in names:
        os.makedirs(os.path.join(homes, name))
    held = open(os.path.join(homes, names[1], ".running"), "w")
    fcntl.flock(held, fcntl.LOCK_EX)
    return homes, names, held


def serving(homes):
    """Whether a run's server listens: it writes its ports file then. The
    client's log cannot tell, since its lines reach the file a buffer at a
    time."""
    return bool(glob.glob(os.path.join(homes, "2*", "Kelvora", "Kelvora Studio", "UserData", "server.xml")))


def client_of(run):
    """The process id of the client that a run's script started, if it runs."""
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{entry}/comm") as f:
                name = f.read().strip()
        except (OSError, ValueError, IndexError):
            continue
        if parent == run.pid and name == "kelvora":
            return int(entry)
    return None


def main():
    args = command_line(__doc__, 3)
    if args is None:
        return 2
    repository, bin_folder, root = args
    checks = Checks()
    tools = make_checkout(repository, bin_folder, root)
    homes, names, held = old_homes(root)
    env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"], ASAN_OPTIONS="detect_leaks=0")
    runs = []
    # The second starts once the first's server listens. The first's client
    # plays until the second has ended, then quits as at a window close, so
    # however slowly the second starts it finds that server still there.
    for index, seconds in enumerate(("200", "30")):
        out = open(os.path.join(root, f"run{index}.out"), "w")
        runs.append((subprocess.Popen([os.path.join(root, "scripts", "run"), "--auto-exit-after", seconds],
                                      env=env, stdout=out, stderr=subprocess.STDOUT), out))
        if index == 0:
            wait_for(lambda: serving(homes), 120)
    for index, (process, out) in reversed(list(enumerate(runs))):
        if index == 0 and (client := client_of(process)) is not None:
            os.kill(client, signal.SIGTERM)
        try:
            process.wait(timeout=200)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        out.close()
    held.close()
    outputs = []
    for index, (process, _) in enumerate(runs):
        with open(os.path.join(root, f"run{index}.out"), errors="replace") as f:
            outputs.append(f.read())
        checks.check(f"run {index} exits 0", process.returncode == 0, outputs[-1][-3000:])

    logs = [line.split("client log: ", 1)[1].strip() for text in outputs for line in text.splitlines()
            if line.startswith("client log: ")]
    checks.check("each run names a client log of its own",
                 len(logs) == 2 and all(os.path.isfile(path) for path in logs) and logs[0] != logs[1] and
                 logs[0].split("/Kelvora/")[0] != logs[1].split("/Kelvora/")[0], logs)
    for path in glob.glob(os.path.join(homes, "*", "**", "*.log"), recursive=True):
        with open(path, errors="replace") as f:
            text = f.read()
        checks.check(f"{os.path.basename(path)} holds no shader error",
                     "Failed to create shader program" not in text, path)
        # The sign-in's info line says where tokens are kept; only a
        # warning or error about them is a fault.
        token_faults = [line for line in text.splitlines()
                        if "token" in line and ("[error]" in line or "[warning]" in line)]
        checks.check(f"{os.path.basename(path)} holds no token error", not token_faults, token_faults[:3])
    checks.check("the run that joined names the other run's server",
                 any("the client joined the server that another run of this build started" in text
                     for text in outputs), outputs[1][-2000:])
    checks.check("no run calls that server another program's",
                 not any("another program runs" in text for text in outputs))

    left = sorted(os.listdir(homes))
    ours = [name for name in left if not name.startswith("20000101")]
    checks.check("both homes are kept", len(ours) == 2, left)
    checks.check("the older homes beyond the last five are pruned, the held one kept",
                 [name for name in left if name.startswith("20000101")] == [names[1], names[4], names[5], names[6]],
                 left)
    return checks.report("run twice")


if __name__ == "__main__":
    sys.exit(main())
