// Shell commands: the environment record in the flash ("senv", "lenv"). The record is seven
// little-endian words at ENV_ADD inside the sector FlashSector(BIOS_LOAD); the rest of that
// sector (monitor copy and application entry branch) is carried along on every write.
#include "44b.h"
#include "44blib.h"
#include "bal.h"
#include "flash.h"
#include "main.h"
#include "node.h"
#include "shell.h"

#define ENV_SECTOR FlashSector(BIOS_LOAD)
#define ENV_WORDS 7

static U8* EnvScratch(void) {
    return BalMem(DFT_DOWNLOAD_ADDR, SECTOR_SIZE);
}

static U16* ScratchWords(void) {
    return reinterpret_cast<U16*>(EnvScratch());
}

static void ReadEnvSector(void) {
    const U32 saved = BalRead32(rNCACHBE0);
    BalWrite32(rNCACHBE0, NCACHBE0_FLASH);
    FlashRead(ENV_SECTOR, ScratchWords(), SECTOR_SIZE);
    BalWrite32(rNCACHBE0, saved);
}

static void PutWord(U8* p, U32 value) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<U8>(value >> (8 * i));
}

static U32 GetWord(const U8* p) {
    return p[0] | static_cast<U32>(p[1]) << 8 | static_cast<U32>(p[2]) << 16 |
           static_cast<U32>(p[3]) << 24;
}

int SaveEnv(int, char*[]) {
    const U32 saved = BalRead32(rNCACHBE0);
    BalWrite32(rNCACHBE0, NCACHBE0_FLASH);
    FlashRead(ENV_SECTOR, ScratchWords(), SECTOR_SIZE);
    const U32 record[ENV_WORDS] = {IP_ADDRESS, GATE_ADDRESS, MASK_ADDRESS, SERIAL_BAUD,
                                   MCLK_M,     MCLK_P,       MCLK_S};
    U8* const env = EnvScratch() + ENV_ADD;
    for (int i = 0; i < ENV_WORDS; i++) PutWord(env + 4 * i, record[i]);
    SectorProg(ENV_SECTOR, ScratchWords(), SECTOR_SIZE);
    BalWrite32(rNCACHBE0, saved);
    return 0;
}

static void PrintAddress(U32 addr) {
    Uart_Printf("IP address : %u.%u.%u.%u\n", addr >> 24, (addr >> 16) & 0xff, (addr >> 8) & 0xff,
                addr & 0xff);
}

static void CountDown(void) {
    for (int i = 8000; i > 0; i--) BalLoopTick();
}

// A sector that was never written (or was erased since) holds no record.
static int RecordErased(const U8* env) {
    for (int i = 0; i < 4 * ENV_WORDS; i++)
        if (env[i] != 0xff)
            return 0;
    return 1;
}

int LoadEnv(int, char*[]) {
    ReadEnvSector();
    const U8* const env = EnvScratch() + ENV_ADD;
    if (RecordErased(env)) {
        Uart_Printf("No saved environment in flash!\n");
        return 0;
    }
    const U32 ip = GetWord(env);
    const U32 gate = GetWord(env + 4);
    const U32 mask = GetWord(env + 8);
    const U32 baud = GetWord(env + 12);
    const U8 m = env[16];
    const U8 p = env[20];
    const U8 s = env[24];
    PrintAddress(ip);
    PrintAddress(gate);
    PrintAddress(mask);
    Uart_Printf("Serial baud : %d\n", static_cast<int>(baud));
    // A setting whose divisor is 0 in 32 bits (S of 32 or more) shows 0 Hz.
    Uart_Printf("Clock : %dHz\n", PllClockHz(m, p, s));
    // Values the console would not work with are not applied; the rest of the record is.
    const int baud_ok = BaudOffered(baud);
    const int pll_ok = p <= PLL_PDIV_MAX && s <= PLL_SDIV_MAX;
    if (!baud_ok)
        Uart_Printf("Serial baud %d is not one setbaud offers: not loaded!\n",
                    static_cast<int>(baud));
    if (!pll_ok)
        Uart_Printf(
            "Clock setting mdiv %d, pdiv %d, sdiv %d is not one setmclk takes: not "
            "loaded!\n",
            m, p, s);
    Uart_Printf("Load enviroment value from flash [y/n]");
    if (!ConfirmYesNo())
        return 0;
    IP_ADDRESS = ip;
    locnode.ip = ip;
    GATE_ADDRESS = gate;
    locnode.gate = gate;
    MASK_ADDRESS = mask;
    locnode.mask = mask;
    if (pll_ok) {
        MCLK_M = m;
        MCLK_P = p;
        MCLK_S = s;
    }
    if (baud_ok)
        SERIAL_BAUD = baud;
    CountDown();
    if (pll_ok)
        ChangePllValue(MCLK_M, MCLK_P, MCLK_S);
    CountDown();
    Uart_Init(0, static_cast<int>(SERIAL_BAUD));
    Uart_Getch();
    return 0;
}
