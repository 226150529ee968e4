// Shell commands: the real-time clock's date, time and weekday, the processor clock, the
// console baud rate and the board's IP address.
#include "44b.h"
#include "44blib.h"
#include "arp.h"
#include "bal.h"
#include "host_power_up.h"
#include "main.h"
#include "node.h"
#include "rtc.h"
#include "shell.h"

TIME_STRUC SysTime;

static const char* const WeekDay[7] = {"SUN", "MON", "TUES", "WED", "THURS", "FRI", "SAT"};

static const U32 BaudSet[6] = {4800, 9600, 19200, 38400, 57600, 115200};

static int ip[4];  // the octets ipcfg parses into

int BaudOffered(U32 baud) {
    for (U32 rate : BaudSet)
        if (rate == baud)
            return 1;
    return 0;
}

#define BAD_VALUE 0xffffffffu

// The clock's day-of-week counter runs 1 to 7 and wraps to 1, while the monitor writes 0 for
// Sunday: after Saturday (6) the clock holds 7, which is Sunday again. Nothing else outside
// 0 to 6 is a day.
static const char* WeekDayName(U8 weekday) {
    if (weekday == 7)
        return WeekDay[0];
    return weekday < 7 ? WeekDay[weekday] : "???";
}

// Length (1 to max) of the field at `p` that `sep` ends, or 0 when there is no such field.
// Never looks past the terminator; with `sep` 0 the field is the rest of the text.
static int FieldLen(const char* p, char sep, int max) {
    for (int n = 1; n <= max; n++) {
        if (p[n - 1] == 0)
            return 0;
        if (p[n] == sep)
            return n;
    }
    return 0;
}

// The `n` (1 or 2) characters at `p` as BCD, BAD_VALUE for a non-digit.
static U32 FieldBcd(const char* p, int n) {
    char digits[3] = {p[0], n > 1 ? p[1] : '\0', '\0'};
    return strtobcd(digits);
}

// A BCD field of one or two characters ended by `sep`, within [low, high]; advances `*p` past
// the separator. Returns BAD_VALUE when the field is missing, empty or out of range.
static U32 BcdField(const char** p, char sep, U32 low, U32 high) {
    const int n = FieldLen(*p, sep, 2);
    if (n == 0)
        return BAD_VALUE;
    const U32 value = FieldBcd(*p, n);
    if (value < low || value > high)
        return BAD_VALUE;
    *p += n + 1;
    return value;
}

int GetDate(int argc, char* argv[]) {
    RtcGetTime(&SysTime);
    Uart_Printf("Current date is %d-%x-%x %s\n", SysTime.year, SysTime.month, SysTime.day,
                WeekDayName(SysTime.weekday));
    if (argc < 2)
        return 0;

    const char* p = argv[1];
    // The clock keeps two year digits after 2000: later years would be stored as an earlier one.
    const U32 year = strtodec(p, 4);
    if (year == BAD_VALUE || year < 2000 || year > 2099 || p[4] != '-') {
        Uart_Printf("year error!\n");
        return -1;
    }
    p += 5;
    const U32 month = BcdField(&p, '-', 0x01, 0x12);
    if (month == BAD_VALUE) {
        Uart_Printf("month error!\n");
        return -1;
    }
    const U32 day = BcdField(&p, '\0', 0x01, 0x31);
    if (day == BAD_VALUE) {
        Uart_Printf("day error!\n");
        return -1;
    }

    SysTime.year = static_cast<U16>(((year - 2000) / 10) << 4 | (year - 2000) % 10);
    SysTime.month = static_cast<U8>(month);
    SysTime.day = static_cast<U8>(day);
    RtcSetDay(&SysTime);
    Uart_Printf("Set date %d-%2.2x-%2.2x %s\n", static_cast<int>(year), SysTime.month, SysTime.day,
                WeekDayName(SysTime.weekday));
    return 0;
}

int GetTime(int argc, char* argv[]) {
    RtcGetTime(&SysTime);
    Uart_Printf("Current time is %2.2x:%2.2x:%2.2x\n", SysTime.hour, SysTime.min, SysTime.sec);
    if (argc < 2)
        return 0;

    const char* p = argv[1];
    const U32 hour = BcdField(&p, ':', 0x00, 0x23);
    if (hour == BAD_VALUE) {
        Uart_Printf("hour error!\n");
        return -1;
    }
    const U32 min = BcdField(&p, ':', 0x00, 0x59);
    if (min == BAD_VALUE) {
        Uart_Printf("minute error!\n");
        return -1;
    }
    const U32 sec = BcdField(&p, '\0', 0x00, 0x59);
    if (sec == BAD_VALUE) {
        Uart_Printf("second error!\n");
        return -1;
    }

    SysTime.hour = static_cast<U8>(hour);
    SysTime.min = static_cast<U8>(min);
    SysTime.sec = static_cast<U8>(sec);
    RtcSetTime(&SysTime);
    Uart_Printf("Set time %x:%x:%x\n", SysTime.hour, SysTime.min, SysTime.sec);
    return 0;
}

