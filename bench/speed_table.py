#!/usr/bin/env python3
"""korax-emu speed, measured as a user meets it, in one table.

Starts korax-emu (the console on pipes, Ctrl-A s for the guest clock) and host programs and
prints, for each figure, the value and the target it is compared with:
  real-time factor with --fast: boot to the prompt, idle at the prompt, a 1 MiB TFTP load,
  a 60 KB prog; host CPU at the idle prompt without --fast and the echo of a typed key; the
  1 MiB put against in.tftpd on loopback; guest instructions per TFTP block; comload's rate
  against the line rate.
Nothing is asserted: the table is for reading. --cpu-seconds shortens the CPU sample (CI).
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LINE_RATE = 115200 / 10  # bytes/s of the console at 115200 8N1
DOWNLOAD_ADDR = 0x0C008000


class Emu:
    """One korax-emu process with its console on pipes."""

    def __init__(self, exe, args, cwd):
        self.proc = subprocess.Popen([exe] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd=cwd)
        self.started = time.monotonic()
        self.out = bytearray()
        self.err = bytearray()
        self.lock = threading.Lock()
        for stream, buf in ((self.proc.stdout, self.out), (self.proc.stderr, self.err)):
            threading.Thread(target=self._pump, args=(stream, buf), daemon=True).start()

    def _pump(self, stream, buf):
        while True:
            data = os.read(stream.fileno(), 65536)
            if not data:
                return
            with self.lock:
                buf.extend(data)

    def wait_for(self, text, since=0, timeout=60.0, stream="out"):
        """Wall time when `text` appeared in the output after offset `since`; None on time-out."""
        needle = text.encode() if isinstance(text, str) else text
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                buf = self.out if stream == "out" else self.err
                found = (needle.search(buf, since) if isinstance(needle, re.Pattern)
                         else buf.find(needle, since) >= 0)
                if found:
                    return time.monotonic()
            if self.proc.poll() is not None:
                return None
            time.sleep(0.0005)
        return None

    def mark(self):
        with self.lock:
            return len(self.out)

    def type(self, data):
        self.proc.stdin.write(data.encode() if isinstance(data, str) else data)
        self.proc.stdin.flush()

    def guest(self):
        """(guest seconds, wall time) from the emulator's statistics line."""
        with self.lock:
            since = len(self.err)
        wall = time.monotonic()
        self.type(b"\x01s")
        if self.wait_for("MIPS", since, 10, "err") is None:
            raise RuntimeError("no statistics from korax-emu")
        with self.lock:
            text = self.err[since:].decode(errors="replace")
        return float(re.search(r"guest time ([0-9.]+) s", text).group(1)), wall

    def executed(self):
        """Guest instructions run so far, not counting the passes of waiting loops it skipped."""
        with self.lock:
            since = len(self.err)
        self.type(b"\x01s")
        if self.wait_for(re.compile(rb"skipped \d+ times, \d+ instructions"), since, 10, "err") is None:
            raise RuntimeError("no statistics from korax-emu")
        with self.lock:
            text = self.err[since:].decode(errors="replace")
        total = int(re.search(r"guest instructions (\d+)", text).group(1))
        return total - int(re.search(r"skipped \d+ times, (\d+) instructions", text).group(1))

    def stderr_text(self):
        with self.lock:
            return self.err.decode(errors="replace")

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.terminate()
                self.proc.wait()


def prompt_wait(emu, since=0, timeout=60.0):
    t = emu.wait_for("\\>", since, timeout)
    if t is None:
        raise RuntimeError("no prompt; stderr: " + emu.stderr_text())
    return t


def has_option(exe, option):
    return option in subprocess.run([exe, "--help"], capture_output=True, text=True).stdout


