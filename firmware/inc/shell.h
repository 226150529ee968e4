// The command shell: keys, line limits and the default download address.
#pragma once
#include "def.h"
#include "option.h"

#define ENTER_KEY 0x0d
#define BACK_KEY 0x08
#define BEEP_KEY 0x07
#define ESC_KEY 0x1b
#define UP_KEY 0x41
#define DOWN_KEY 0x42
#define RIGHT_KEY 0x43
#define LEFT_KEY 0x44
#define HOME_KEY 0x48
#define END_KEY 0x4b

#define MAX_CMD_LEN 64
#define MAX_CMD_HISTORY 5
#define DFT_DOWNLOAD_ADDR 0x0c008000u

void ShellIn(void);
// A debounced press and release of a board key starts the application through BIOS_LOAD.
// Returns 1 when a press found no application there (the line says so), else 0.
int GetBoardKey(void);

// One row of the command table: command word, help text, handler.
typedef int (*cmdproc)(int argc, char* argv[]);
typedef struct {
    const char* cmd;
    const char* hlp;
    cmdproc proc;
} CMD_STRUC;

extern const CMD_STRUC CMD_INNER[];

// Words a command line is split into at most; further words on the line are ignored.
#define MAX_ARGS (MAX_CMD_LEN / 4)

// Splits the line and runs the matching command: -1 when the first word names no command,
// else 0 (also for an empty or blank line). cmd_len is the line's length, for the record.
int ParseCmd(char* cmdline, int cmd_len);
// Splits cmdline in place at blanks and tabs into at most MAX_ARGS words.
void ParseArgs(char* cmdline, int* argc, char* argv[]);
// Row of CMD_INNER whose command word begins cmdline (case-sensitive), or -1.
int GetCmdMatche(const char* cmdline);
// The same over any table that ends with a row whose cmd is null.
int ParseCmdIn(const CMD_STRUC* table, char* cmdline);
int GetCmdMatcheIn(const CMD_STRUC* table, const char* cmdline);
// Reads up to cnt printable characters with echo until Enter; str holds cnt + 1 bytes.
int GetParameter(char* str, int cnt);

// Settings the console keeps working with: the rates the setbaud menu offers, and the PLL
// dividers setmclk takes (mdiv 0 to 255, pdiv 0 to PLL_PDIV_MAX, sdiv 0 to PLL_SDIV_MAX).
#define PLL_MDIV_MAX 0xff
#define PLL_PDIV_MAX 0x3f
#define PLL_SDIV_MAX 0x3
int BaudOffered(U32 baud);

// The shared y/n confirmation: the question has already been printed. Polls keys without
// echo until y/Y (echoed with a newline; returns 1) or n/N (echoed with a newline; returns 0).
int ConfirmYesNo(void);

// Argument readers and writer of the shell. The hexadecimal reader takes unsigned characters,
// which tells it apart from the C library's strtoul.
U32 strtoul(const U8* s);
U32 strtobcd(const char* s);
U32 strtodec(const char* str, int cnt);
void ultostr(U8* s, U32 data);

// Command handlers, by the module that serves them.
int Help(int argc, char* argv[]);
// settings
int GetDate(int argc, char* argv[]);
int GetTime(int argc, char* argv[]);
int SetWeek(int argc, char* argv[]);
int SysClock(int argc, char* argv[]);
int ChgSysMclk(int argc, char* argv[]);
int ChgBaudRate(int argc, char* argv[]);
int SetIpAddr(int argc, char* argv[]);
// download and run
int LoadFromUart(int argc, char* argv[]);
int LoadFile2Mem(int argc, char* argv[]);
int RunProgram(int argc, char* argv[]);
int Uart_Load_Run(int argc, char* argv[]);
int Net_Load_Run(int argc, char* argv[]);
// flash
int ProgFlash(int argc, char* argv[]);
int APP_Auto_Prog_Flash(int argc, char* argv[]);
int CopyFlash(int argc, char* argv[]);
int Flash2Mem(int argc, char* argv[]);
int BootLoader(int argc, char* argv[]);
int BackupBios(int argc, char* argv[]);
int Bios_Auto_Prog_Flash(int argc, char* argv[]);
int MemoryDisplay(int argc, char* argv[]);
// environment record
int SaveEnv(int argc, char* argv[]);
int LoadEnv(int argc, char* argv[]);

// Download and run: the shared waits. The download area (DOWNLOAD_AREA_BEGIN up to
// DOWNLOAD_AREA_END, option.h) and its one check, InDownloadArea, live with the receiver (tftp.h).
// Serial receive loop: stores the raw stream arriving on UART 0 from `start` until the line has
// been quiet for the poll budget; returns the number of bytes received. Bytes outside the
// download area are taken off the line but not stored.
U32 UartReceive(U32 start);
// Network download wait: arms the TFTP receiver for `addr`, prints the prompt ending in
// `exit_hint`, and polls the network and the console. 1 when a file was stored whole, 0 on ESC
// (or when the file did not fit below the monitor).
int NetDownloadWait(U32 addr, const char* exit_hint);

// Flash commands: the branch words that keep the board bootable.
#define RESET_REDIRECT_WORD 0xEA07BFFEu
// 1 when BIOS_LOAD holds an application entry branch; otherwise prints that there is none.
int AppEntryPresent(void);
// Entry address of an image whose first word is `first_word`, as if it lay at address 0.
U32 ImageEntry(U32 first_word);
// Application entry branch stored at BIOS_LOAD for the entry `entry`.
U32 EntryBranchWord(U32 entry);
