#!/usr/bin/env python3
"""korax-emu speed, measured as a user meets it, in one table.

Starts korax-emu (the console on pipes, Ctrl-A s for the guest clock) and host programs and
prints, for each figure, the median of --runs turns with the least and the most beside it, and
the target it is compared with:
  real-time factor with --fast: boot to the prompt (and what --coverage costs it, every pass
  run), idle at the prompt, a 1 MiB TFTP load,
  a 60 KB prog; host CPU at the idle prompt without --fast (with and without the network, and
  with a PWM timer left running) and the echo of a typed key; the 1 MiB put against in.tftpd on
  loopback (the ratio of each turn, board and in.tftpd one after the other); the engine runs per
  received frame and per programmed flash word (from --stats); guest instructions per TFTP block;
  comload's rate against the line rate, its bytes sent by a serial sender on the TCP console.
The turns are taken side by side: every row once, then every row again, so that each row meets
the same load of a shared machine. Nothing is asserted: the table is for reading. --cpu-seconds
shortens the CPU samples (CI).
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


def boot_guest_s(exe, tmp):
    """The guest time of the prompt, from a run that takes every pass: the statistics asked for
    as soon as the prompt shows overshoot it by little."""
    slow = ["--no-idle-skip"] if has_option(exe, "--no-idle-skip") else []
    e = Emu(exe, ["--fast", "-nic", "none"] + slow, tmp)
    prompt_wait(e)
    guest_s, _ = e.guest()
    e.close()
    return guest_s


def boot(exe, tmp, guest_s):
    """Real-time factor of boot to the prompt with --fast, process start included."""
    e = Emu(exe, ["--fast", "-nic", "none"], tmp)
    wall = prompt_wait(e) - e.started
    e.close()
    return guest_s / wall, wall


def boot_wall(exe, tmp, extra):
    """Wall time of a boot to the prompt with --fast and every pass run, process start included:
    the run where coverage has the most blocks to count."""
    e = Emu(exe, ["--fast", "-nic", "none", "--no-idle-skip"] + extra, tmp)
    wall = prompt_wait(e) - e.started
    e.close()
    return wall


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


def engine_runs(emu):
    """(engine runs per received frame, per programmed flash word) from --stats so far."""
    with emu.lock:
        since = len(emu.err)
    emu.type(b"\x01s")
    pattern = rb"engine runs \d+ \(([0-9.]+) per received frame[^,]*, ([0-9.]+) per programmed"
    if emu.wait_for(re.compile(pattern), since, 10, "err") is None:
        return float("nan"), float("nan")
    with emu.lock:
        m = re.search(pattern, bytes(emu.err[since:]))
    return float(m.group(1)), float(m.group(2))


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
    per_frame = engine_runs(e)[0]
    e.close()
    blocks = size // 512 + 1
    wire = blocks * (wire_seconds(14 + 20 + 8 + 4 + 512) + wire_seconds(14 + 20 + 8 + 4))
    return ((n2 - n1) * 2 / 64e6 + wire) / seconds, seconds, per_frame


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
    per_word = engine_runs(e)[1]
    e.close()
    return g2 - g1, end - start, per_word


def prog_data(tmp, size):
    data = os.path.join(tmp, "prog.bin")
    with open(data, "wb") as f:
        f.write(bytes((i * 13 + 5) & 0xFF for i in range(size)))
    return data


def prog_guest_s(exe, tmp, size):
    """The guest time of the prog from a run that takes every pass, as boot's: with its waiting
    loops skipped the idle prompt around the statistics adds seconds of guest time."""
    slow = ["--no-idle-skip"] if has_option(exe, "--no-idle-skip") else []
    guest_s, _, _ = prog_run(exe, tmp, prog_data(tmp, size), size, slow)
    return guest_s


def prog(exe, tmp, size, guest_s):
    """Real-time factor of a prog of `size` bytes with --fast: the command's guest time over its
    wall time; and the engine runs per programmed word from --stats."""
    _, wall, per_word = prog_run(exe, tmp, prog_data(tmp, size), size, [])
    return guest_s / wall, wall, per_word


# A program for `run` at the download address: timer 0 at 1 kHz, auto-reload, its interrupt
# masked in INTMSK; it returns to the monitor and leaves the timer running.
TIMER_PROGRAM = [
    0xE59F0030,  # ldr  r0, =TCFG0
    0xE3A0103F,  # mov  r1, #63
    0xE5801000,  # str  r1, [r0]           TCFG0: prescaler 63
    0xE3A01000,  # mov  r1, #0
    0xE5801004,  # str  r1, [r0, #4]       TCFG1: 1/2
    0xE59F1024,  # ldr  r1, =499
    0xE580100C,  # str  r1, [r0, #0xc]     TCNTB0
    0xE3A01002,  # mov  r1, #2
    0xE5801008,  # str  r1, [r0, #8]       TCON: manual update
    0xE3A01009,  # mov  r1, #9
    0xE5801008,  # str  r1, [r0, #8]       TCON: start, auto-reload
    0xE59F2010,  # ldr  r2, =INTMSK
    0xE5921000,  # ldr  r1, [r2]
    0xE3811A02,  # orr  r1, r1, #0x2000    timer 0 masked
    0xE5821000,  # str  r1, [r2]
    0xE12FFF1E,  # bx   lr
    0x01D50000,  # TCFG0
    499,
    0x01E0000C,  # INTMSK
]


def timer_program(tmp):
    path = os.path.join(tmp, "timer.bin")
    with open(path, "wb") as f:
        f.write(b"".join(w.to_bytes(4, "little") for w in TIMER_PROGRAM))
    return path


def cpu_idle(exe, tmp, seconds, nic="user,hostfwd=udp:127.0.0.1:0-:69", timer=False):
    """Host CPU % at the idle prompt, paced to the wall clock; and the echo time of a key. With
    `timer`, a program run from the prompt first leaves a PWM timer running."""
    extra = ["--image", "%s@0x%x" % (timer_program(tmp), DOWNLOAD_ADDR)] if timer else []
    e = Emu(exe, ["-nic", nic] + extra, tmp)
    prompt_wait(e)
    if timer:
        m = e.mark()
        e.type("run\r")
        if e.wait_for("[y/n]", m) is None:
            raise RuntimeError("run did not ask")
        m = e.mark()
        e.type("y")
        prompt_wait(e, m)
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
    """comload of `size` bytes with --fast, sent as a serial sender sends a file: in one piece
    into the TCP console (the emulator delivers it at the line's rate). Bytes/s of wall time from
    the first byte written to the monitor's count (which follows a pause of its own poll budget)."""
    data = bytes(((i * 7 + 3) & 0xFF) or 2 for i in range(size))
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    e = Emu(exe, ["--fast", "-nic", "none", "-serial", "tcp:127.0.0.1:%d" % port], tmp)
    try:
        deadline = time.monotonic() + 10
        while True:
            try:
                conn = socket.create_connection(("127.0.0.1", port), timeout=10)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        with conn:
            got = bytearray()

            def read_until(text, timeout=60):
                end = time.monotonic() + timeout
                while text not in got:
                    conn.settimeout(max(0.01, end - time.monotonic()))
                    chunk = conn.recv(65536)
                    if not chunk:
                        raise RuntimeError("console closed: " + got.decode(errors="replace"))
                    got.extend(chunk)
                return time.monotonic()

            read_until(b"\\>")
            for key in b"comload\r":  # typed as a person types: one key per echo
                conn.sendall(bytes([key]))
                read_until(b"comload\r\n" if key == 13 else bytes([key]))
            start = time.monotonic()
            conn.sendall(data)
            done = read_until(b"Received 0x%x bytes" % size, 300)
    finally:
        e.close()
    return size / (done - start)


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--emu", default=os.path.join(ROOT, "build/host/emu/korax-emu"))
    parser.add_argument("--block-bench", default=os.path.join(ROOT, "build/host/bench/tftp_block_bench"))
    parser.add_argument("--cpu-seconds", type=float, default=30)
    parser.add_argument("--runs", type=int, default=3, help="turns of every row (the median counts)")
    a = parser.parse_args()
    for program in ("tftp", "in.tftpd"):
        if not shutil.which(program) and not os.path.exists("/usr/sbin/" + program):
            sys.exit("needs %s (tools/bootstrap.sh installs it)" % program)
    os.environ["PATH"] += os.pathsep + "/usr/sbin"
    # name -> (format of one value, target, [values]); the rows in the order they are printed
    rows = {}

    def add(name, fmt, target, value):
        rows.setdefault(name, (fmt, target, []))[2].append(value)
        print("  %s: %s" % (name, fmt % value), file=sys.stderr, flush=True)

    with tempfile.TemporaryDirectory(prefix="korax-speed-") as tmp:
        mib = os.path.join(tmp, "mib.bin")
        with open(mib, "wb") as f:
            f.write(os.urandom(1 << 20))
        boot_s = boot_guest_s(a.emu, tmp)
        prog_s = prog_guest_s(a.emu, tmp, 60 * 1024)
        cpu = "(paced, %.0f s)" % a.cpu_seconds
        for turn in range(a.runs):
            print("turn %d of %d" % (turn + 1, a.runs), file=sys.stderr, flush=True)
            rtf, _ = boot(a.emu, tmp, boot_s)
            add("boot to prompt, --fast (%.0f ms guest)" % (boot_s * 1e3), "%.1fx", ">= 10x", rtf)
            if has_option(a.emu, "--coverage"):
                plain = boot_wall(a.emu, tmp, [])
                covered = boot_wall(a.emu, tmp, ["--coverage", os.path.join(tmp, "boot.info")])
                add("boot to prompt, every pass run: --coverage / without, ratio per turn",
                    "%.2fx", "<= 2x", covered / plain)
            rtf, _, _ = idle_fast(a.emu, tmp)
            add("idle at the prompt, --fast", "%.0fx", ">= 100x", rtf)
            rtf, board, per_frame = tftp_load(a.emu, tmp, mib, 1 << 20)
            tftpd = tftpd_put(tmp, mib)
            add("1 MiB TFTP load, --fast (guest time needed / wall)", "%.1fx", ">= 5x", rtf)
            add("1 MiB put: board --fast / in.tftpd, ratio per turn", "%.1fx", "<= 3x (goal 2x)",
                board / tftpd)
            add("1 MiB put, board --fast, wall per 512-byte block", "%.0f us", "within 2x in.tftpd",
                board / 2049 * 1e6)
            add("1 MiB put, in.tftpd, wall per 512-byte block", "%.0f us", "", tftpd / 2049 * 1e6)
            add("engine runs per received frame (to the board's answer)", "%.2f", "<= 3", per_frame)
            rtf, _, per_word = prog(a.emu, tmp, 60 * 1024, prog_s)
            add("60 KB prog, --fast", "%.1fx", ">= 5x", rtf)
            add("engine runs per programmed flash word", "%.2f", "<= 1", per_word)
            load, echo = cpu_idle(a.emu, tmp, a.cpu_seconds)
            add("host CPU at the idle prompt " + cpu, "%.2f %%", "< 1 %", load)
            add("echo of a typed key (paced, median of 5)", "%.1f ms", "a few ms", echo)
            load, _ = cpu_idle(a.emu, tmp, a.cpu_seconds, "none")
            add("host CPU at the idle prompt, -nic none " + cpu, "%.2f %%", "< 1 %", load)
            load, _ = cpu_idle(a.emu, tmp, a.cpu_seconds, timer=True)
            add("host CPU at the idle prompt, a PWM timer running " + cpu, "%.2f %%", "< 1 %",
                load)
            rate = comload(a.emu, tmp, 64 * 1024)
            add("comload of 64 KB, --fast, serial sender on the TCP console, x the line rate",
                "%.1fx", "line rate %.0f B/s" % LINE_RATE, rate / LINE_RATE)
        n = block_instructions(a.block_bench)
        if n:
            add("guest instructions per TFTP block", "%d", "<= 6000", n)

    table = [("measure", "median", "min .. max", "target")]
    for name, (fmt, target, values) in rows.items():
        spread = "%s .. %s" % (fmt % min(values), fmt % max(values)) if len(values) > 1 else ""
        table.append((name, fmt % median(values), spread, target))
    width = [max(len(r[i]) for r in table) for i in range(4)]
    line = "| " + " | ".join("%%-%ds" % w for w in width) + " |"
    print(line % table[0])
    print("|" + "|".join("-" * (w + 2) for w in width) + "|")
    for r in table[1:]:
        print(line % r)
    print("(%d turns side by side; the machine may be shared with other work)" % a.runs)


if __name__ == "__main__":
    main()