def boot(exe, tmp):
    """Real-time factor of boot to the prompt with --fast, process start included."""
    # The guest time of the prompt, from a run that takes every pass: the statistics asked for
    # as soon as the prompt shows overshoot it by little.
    slow = ["--no-idle-skip"] if has_option(exe, "--no-idle-skip") else []
    e = Emu(exe, ["--fast", "-nic", "none"] + slow, tmp)
    prompt_wait(e)
    guest_s, _ = e.guest()
    e.close()
    best = None
    for _ in range(3):
        e = Emu(exe, ["--fast", "-nic", "none"], tmp)
        wall = prompt_wait(e) - e.started
        e.close()
        best = wall if best is None else min(best, wall)
    return guest_s / best, guest_s, best


def idle_fast(exe, tmp):
    """Real-time factor at the idle prompt with --fast (the default network on): guest time by
    the emulator's own clock between statistics at least 10 s of guest time and 50 ms apart, so
    that process start (in the boot row) is not in it."""
    e = Emu(exe, ["--fast", "-nic", "user,hostfwd=udp:127.0.0.1:0-:69"], tmp)
    prompt_wait(e)
    g1, w1 = e.guest()
    g2, w2 = g1, w1
    while g2 - g1 < 10 and w2 - w1 < 30:
        time.sleep(0.05)
        g2, w2 = e.guest()
    e.close()
    return (g2 - g1) / (w2 - w1), g2 - g1, w2 - w1


def tftp_port(emu):
    if emu.wait_for("127.0.0.1 ", 0, 10, "err") is None:
        raise RuntimeError("no network: " + emu.stderr_text())
    return int(re.search(r"127\.0\.0\.1 (\d+)", emu.stderr_text()).group(1))


def put(port, path, remote):
    start = time.monotonic()
    r = subprocess.run(["tftp", "-m", "binary", "127.0.0.1", str(port), "-c", "put", path, remote],
                       capture_output=True, text=True, timeout=300)
    if r.returncode != 0 or r.stdout.strip():
        raise RuntimeError("tftp: " + r.stdout + r.stderr)
    return time.monotonic() - start


def wire_seconds(frame_bytes):
    """Time a frame keeps the board's 10 Mbit/s wire busy (preamble, padding, FCS, gap)."""
    return (8 + max(frame_bytes, 60) + 4 + 12) * 8 / 10e6


def tftp_load(exe, tmp, path, size):
    """A 1 MiB load with --fast: (real-time factor, put seconds). The guest time of the load is
    what the board needs for it: the instructions it ran (at 2 cycles each at the monitor's 64 MHz)
    and the wire time of its blocks and acknowledgements. The guest time that passed is no
    measure: while the board waits for the client, --fast runs its clock ahead in long steps."""
    e = Emu(exe, ["--fast", "-nic", "user,hostfwd=udp:127.0.0.1:0-:69"], tmp)
    port = tftp_port(e)
    prompt_wait(e)
    m = e.mark()
    e.type("load\r")
    if e.wait_for("ESC key to exit\r\n", m) is None:
        raise RuntimeError("load did not start")
    n1 = e.executed()
    m = e.mark()
    seconds = put(port, path, "bench.bin")
    if e.wait_for("receive %x bytes.\r\n\\>" % size, m, 60) is None:
        raise RuntimeError("load did not finish")
    n2 = e.executed()
    e.close()
    blocks = size // 512 + 1
    wire = blocks * (wire_seconds(14 + 20 + 8 + 4 + 512) + wire_seconds(14 + 20 + 8 + 4))
    return ((n2 - n1) * 2 / 64e6 + wire) / seconds, seconds


def tftpd_put(tmp, path):
    """The same put to an in.tftpd of our own on a free loopback port."""
    root = tempfile.mkdtemp(prefix="tftpd-", dir=tmp)
    os.chmod(root, 0o777)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    args = ["in.tftpd", "--listen", "--foreground", "--create", "--address",
            "127.0.0.1:%d" % port]
    remote = os.path.join(root, "bench.bin")
    if os.geteuid() == 0:  # as root it changes into the directory and to an unprivileged user
        args += ["--secure", root]
        remote = "bench.bin"
    else:
        args += [root]
    server = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        time.sleep(0.2)
        if server.poll() is not None:
            raise RuntimeError("in.tftpd: " + server.stderr.read().decode())
        seconds = put(port, path, remote)
        with open(os.path.join(root, "bench.bin"), "rb") as got, open(path, "rb") as want:
            if got.read() != want.read():
                raise RuntimeError("in.tftpd: the file differs")
        return seconds
    finally:
        server.terminate()
        server.wait()


