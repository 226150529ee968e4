// Command shell: the interactive loop with its line editor and history, the command table and
// the line parser, the argument readers, and the board-key boot into the flash application.
#include "shell.h"

#include <string.h>

#include "44b.h"
#include "44blib.h"
#include "bal.h"
#include "flash.h"

#define STATE_WHITESPACE 0
#define STATE_WORD 1

// ---------------------------------------------------------------- command table

const CMD_STRUC CMD_INNER[] = {
    {"help", "show help", Help},
    {"?", "= help", Help},
    {"date", "show or set current date", GetDate},
    {"time", "show or set current time", GetTime},
    {"setweek", "set weekday", SetWeek},
    {"clock", "show system running clock", SysClock},
    {"setmclk", "set system running clock", ChgSysMclk},
    {"setbaud", "set baud rate", ChgBaudRate},
    {"ipcfg", "show or set IP address", SetIpAddr},
    {"comload", "load file from serial port", LoadFromUart},
    {"load", "load file to ram", LoadFile2Mem},
    {"run", "run from sdram", RunProgram},
    {"comrun", "load codes from serial port and run the codes", Uart_Load_Run},
    {"netrun", "load codes from NET port and run the codes", Net_Load_Run},
    {"prog", "program flash", ProgFlash},
    {"appprog", "load APP file to ram and AutoProgram flash", APP_Auto_Prog_Flash},
    {"copy", "copy flash from src to dst address", CopyFlash},
    {"move", "move program from flash to sdram", Flash2Mem},
    {"boot", "boot from flash", BootLoader},
    {"backup", "move bios to the top of flash", BackupBios},
    {"biosprg", "load BIOS file to ram and AutoProgram flash", Bios_Auto_Prog_Flash},
    {"md", "show memory data", MemoryDisplay},
    {"senv", "save enviroment value to flash", SaveEnv},
    {"lenv", "load enviroment value from flash", LoadEnv},
    {0, 0, 0},
};

static_assert(sizeof CMD_INNER / sizeof CMD_INNER[0] == 25, "24 commands and the end row");

// ---------------------------------------------------------------- parser

void ParseArgs(char* cmdline, int* argc, char* argv[]) {
    *argc = 0;
    if (!cmdline[0])
        return;
    for (char* p = cmdline; *p; p++)
        if (*p == '\t')
            *p = ' ';
    int state = STATE_WHITESPACE;
    int count = 0;
    for (char* p = cmdline; *p; p++) {
        if (state == STATE_WHITESPACE) {
            if (*p == ' ')
                continue;
            // The word list is full: the rest of the line is left as it is and ignored.
            if (count == MAX_ARGS)
                break;
            argv[count++] = p;
            state = STATE_WORD;
        } else if (*p == ' ') {
            *p = 0;
            state = STATE_WHITESPACE;
        }
    }
    *argc = count;
}

int GetCmdMatcheIn(const CMD_STRUC* table, const char* cmdline) {
    for (int row = 0; table[row].cmd; row++)
        if (strncmp(table[row].cmd, cmdline, strlen(table[row].cmd)) == 0)
            return row;
    return -1;
}

int GetCmdMatche(const char* cmdline) {
    return GetCmdMatcheIn(CMD_INNER, cmdline);
}

int ParseCmdIn(const CMD_STRUC* table, char* cmdline) {
    // Unused entries stay null and one more null follows the last word, so a handler that
    // looks past argc finds no stale pointer.
    char* argv[MAX_ARGS + 1] = {};
    int argc;
    ParseArgs(cmdline, &argc, argv);
    if (argc == 0)
        return 0;
    const int row = GetCmdMatcheIn(table, argv[0]);
    if (row < 0)
        return -1;
    if (table[row].proc)
        table[row].proc(argc, argv);
    return 0;
}

int ParseCmd(char* cmdline, int /*cmd_len*/) {
    return ParseCmdIn(CMD_INNER, cmdline);
}

int Help(int /*argc*/, char* /*argv*/[]) {
    for (const CMD_STRUC* row = CMD_INNER; row->cmd; row++)
        if (row->hlp)
            Uart_Printf("%s\t------\t%s\n", row->cmd, row->hlp);
    return 0;
}

// ---------------------------------------------------------------- argument readers

