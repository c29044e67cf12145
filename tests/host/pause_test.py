# Pauses in the middle of recordings, as a user makes them: SIGUSR2, and the
# p key on a pseudo-terminal the host has as its controlling terminal. Reads
# back what was written (ffprobe for the video, Python's wave for y4m's sound)
# and the --json summary: the paused span is cut out of every stream, the
# video and the sound end together, and the terminal gets its mode back.
# Each step waits for what the one before it shows (files, timeline lines),
# 120 s at most; nothing here depends on how fast the machine is.
#   python3 pause_test.py <host> <ffprobe> <work folder>
import json
import os
import pty
import shutil
import signal
import subprocess
import sys
import termios
import time
import wave

HOST, FFPROBE, WORK = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "probe_recording.py")
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
os.chdir(WORK)
os.environ["XDG_STATE_HOME"] = os.path.join(WORK, "state")


def timeline(folder):
    try:
        with open(os.path.join(folder, "timeline.txt")) as file:
            return file.read()
    except OSError:
        return ""


def recorded(folder):
    try:
        return any(os.path.getsize(os.path.join(folder, name)) > 0
                   for name in os.listdir(folder) if name.split(".")[-1] in ("mkv", "y4m"))
    except OSError:
        return False


def begun(folder):
    """The recording's folder has its timeline: a share is starting."""
    return os.path.exists(os.path.join(folder, "timeline.txt"))


def wait_for(ready, alive, deadline):
    while not ready() and alive() and time.monotonic() < deadline:
        time.sleep(0.05)