int SetWeek(int argc, char* argv[]) {
    if (argc > 1 && argv[1][0] >= '0' && argv[1][0] <= '6') {
        SysTime.weekday = static_cast<U8>(argv[1][0] - '0');
        RtcSetWeek(&SysTime);
        Uart_Printf("Set to %s\n", WeekDay[SysTime.weekday]);
        return 0;
    }
    Uart_Printf("Please enter weekday\n");
    Uart_Printf("0 : Sunday\n");
    Uart_Printf("1 : Monday\n");
    Uart_Printf("2 : Tuesday\n");
    Uart_Printf("3 : Wednesday\n");
    Uart_Printf("4 : Thursday\n");
    Uart_Printf("5 : Friday\n");
    Uart_Printf("6 : Satday\n");
    return -1;
}

int SysClock(int, char*[]) {
    Uart_Printf("System is running @ %dHz\n", MCLK);
    return 0;
}

static void BusyWait(int loops) {
    for (int i = 0; i < loops; i++) BalLoopTick();
}

// Asks for one PLL divider of at most `max`. Returns it, or BAD_VALUE after printing `error`.
static U32 AskDivider(const char* prompt, const char* error, U32 max) {
    char entry[4];
    Uart_Printf("%s", prompt);
    const int n = GetParameter(entry, 3);
    const U32 value = strtodec(entry, n);  // an empty entry is 0
    if (value == BAD_VALUE || value > max) {
        Uart_Printf("%s", error);
        return BAD_VALUE;
    }
    return value;
}

int ChgSysMclk(int, char*[]) {
    Uart_Printf("This function is for adjust system running clock!!!\n");
    Uart_Printf("Current clock is %dHz\n", MCLK);
    Uart_Printf("Please enter the PLL parameter to use, mdiv[0-255], pdiv[0-63], sdiv[0-3]\n");
    // Values beyond the PLLCON field widths are refused like non-digits.
    const U32 mdiv = AskDivider("mdiv: ", "\nget mdiv Error!\n", PLL_MDIV_MAX);
    if (mdiv == BAD_VALUE)
        return -1;
    const U32 pdiv = AskDivider("\npdiv: ", "\nget pdiv Error!\n", PLL_PDIV_MAX);
    if (pdiv == BAD_VALUE)
        return -1;
    const U32 sdiv = AskDivider("\nsdiv: ", "\nget sdiv Error!\n", PLL_SDIV_MAX);
    if (sdiv == BAD_VALUE)
        return -1;
    Uart_Printf("\nYou set System clock mdiv = %d, pdiv = %d, sdiv = %d\n", static_cast<int>(mdiv),
                static_cast<int>(pdiv), static_cast<int>(sdiv));

    // Let the last character leave before the clock under the console changes.
    BusyWait(8000);
    Uart_TxEmpty(0);
    ChangePllValue(static_cast<int>(mdiv), static_cast<int>(pdiv), static_cast<int>(sdiv));
    BusyWait(8000);
    Uart_Init(0, static_cast<int>(SERIAL_BAUD));
    Uart_Printf("Current clock is %dHz\n", MCLK);
    MCLK_M = static_cast<U8>(mdiv);
    MCLK_P = static_cast<U8>(pdiv);
    MCLK_S = static_cast<U8>(sdiv);
    return 0;
}

int ChgBaudRate(int, char*[]) {
    for (int i = 0; i < 6; i++) Uart_Printf("%d : %d\n", i, static_cast<int>(BaudSet[i]));
    Uart_Printf("Please enter choice : ");
    char key;
    do {
        key = Uart_Getch();
    } while (key < '0' || key > '5');
    SERIAL_BAUD = BaudSet[key - '0'];
    Uart_Printf("Baud rate set to : %d\nPress any key to continue\n",
                static_cast<int>(SERIAL_BAUD));
    // Let the last character leave at the old rate before the divisor changes.
    BusyWait(16384);
    Uart_TxEmpty(0);
    Uart_Init(0, static_cast<int>(SERIAL_BAUD));
    Uart_Getch();
    return 0;
}

static void PrintIp(const char* label, U32 a, U32 b, U32 c, U32 d) {
    Uart_Printf("%s%u.%u.%u.%u\n", label, static_cast<unsigned>(a), static_cast<unsigned>(b),
                static_cast<unsigned>(c), static_cast<unsigned>(d));
}

int SetIpAddr(int argc, char* argv[]) {
    if (argc < 2) {
        PrintIp("IP address : ", IP_ADDRESS >> 24, (IP_ADDRESS >> 16) & 0xff,
                (IP_ADDRESS >> 8) & 0xff, IP_ADDRESS & 0xff);
        return 0;
    }
    const char* p = argv[1];
    for (int i = 0; i < 4; i++) {
        const int n = FieldLen(p, i < 3 ? '.' : '\0', 3);
        ip[i] = n ? static_cast<int>(strtodec(p, n)) : -1;
        if (ip[i] < 0 || ip[i] > 254) {
            Uart_Printf("IP address error\n");
            return -1;
        }
        p += n + 1;
    }
    PrintIp("Set IP address : ", ip[0], ip[1], ip[2], ip[3]);
    IP_ADDRESS = static_cast<U32>(ip[0]) << 24 | static_cast<U32>(ip[1]) << 16 |
                 static_cast<U32>(ip[2]) << 8 | static_cast<U32>(ip[3]);
    locnode.ip = IP_ADDRESS;
    ArpInit();
    return 0;
}

#ifdef KORAX_HOST
void korax_host::PowerUpSettings() {
    SysTime = TIME_STRUC{};
    for (int& octet : ip) octet = 0;
}
#endif
