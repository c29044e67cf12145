# Pauses and resumes a running share by SIGUSR2, then interrupts it: each
# signal goes once the step before it shows (the file's first bytes, the
# pause's and the resume's notifications in the timeline), at most 120 s in
# all. Prints the host's standard output and standard error; exits with its
# exit code.
#   python3 pause_by_signal.py <folder> <host> <arguments...>
import os
import signal
import subprocess
import sys
import time

folder, command = sys.argv[1], sys.argv[2:]
host = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
deadline = time.monotonic() + 120


def timeline():
    try:
        with open(os.path.join(folder, "timeline.txt")) as file:
            return file.read()
    except OSError:
        return ""


def recorded():
    try:
        return any(name.startswith("recording.") and os.path.getsize(os.path.join(folder, name)) > 0
                   for name in os.listdir(folder))
    except OSError:
        return False


steps = [(recorded, signal.SIGUSR2),
         (lambda: "13800834 from VANTRELL_SCREENSHARE_uuid (2," in timeline(), signal.SIGUSR2),
         (lambda: "13800834 from VANTRELL_SCREENSHARE_uuid (3," in timeline(), signal.SIGINT)]
for ready, sent in steps:
    while not ready() and host.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    if host.poll() is not None:
        break
    host.send_signal(sent if time.monotonic() < deadline else signal.SIGINT)
output, _ = host.communicate()
sys.stdout.write(output.decode(errors="replace"))
sys.exit(host.returncode)