def prog_run(exe, tmp, data, size, extra):
    """One prog of `size` bytes with --fast: (guest seconds between statistics at its question
    and after its prompt, wall seconds from the key that starts it to that prompt)."""
    e = Emu(exe, ["--fast", "-nic", "none", "--image", "%s@0x%x" % (data, DOWNLOAD_ADDR)] + extra,
            tmp)
    prompt_wait(e)
    m = e.mark()
    e.type("prog 100000 %x %x\r" % (DOWNLOAD_ADDR, size))
    if e.wait_for("[y/n]", m) is None:
        raise RuntimeError("prog did not ask")
    g1, _ = e.guest()
    m = e.mark()
    start = time.monotonic()
    e.type("y")
    end = prompt_wait(e, m, 300)
    g2, _ = e.guest()
    e.close()
    return g2 - g1, end - start


def prog(exe, tmp, size):
    """Real-time factor of a prog of `size` bytes with --fast: the command's guest time over its
    wall time. The guest time comes from a run that takes every pass, as boot's does: with its
    waiting loops skipped the idle prompt around the statistics adds seconds of guest time."""
    data = os.path.join(tmp, "prog.bin")
    with open(data, "wb") as f:
        f.write(bytes((i * 13 + 5) & 0xFF for i in range(size)))
    slow = ["--no-idle-skip"] if has_option(exe, "--no-idle-skip") else []
    guest_s, _ = prog_run(exe, tmp, data, size, slow)
    _, wall = prog_run(exe, tmp, data, size, [])
    return guest_s / wall, guest_s, wall


