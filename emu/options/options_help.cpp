// The text of korax-emu --help.
#include "options/options.h"

namespace emu {

// Returns one raw string literal as a new string: line breaks, quotes and backslashes appear
// exactly as typed, the text begins right at "usage:" and ends with a line break. A closing
// parenthesis directly followed by a double quote would end the literal early, so the text must
// not contain that pair. Nothing here is derived from the option table or the Options defaults: a
// new option, or a changed default such as exit code 42 or port 1234, has to be edited here by
// hand too. Some accepted spellings, such as --gdb and --serial, are not listed.
std::string HelpText() {
    return R"(usage: korax-emu [options]

The KORAX board (S3C44B0X, 2 MB NOR flash, 8 MB SDRAM, NE2000 Ethernet, UART 0 console) running
the monitor image from reset.

  -bios FILE          monitor image written to flash address 0 of a fresh flash (default:
                      ../share/korax/korax_bios.bin beside the program, or this build's image
                      when run from the build tree)
  -pflash FILE        raw 2 MB flash image kept across runs; created as a fresh board (the
                      monitor at 0, the rest erased) when it does not exist. Every program and
                      erase reaches the file as it happens; the file is locked while in use, so
                      a second emulator on it is refused
  -drive if=pflash,file=FILE[,format=raw][,snapshot=on][,readonly=on]
                      the same; snapshot=on or readonly=on reads the file but never writes or
                      locks it: the board's changes stay in memory until exit
  -snapshot           the flash file as with snapshot=on
  -device loader,file=FILE,addr=ADDR
  --image FILE@ADDR   put FILE at ADDR (flash offset below 0x200000, or SDRAM from 0x0c000000)
                      after power-on; ADDR is 0x..., ...h or decimal
  -serial BACKEND     UART 0: stdio (default), tcp:HOST:PORT[,nowait] (waits for one client
                      unless nowait), pty (prints the device path), none. TCP and pty pass the
                      board's bytes unchanged; a TCP client that stops reading loses what does
                      not fit a 64 KB buffer (counted in --stats), the board never waits for it
  -serial BACKEND,rx=paced|wire
                      how the host's bytes reach the UART, on any backend. rx=paced (default):
                      each byte once the board has read the one before, never faster than the
                      line's rate, nothing lost (a line written in one piece arrives whole).
                      rx=wire: at the baud rate, back to back, as on the real line; a byte that
                      comes before the board read the last one overruns it (lost, UERSTAT shows
                      it)
  -serial stdio[,keys=raw][,charset=raw]
                      the terminal in raw mode; the board's bytes go out unchanged except that
                      its GB2312 text is shown in the locale's charset (charset=raw: not), and
                      Backspace (0x7f) and the Home and End keys are sent as the board's line
                      editor takes them: 0x08, ESC [ H, ESC [ K (keys=raw: as the terminal sends)
  -serial BACKEND2    a second -serial: UART 1 (default none), with the same backends
  -netdev BACKEND, -nic BACKEND
                      a network backend on the NE2000 (default: user), e.g.
                      user[,hostfwd=udp:127.0.0.1:6969-:69]  tap,ifname=tap0  none
  -nographic          accepted; the board has no display
  --start ADDR        start at ADDR instead of the reset vector
  --fast              run as fast as the host can (default: guest time follows the wall clock)
  --no-idle-skip      run every pass of the monitor's waiting loops (default: passes that
                      change nothing are counted up to the next device event, same results)
  --time-limit MS     exit after MS milliseconds of guest time
  --expect-text TEXT  a checked run, for CI (unpaced, as with --fast; exit 0 passed, 1 failed,
                      4 a mistake in a scenario or check, 42 timeout): pass once TEXT came
                      on UART 0 (every one given, when several)
  --fail-text TEXT    fail once TEXT came on UART 0
  --expect-regex RE   pass once a line of UART 0 matches RE (ECMAScript; the line without CR LF)
  --fail-regex RE     fail once a line matches RE
  --timeout MS        end the run after MS milliseconds of guest time, with the exit code of
                      --timeout-exit-code N (default 42)
  --scenario FILE     run the steps of a YAML scenario (several: one after another, the board
                      switched off and on between them); see "Testing firmware in CI" in the
                      README
  --junit FILE        the results as a JUnit report: a testcase per step, or per scenario
  --serial-log FILE   UART 0's bytes as the board sent them (any run)
  -rtc base=WHEN[,file=PATH]
                      start the real-time clock from localtime (default), utc, or a fixed
                      YYYY-MM-DDTHH:MM:SS between 2000 and 2099. The clock has a battery: when
                      the board sets it (date, time), its offset from that base is kept in
                      PATH (default: the -pflash file's name with .rtc added; none without
                      -pflash; never written with snapshot=on) and the next run starts there
  --flash-bad-sector ADDR
                      a worn-out flash sector for tests: every erase or program touching the
                      sector holding ADDR fails (the chip gives up, the contents stay)
  --hold-keys K[,K...][:MS]
                      board keys 1..4 held down from power-on, for MS milliseconds of guest
                      time (without :MS until Ctrl-A K lets go); held keys stay down through
                      resets and power cycles
  -gdb tcp:HOST:PORT  wait for a GDB debugger on HOST:PORT (tcp::PORT: on 127.0.0.1; port 0:
                      any free port, printed); one debugger at a time
  -s                  the same as -gdb tcp:127.0.0.1:1234
  -S                  hold the processor at the reset vector until the debugger continues;
                      only this first start is held: after a debugger leaves, the board runs
  --board-log         log LED and beeper changes on stderr (default unless -serial stdio)
  --no-board-log      do not
  --stats             print a summary at exit: guest instructions and time, host time, MIPS,
                      register accesses, accesses the board does not model
  --coverage FILE     write an LCOV tracefile of the lines and functions the board ran to
                      FILE at exit (lcov and genhtml read it; runs merge with lcov -a)
  --profile FILE      write guest instructions per function to FILE and per call stack to
                      FILE.folded ("caller;callee count", for flame-graph tools) at exit
  --symbols ELF[@ADDR]
                      a program's ELF file for --coverage and --profile, beside the monitor's
                      korax_bios.elf next to the image a run boots; @ADDR: it also runs where
                      it was stored, its lowest address then at ADDR
  --log-unimp         report on stderr, once per register, every access the board does not
                      model (no unit there, an undeclared register, read-only bits written)
  --version           print the version and the image a run would boot
  -h, --help          this text

On -serial stdio, Ctrl-A is the escape key:
  Ctrl-A x   quit            Ctrl-A r   reset (SDRAM kept)     Ctrl-A p   power cycle
  Ctrl-A k1 .. k4  press and release board key 1..4 (200 ms)   Ctrl-A s   statistics
  Ctrl-A K1 .. K4  hold board key 1..4 down, or let it go (shown on stderr)
  Ctrl-A h   this list       Ctrl-A Ctrl-A   send Ctrl-A to the board
)";
}

}  // namespace emu
