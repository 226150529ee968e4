#!/usr/bin/env python3
"""koraxctl's read-back, measured against korax-emu: verify and dump of 1 MiB through the board
helper and through md, in wall time with --fast and in the guest time of a real 115200 line
(the emulator paced: guest time follows the wall clock, as on a board).

Prints one row per figure with its target; nothing is asserted. The md path on a paced line
takes about 35 minutes per MiB, so it is measured on --md-kib (default 64) and scaled.

usage: koraxctl_bench.py [BUILD_DIR] [--md-kib N] [--skip-paced]
"""
import argparse
import os
import random
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LINE_RATE = 115200 / 10  # bytes/s at 115200 8N1
ADDR = 0x0C008000


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Emu:
    def __init__(self, build, work, fast):
        self.tcp = free_port()
        self.tftp = free_port(socket.SOCK_DGRAM)
        args = [os.path.join(build, "emu", "korax-emu"), "-pflash", os.path.join(work, "flash.bin"),
                "--no-board-log", "-nic", f"user,hostfwd=udp:127.0.0.1:{self.tftp}-:69",
                "-serial", f"tcp:127.0.0.1:{self.tcp}"]
        if fast:
            args.append("--fast")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=20)


def ctl(build, emu, *args):
    cmd = [os.path.join(build, "koraxctl", "koraxctl"), "-q", "-t", "30", "-p",
           f"tcp:127.0.0.1:{emu.tcp}", "--tftp", f"127.0.0.1:{emu.tftp}"] + list(args)
    start = time.monotonic()
    r = subprocess.run(cmd, capture_output=True, text=True)
    took = time.monotonic() - start
    if r.returncode != 0:
        sys.exit(f"koraxctl {' '.join(args)} failed ({r.returncode}): {r.stderr}")
    return took


def measure(build, work, fast, size, helper):
    data = os.path.join(work, f"data{size}.bin")
    back = os.path.join(work, "back.bin")
    with open(data, "wb") as f:
        f.write(random.Random(size).randbytes(size))
    emu = Emu(build, work, fast)
    try:
        ctl(build, emu, "info")
        load = ctl(build, emu, "load", data)
        how = [] if helper else ["--no-helper"]
        verify = ctl(build, emu, "verify", data, hex(ADDR), *how)
        dump = ctl(build, emu, "dump", hex(ADDR), str(size), "-o", back, *how)
        with open(data, "rb") as a, open(back, "rb") as b:
            if a.read() != b.read():
                sys.exit("the dump differs from the data")
    finally:
        emu.stop()
    return load, verify, dump


def row(what, value, target=""):
    print(f"{what:<58} {value:>14}  {target}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "host"))
    p.add_argument("--md-kib", type=int, default=64)
    p.add_argument("--skip-paced", action="store_true")
    a = p.parse_args()
    mib = 1 << 20
    small = a.md_kib * 1024
    with tempfile.TemporaryDirectory() as work:
        print(f"{'figure (1 MiB unless said)':<58} {'value':>14}  target")
        load, verify, dump = measure(a.build, work, True, mib, True)
        row("--fast, helper: upload (TFTP load)", f"{load:.2f} s")
        row("--fast, helper: verify", f"{verify:.2f} s", f"<= 2x upload ({2 * load:.2f} s)")
        row("--fast, helper: dump", f"{dump:.2f} s")
        _, verify_md, dump_md = measure(a.build, work, True, small, False)
        scale = mib / small
        row(f"--fast, md: verify ({a.md_kib} KiB x {scale:.0f})", f"{verify_md * scale:.1f} s")
        row(f"--fast, md: dump ({a.md_kib} KiB x {scale:.0f})", f"{dump_md * scale:.1f} s")
        if a.skip_paced:
            return
        load, verify, dump = measure(a.build, work, False, mib, True)
        row("115200 line (paced), helper: upload (TFTP load)", f"{load:.2f} s")
        row("115200 line (paced), helper: verify", f"{verify:.2f} s",
            f"<= 2x upload ({2 * load:.2f} s)")
        row("115200 line (paced), helper: dump", f"{dump:.1f} s",
            f">= 90 % of line rate ({mib / LINE_RATE / 0.9:.1f} s)")
        row("115200 line (paced), helper: dump rate", f"{mib / dump / LINE_RATE * 100:.1f} %",
            ">= 90 %")
        _, verify_md, dump_md = measure(a.build, work, False, small, False)
        row(f"115200 line (paced), md: verify ({a.md_kib} KiB x {scale:.0f})",
            f"{verify_md * scale:.0f} s")
        row(f"115200 line (paced), md: dump ({a.md_kib} KiB x {scale:.0f})",
            f"{dump_md * scale:.0f} s")


if __name__ == "__main__":
    main()