class Piped:
    """The host with standard input from /dev/null and its output in a pipe."""

    def __init__(self, arguments):
        self.process = subprocess.Popen([HOST] + arguments, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def alive(self):
        return self.process.poll() is None

    def act(self, action):
        self.process.send_signal(action)

    def finish(self):
        out, err = self.process.communicate()
        return self.process.returncode, out.decode(errors="replace"), err.decode(errors="replace")


class OnTerminal:
    """The host on a pseudo-terminal: its controlling terminal, in the foreground."""

    def __init__(self, arguments):
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            os.execv(HOST, [HOST] + arguments)
        self.output = b""
        self.status = None
        self.mode = termios.tcgetattr(self.master)

    def drain(self):
        import select
        while select.select([self.master], [], [], 0)[0]:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                return
            if not chunk:
                return
            self.output += chunk

    def alive(self):
        self.drain()
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = status
        return self.status is None

    def act(self, action):
        if isinstance(action, bytes):
            os.write(self.master, action)
        else:
            os.kill(self.pid, action)

    def finish(self):
        while self.alive():
            time.sleep(0.05)
        self.drain()
        # The slave's mode, read through the master before the last close.
        lflag = termios.tcgetattr(self.master)[3]
        self.restored = (lflag & termios.ICANON) != 0 and (lflag & termios.ECHO) != 0
        os.close(self.master)
        return os.waitstatus_to_exitcode(self.status), self.output.decode(errors="replace"), ""


def run(kind, arguments, folder, steps):
    host = kind(arguments)
    deadline = time.monotonic() + 120
    for ready, action in steps:
        wait_for(lambda: ready(folder), host.alive, deadline)
        if not host.alive():
            break
        host.act(action if time.monotonic() < deadline else signal.SIGINT)
    code, out, err = host.finish()
    return host, code, out, err


def probe(path):
    result = subprocess.run([sys.executable, PROBE, FFPROBE, path], capture_output=True,
                            text=True)
    if result.returncode != 0:
        raise AssertionError("ffprobe: " + result.stderr)
    return json.loads(result.stdout)


def y4m_seconds(path):
    result = subprocess.run([FFPROBE, "-v", "error", "-count_frames", "-select_streams", "v:0",
                             "-show_entries", "stream=r_frame_rate,nb_read_frames", "-of",
                             "json", path], capture_output=True, text=True)
    stream = json.loads(result.stdout)["streams"][0]
    assert stream["r_frame_rate"] == "15/1", stream
    return int(stream["nb_read_frames"]) / 15


def wav_seconds(path):
    with wave.open(path) as sound:
        return sound.getnframes() / sound.getframerate()


def held_a_second(seen):
    """A predicate: seen(folder) has held for a second since it was first true
    (a pause at least that long, or some recording after a resume)."""
    since = None

    def ready(folder):
        nonlocal since
        if not seen(folder):
            return False
        since = since or time.monotonic()
        return time.monotonic() - since >= 1

    return ready


def paused(folder):
    return "paused by" in timeline(folder)


def resumed(folder):
    return "resumed by" in timeline(folder)


def check_cut(summary, video, sound, name):
    """The span is cut: the file is as long as the summary says, shorter than the
    wall time by the pauses, and its sound ends with its video."""
    paused = summary["pausedSeconds"]
    assert paused >= 1, (name, summary)
    assert abs(video - summary["recordedSeconds"]) <= 0.1, (name, video, summary)
    assert video + paused <= summary["elapsedSeconds"] + 0.2, (name, video, summary)
    if sound is not None:
        assert abs(video - sound) <= 0.1, (name, video, sound)


def encoded_case():
    name = "mkv-signal"
    host, code, out, err = run(Piped, ["share", "desktop", "0", "--seconds", "600", "--audio",
                                       "--json", "--out", name],
                               name, [(recorded, signal.SIGUSR2),
                                      (held_a_second(paused), signal.SIGUSR2),
                                      (held_a_second(resumed), signal.SIGINT)])
    assert code == 130, (code, out, err)
    summary = json.loads(out)
    for field in ("elapsedSeconds", "frames", "fileBytes", "bitRateKbps", "pauses"):
        assert field in summary, (field, summary)
    assert summary["stopped"] == "interrupted", summary
    assert summary["fileBytes"] == os.path.getsize(name + "/recording.mkv"), summary
    recorded_seconds = summary["recordedSeconds"]
    assert abs(summary["bitRateKbps"] - summary["fileBytes"] * 8 / recorded_seconds / 1000) < 1
    assert [pause["by"] for pause in summary["pauses"]] == ["SIGUSR2"], summary
    assert not summary["pauses"][0]["toEnd"], summary
    probed = probe(name + "/recording.mkv")
    check_cut(summary, probed["video"]["endMs"] / 1000, probed["audio"]["endMs"] / 1000, name)
    lines = timeline(name)
    assert "paused by SIGUSR2" in lines and "resumed by SIGUSR2" in lines, lines


def raw_case(command, name, first=recorded):
    """first: when the first SIGUSR2 goes; begun sends it while the share is
    still starting, which must count as well."""
    host, code, out, err = run(Piped, command + ["--seconds", "600", "--audio", "--format",
                                                 "y4m", "--json", "--out", name],
                               name, [(first, signal.SIGUSR2),
                                      (held_a_second(paused), signal.SIGUSR2),
                                      (held_a_second(resumed), signal.SIGINT)])
    assert code == 130, (code, out, err)
    summary = json.loads(out)
    video = y4m_seconds(name + "/video.y4m")
    check_cut(summary, video, wav_seconds(name + "/audio.wav"), name)
    assert summary["fileBytes"] == os.path.getsize(name + "/video.y4m") + os.path.getsize(
        name + "/audio.wav") - 44, summary


def key_case():
    """p pauses, p resumes, p pauses again, and the recording ends paused
    by Ctrl-C's signal: both pauses listed, the second to the end."""
    name = "mkv-keys"
    host, code, out, _ = run(OnTerminal, ["share", "desktop", "0", "--seconds", "600", "--audio",
                                          "--out", name],
                             name, [(recorded, b"p"), (held_a_second(paused), b"p"),
                                    (held_a_second(resumed), b"p"),
                                    (lambda folder: timeline(folder).count("paused by") == 2,
                                     signal.SIGINT)])
    assert code == 130, (code, out)
    assert host.restored, "the terminal was left without ICANON and ECHO"
    assert "p pauses and resumes" in out, out
    assert "kbit/s  paused" in out, "no progress line says paused:\n" + out
    assert "pauses          2, " in out and "(p key)" in out and "to the end (p key)" in out, out
    probed = probe(name + "/recording.mkv")
    video, sound = probed["video"]["endMs"] / 1000, probed["audio"]["endMs"] / 1000
    assert abs(video - sound) <= 0.1, (video, sound)


def key_ends_at_seconds_case():
    """Paused by key until --seconds runs out: the recording still ends (0),
    with the terminal restored; on a pipe the same key is never read."""
    name = "y4m-key-end"
    host, code, out, _ = run(OnTerminal, ["share", "desktop", "0", "--seconds", "4", "--format",
                                          "y4m", "--out", name], name, [(recorded, b"p")])
    assert code == 0, (code, out)
    assert host.restored, "the terminal was left without ICANON and ECHO"
    assert "to the end (p key)" in out, out
    name = "y4m-piped-key"
    process = subprocess.run([HOST, "share", "desktop", "0", "--seconds", "1", "--format", "y4m",
                              "--out", name], input=b"pppp", capture_output=True)
    assert process.returncode == 0 and b"pauses" not in process.stdout, process.stdout


cases = [("mkv, SIGUSR2, --json", encoded_case),
         ("y4m share, SIGUSR2", lambda: raw_case(["share", "desktop", "0"], "y4m-signal")),
         ("y4m capture card, SIGUSR2, -q --json", lambda: raw_case(["-q", "capture-card", "0", "--fps", "15"], "y4m-card", begun)),
         ("mkv, p key on a terminal", key_case),
         ("y4m, p key to the end", key_ends_at_seconds_case)]
passed = failed = 0
for title, case in cases:
    try:
        case()
        passed += 1
        print("ok      " + title)
    except AssertionError as error:
        failed += 1
        print("FAILED  " + title + ": " + str(error))
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