def cpu_idle(exe, tmp, seconds, nic="user,hostfwd=udp:127.0.0.1:0-:69"):
    """Host CPU % at the idle prompt, paced to the wall clock; and the echo time of a key."""
    e = Emu(exe, ["-nic", nic], tmp)
    prompt_wait(e)
    time.sleep(1)
    tick = os.sysconf("SC_CLK_TCK")

    def cpu():
        with open("/proc/%d/stat" % e.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / tick

    c1, w1 = cpu(), time.monotonic()
    time.sleep(seconds)
    c2, w2 = cpu(), time.monotonic()
    echoes = []
    for key in "abcde":
        m = e.mark()
        sent = time.monotonic()
        e.type(key)
        shown = e.wait_for(key, m, 5)
        if shown is not None:
            echoes.append(shown - sent)
        time.sleep(0.2)
    e.close()
    echo_ms = 1000 * sorted(echoes)[len(echoes) // 2] if echoes else float("nan")
    return 100 * (c2 - c1) / (w2 - w1), echo_ms


def block_instructions(bench):
    if not os.path.exists(bench):
        return None
    r = subprocess.run([bench], capture_output=True, text=True, timeout=300)
    m = re.search(r"TFTP block \| (\d+)", r.stdout)
    return int(m.group(1)) if m else None


def comload(exe, tmp, size):
    """comload of `size` bytes with --fast: bytes/s of wall time, from the first byte written to
    the monitor's count (which follows a pause of its own poll budget)."""
    data = bytes(((i * 7 + 3) & 0xFF) or 2 for i in range(size)).replace(b"\x01", b"\x02")
    e = Emu(exe, ["--fast", "-nic", "none"], tmp)
    prompt_wait(e)
    m = e.mark()
    e.type("comload\r")
    if e.wait_for("comload\r\n", m) is None:
        raise RuntimeError("comload did not start")
    m = e.mark()
    start = time.monotonic()
    e.type(data)
    done = e.wait_for("Received 0x%x bytes" % size, m, 300)
    if done is None:
        raise RuntimeError("comload did not finish: " + e.out[m:].decode(errors="replace"))
    e.close()
    return size / (done - start)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--emu", default=os.path.join(ROOT, "build/host/emu/korax-emu"))
    parser.add_argument("--block-bench", default=os.path.join(ROOT, "build/host/bench/tftp_block_bench"))
    parser.add_argument("--cpu-seconds", type=float, default=30)
    parser.add_argument("--runs", type=int, default=3, help="TFTP puts per side, in turns (best counts)")
    a = parser.parse_args()
    for program in ("tftp", "in.tftpd"):
        if not shutil.which(program) and not os.path.exists("/usr/sbin/" + program):
            sys.exit("needs %s (tools/bootstrap.sh installs it)" % program)
    os.environ["PATH"] += os.pathsep + "/usr/sbin"
    rows = []

    def row(name, value, target):
        rows.append((name, value, target))
        print("  %s: %s" % (name, value), file=sys.stderr, flush=True)

    with tempfile.TemporaryDirectory(prefix="korax-speed-") as tmp:
        mib = os.path.join(tmp, "mib.bin")
        with open(mib, "wb") as f:
            f.write(os.urandom(1 << 20))
        rtf, guest_s, wall = boot(a.emu, tmp)
        row("boot to prompt, --fast", "%.1fx (%.0f ms guest, %.0f ms wall)" % (rtf, guest_s * 1e3, wall * 1e3), ">= 10x")
        rtf, guest_s, wall = idle_fast(a.emu, tmp)
        row("idle at the prompt, --fast", "%.0fx (%.1f s guest in %.2f s)" % (rtf, guest_s, wall), ">= 100x")
        # Board and in.tftpd puts take turns, so that both sides meet the same load of a shared
        # machine (measured one side after the other, the ratio swung with that load).
        load, tftpd = [], []
        for _ in range(a.runs):
            load.append(tftp_load(a.emu, tmp, mib, 1 << 20))
            tftpd.append(tftpd_put(tmp, mib))
        rtf, seconds = max(load)
        row("1 MiB TFTP load, --fast", "%.1fx (%.2f s guest, %.2f s wall)" % (rtf, rtf * seconds, seconds), ">= 5x")
        rtf, guest_s, wall = prog(a.emu, tmp, 60 * 1024)
        row("60 KB prog, --fast", "%.1fx (%.0f ms guest, %.0f ms wall)" % (rtf, guest_s * 1e3, wall * 1e3), ">= 5x")
        cpu, echo = cpu_idle(a.emu, tmp, a.cpu_seconds)
        row("host CPU at the idle prompt (paced, %.0f s)" % a.cpu_seconds, "%.2f %%" % cpu, "< 2 %")
        row("echo of a typed key (paced, median)", "%.1f ms" % echo, "a few ms")
        cpu, _ = cpu_idle(a.emu, tmp, a.cpu_seconds, "none")
        row("host CPU at the idle prompt, -nic none (paced, %.0f s)" % a.cpu_seconds, "%.2f %%" % cpu, "< 2 %")
        board = min(s for _, s in load)
        best = min(tftpd)
        turns = sorted(b / t for (_, b), t in zip(load, tftpd))
        row("1 MiB put: board --fast / in.tftpd",
            "%.1fx (%.2f s / %.2f s; median of turns %.1fx)" % (board / best, board, best, turns[len(turns) // 2]),
            "<= 3x")
        n = block_instructions(a.block_bench)
        row("guest instructions per TFTP block", str(n) if n else "(tftp_block_bench not built)", "<= 6000")
        rate = comload(a.emu, tmp, 64 * 1024)
        row("comload of 64 KB, --fast (all bytes stored)", "%.0f B/s, %.1fx the line rate" % (rate, rate / LINE_RATE), "line rate %.0f B/s" % LINE_RATE)

    width = [max(len(r[i]) for r in rows + [("measure", "value", "target")]) for i in range(3)]
    line = "| %-*s | %-*s | %-*s |"
    print(line % (width[0], "measure", width[1], "value", width[2], "target"))
    print("|" + "|".join("-" * (w + 2) for w in width) + "|")
    for r in rows:
        print(line % (width[0], r[0], width[1], r[1], width[2], r[2]))


if __name__ == "__main__":
    main()