static int HexDigit(U8 c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static int DecDigit(U8 c) {
    return c >= '0' && c <= '9' ? c - '0' : -1;
}

U32 strtoul(const U8* s) {
    U32 value = 0;
    for (; *s; s++) {
        const int digit = HexDigit(*s);
        if (digit < 0)
            return 0xffffffffu;
        value = value * 16 + static_cast<U32>(digit);
    }
    return value;
}

U32 strtobcd(const char* s) {
    U32 value = 0;
    for (; *s; s++) {
        const int digit = DecDigit(static_cast<U8>(*s));
        if (digit < 0)
            return 0xffffffffu;
        value = value * 16 + static_cast<U32>(digit);
    }
    return value;
}

U32 strtodec(const char* str, int cnt) {
    // A string shorter than cnt stops at its terminator, which is no digit.
    U32 value = 0;
    for (int k = 0; k < cnt; k++) {
        const int digit = DecDigit(static_cast<U8>(str[k]));
        if (digit < 0)
            return 0xffffffffu;
        value = value * 10 + static_cast<U32>(digit);
    }
    return value;
}

void ultostr(U8* s, U32 data) {
    static const char digits[] = "0123456789abcdef";
    for (int k = 0; k < 8; k++) s[k] = static_cast<U8>(digits[(data >> (28 - 4 * k)) & 0xf]);
    s[8] = 0;
}

// ---------------------------------------------------------------- board keys

#define BOARD_KEYS 0xf0u  // PG4..PG7, a pressed key reads 0

static U32 BoardKeys(void) {
    return BalRead32(rPDATG) & BOARD_KEYS;
}

int GetBoardKey(void) {
    if (BoardKeys() == BOARD_KEYS)
        return 0;
    const U32 key = BoardKeys();
    // Up again at the second look: a bounce, not a press.
    if (key == BOARD_KEYS)
        return 0;
    Delay(500);
    if (BoardKeys() != key)
        return 0;
    while (BoardKeys() != BOARD_KEYS) {
    }
    Uart_Printf("boot from flash...\n");
    if (!AppEntryPresent())
        return 1;
    BalCall(BIOS_LOAD);
    return 0;
}

// ---------------------------------------------------------------- line editor

// The editor's state: the history ring, in one row of which the line is typed, and the copy
// of the entered line that the parser cuts into words.
struct ShellLine {
    char H_command[MAX_CMD_HISTORY][MAX_CMD_LEN];
    char* command;
    char t_command[MAX_CMD_LEN];
    int i;     // characters in the line
    int j;     // cursor position
    int h_i;   // row of the next entered line, where a fresh line is typed
    int h_j;   // row shown while browsing
    int h_jj;  // rows stepped back from h_i
};

static void SendCursor(U8 direction, int times) {
    for (; times > 0; times--) {
        Uart_SendByte(ESC_KEY);
        Uart_SendByte('[');
        Uart_SendByte(direction);
    }
}

static void SendChars(const char* s, int from, int to) {
    for (int k = from; k < to; k++) Uart_SendByte(static_cast<U8>(s[k]));
}

static void EnterLine(ShellLine* sh) {
    Uart_SendByte('\n');
    memcpy(sh->t_command, sh->command, static_cast<size_t>(sh->i) + 1);
    if (sh->i > 0) {
        char* row = sh->H_command[sh->h_i];
        if (row != sh->command)
            memcpy(row, sh->command, static_cast<size_t>(sh->i) + 1);
        sh->h_i = (sh->h_i + 1) % MAX_CMD_HISTORY;
        sh->h_j = sh->h_i;
        sh->h_jj = 0;
        sh->command = sh->H_command[sh->h_i];
        sh->command[0] = 0;
    }
    if (ParseCmd(sh->t_command, sh->i) < 0)
        Uart_Printf("Bad command\n");
    Uart_Printf("\\>");
    sh->i = sh->j = 0;
}

static void BackSpace(ShellLine* sh) {
    if (sh->j == 0)
        return;
    char* line = sh->command;
    const bool at_end = sh->j == sh->i;
    sh->i--;
    sh->j--;
    if (at_end) {
        Uart_Printf("\b \b");
    } else {
        memmove(line + sh->j, line + sh->j + 1, static_cast<size_t>(sh->i - sh->j));
        line[sh->i] = ' ';
        Uart_Printf("\b \b");
        SendChars(line, sh->j, sh->i + 1);
        SendCursor(LEFT_KEY, sh->i - sh->j + 1);
    }
    line[sh->i] = 0;
}

static void InsertKey(ShellLine* sh, U8 key) {
    if (key < 0x20 || key > 0x7e)
        return;
    if (sh->i >= MAX_CMD_LEN - 1)
        return;
    char* line = sh->command;
    if (sh->j == sh->i) {
        line[sh->i++] = static_cast<char>(key);
        Uart_SendByte(key);
        sh->j++;
    } else {
        memmove(line + sh->j + 1, line + sh->j, static_cast<size_t>(sh->i - sh->j));
        line[sh->j] = static_cast<char>(key);
        sh->i++;
        SendChars(line, sh->j, sh->i);
        sh->j++;
        SendCursor(LEFT_KEY, sh->i - sh->j);
    }
    line[sh->i] = 0;
}

// Shows history row `row` in place of the line on screen and makes it the line being edited.
static void ShowRow(ShellLine* sh, int row) {
    sh->command = sh->H_command[row];
    const int cm_len = static_cast<int>(strlen(sh->command));
    SendCursor(LEFT_KEY, sh->j);
    SendChars(sh->command, 0, cm_len);
    if (sh->i > cm_len) {
        for (int k = cm_len; k < sh->i; k++) Uart_SendByte(' ');
        SendCursor(LEFT_KEY, sh->i - cm_len);
    }
    sh->i = sh->j = cm_len;
}

static void RecallOlder(ShellLine* sh) {
    if (sh->h_jj == MAX_CMD_HISTORY - 1) {
        Uart_SendByte(BEEP_KEY);
        return;
    }
    const int older = sh->h_j == 0 ? MAX_CMD_HISTORY - 1 : sh->h_j - 1;
    if (sh->H_command[older][0] == 0) {
        Uart_SendByte(BEEP_KEY);
        return;
    }
    sh->h_j = older;
    ShowRow(sh, older);
    sh->h_jj++;
}

static void RecallNewer(ShellLine* sh) {
    if (sh->h_jj == 0) {
        Uart_SendByte(BEEP_KEY);
        return;
    }
    sh->h_j = (sh->h_j + 1) % MAX_CMD_HISTORY;
    ShowRow(sh, sh->h_j);
    sh->h_jj--;
}

// ESC '[' and a final byte; no board key is polled until the sequence is complete.
static void EscapeSequence(ShellLine* sh) {
    if (static_cast<U8>(Uart_Getch()) != '[')
        return;
    switch (static_cast<U8>(Uart_Getch())) {
        case RIGHT_KEY:
            if (sh->j < sh->i) {
                SendCursor(RIGHT_KEY, 1);
                sh->j++;
            }
            break;
        case LEFT_KEY:
            if (sh->j > 0) {
                SendCursor(LEFT_KEY, 1);
                sh->j--;
            }
            break;
        case HOME_KEY:
            SendCursor(LEFT_KEY, sh->j);
            sh->j = 0;
            break;
        case END_KEY:
            SendCursor(RIGHT_KEY, sh->i - sh->j);
            sh->j = sh->i;
            break;
        case UP_KEY:
            RecallOlder(sh);
            break;
        case DOWN_KEY:
            RecallNewer(sh);
            break;
        default:
            break;
    }
}

void ShellIn(void) {
    ShellLine sh;
    Uart_Printf("\\>");
    sh.i = sh.j = 0;
    sh.h_i = sh.h_j = sh.h_jj = 0;
    for (int row = 0; row < MAX_CMD_HISTORY; row++) sh.H_command[row][0] = 0;
    sh.command = sh.H_command[0];
    for (;;) {
        if (GetBoardKey()) {
            // The key's lines came after the prompt: show it again with the line being typed.
            Uart_Printf("\\>");
            SendChars(sh.command, 0, sh.i);
            SendCursor(LEFT_KEY, sh.i - sh.j);
        }
        const U8 key = static_cast<U8>(Uart_GetKey());
        if (key == 0)
            continue;
        if (key == ENTER_KEY)
            EnterLine(&sh);
        else if (key == BACK_KEY)
            BackSpace(&sh);
        else if (key == ESC_KEY)
            EscapeSequence(&sh);
        else
            InsertKey(&sh, key);
    }
}

int GetParameter(char* str, int cnt) {
    int i = 0;
    for (;;) {
        const U8 key = static_cast<U8>(Uart_Getch());
        if (key == ENTER_KEY) {
            str[i] = 0;
            return i;
        }
        if (key == BACK_KEY) {
            if (i > 0) {
                i--;
                Uart_Printf("\b \b");
            }
        } else if (key == ESC_KEY) {
            Uart_Getch();
            Uart_Getch();
        } else if (key >= 0x20 && key <= 0x7e && i < cnt) {
            str[i++] = static_cast<char>(key);
            Uart_SendByte(key);
        }
    }
}
