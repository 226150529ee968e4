// Shell commands: flash. Images go into the flash so that the board stays bootable: an image
// programmed at address 0 gets its reset word redirected to the resident monitor copy at
// BIOS_BASE, and a branch to its own entry is kept at BIOS_LOAD.
#include <string.h>

#include "44b.h"
#include "44blib.h"
#include "bal.h"
#include "flash.h"
#include "option.h"
#include "shell.h"
#include "tftp.h"

#define BACKUP_SIZE 0xF000u
// The environment record and the application entry branch lie inside the resident copy's
// range (0x1fdf00 up to 0x1fe000): a backup keeps them as they are.
#define KEPT_START (FlashSector(BIOS_LOAD) + ENV_ADD)
#define KEPT_SIZE (BIOS_LOAD + 4 - KEPT_START)
#define MD_ROWS 22
#define MD_WORDS_PER_ROW 4

// ---------------------------------------------------------------- branch words

U32 ImageEntry(U32 first_word) {
    if ((first_word >> 24) != 0xEA)
        return 4;
    return 8 + 4 * (first_word & 0xffffff);
}

U32 EntryBranchWord(U32 entry) {
    const S32 offset = static_cast<S32>(entry - (BIOS_LOAD + 8)) / 4;
    return 0xEA000000u + (static_cast<U32>(offset) & 0xffffff);
}

// An unconditional ARM branch (with or without link).
static int IsBranch(U32 word) {
    return (word >> 25) == (0xEAu >> 1);
}

// ---------------------------------------------------------------- helpers

// The uncached-flash bracket: the whole flash bank non-cacheable while the flash is worked on.
static U32 UncachedFlashBegin(void) {
    const U32 saved = BalRead32(rNCACHBE0);
    BalWrite32(rNCACHBE0, NCACHBE0_FLASH);
    return saved;
}

static void UncachedFlashEnd(U32 saved) {
    BalWrite32(rNCACHBE0, saved);
}

static U32 HexArgument(const char* word) {
    return strtoul(reinterpret_cast<const U8*>(word));
}

static U16* SdramWords(U32 addr, U32 len) {
    return reinterpret_cast<U16*>(BalMem(addr, len));
}

static int InSdram(U32 addr, U32 len) {
    const U32 end = _RAM_STARTADDRESS + _RAM_SIZE;
    return addr >= _RAM_STARTADDRESS && addr < end && len <= end - addr;
}

static int InFlash(U32 addr, U32 len) {
    return addr < __ROM_SIZE && len <= __ROM_SIZE - addr;
}

// ---------------------------------------------------------------- prog

static const char kProgUsage[] =
    "Usage:\tprog a1 a2 size [-no0]\na1 = program begin address\na2 = data pointer to ram\n"
    "size = program size(Bytes)\n-no0 = don't overwrite address 0\n";

// Checks that the driver and the data pointer can take: an even flash range inside the flash,
// word-aligned data inside SDRAM.
static int ProgRangeUsable(U32 a1, U32 a2, U32 size) {
    const char* problem = 0;
    if (a1 & 1)
        problem = "Flash address must be even!\n";
    else if (!InFlash(a1, size))
        problem = "Beyond the end of flash!\n";
    else if (a2 & 3)
        problem = "RAM address must be word aligned!\n";
    else if (!InSdram(a2, size))
        problem = "RAM data must lie in SDRAM!\n";
    if (problem)
        Uart_Printf("%s", problem);
    return problem == 0;
}

// The reset redirection leads to the resident monitor copy: on a board where backup never ran
// the next reset would find no monitor there, and the board would be lost to a flash programmer.
static int ResidentCopyPresent(void) {
    const U32 saved = UncachedFlashBegin();
    const U32 word = BalRead32(BIOS_BASE);
    UncachedFlashEnd(saved);
    if (IsBranch(word))
        return 1;
    Uart_Printf("No monitor copy at 0x%x to redirect the reset to: run backup first!\n", BIOS_BASE);
    return 0;
}

// Checks of an image at flash 0 that gets the reset redirection: the whole redirection word must
// reach the flash (a part of it, completed by erased bytes, is no branch), and the first word is
// rewritten in RAM, which must therefore be the download area, not the monitor's own memory.
// -1 for an argument error, 0 for a missing monitor copy, 1 when the image can go to 0.
static int RedirectionUsable(U32 a2, U32 size) {
    if (size < 4) {
        Uart_Printf("An image at 0 needs at least its first word (4 Bytes)!\n");
        return -1;
    }
    if (!InDownloadArea(a2, size)) {
        Uart_Printf("give error address\n");
        return -1;
    }
    return ResidentCopyPresent();
}

// Rewrites the sector that holds BIOS_LOAD with the new entry branch, keeping the rest of it.
static void StoreEntryBranch(U32 size, U32 branch) {
    const U32 sector = FlashSector(BIOS_LOAD);
    const U32 scratch = DFT_DOWNLOAD_ADDR + (((size - 1) / SECTOR_SIZE) + 1) * SECTOR_SIZE;
    FlashRead(sector, SdramWords(scratch, SECTOR_SIZE), SECTOR_SIZE);
    BalWrite32(scratch + (BIOS_LOAD - sector), branch);
    SectorProg(sector, SdramWords(scratch, SECTOR_SIZE), SECTOR_SIZE);
}

int ProgFlash(int argc, char* argv[]) {
    if (argc < 4) {
        Uart_Printf("Arguments error!\n");
        Uart_Printf("%s", kProgUsage);
        return -1;
    }
    const U32 a1 = HexArgument(argv[1]);
    const U32 a2 = HexArgument(argv[2]);
    const U32 size = HexArgument(argv[3]);
    if (size == 0) {
        Uart_Printf("Write 0 Bytes!\n");
        return -1;
    }
    if (a1 == 0xffffffff || a2 == 0xffffffff || size == 0xffffffff) {
        Uart_Printf("Arguments error\n");
        return -1;
    }
    if (!ProgRangeUsable(a1, a2, size))
        return -1;
    const int overwrite0 = !(argc > 4 && strncmp(argv[4], "-no0", 4) == 0);
    const int modify_a0 = a1 == 0 && overwrite0;
    if (modify_a0) {
        const int usable = RedirectionUsable(a2, size);
        if (usable <= 0)
            return usable;
    }
    Uart_Printf(
        "program flash begin @0x%x, from ram data @0x%x, size = %dBytes\nAre you sure? [y/n]", a1,
        a2, static_cast<int>(size));
    if (!ConfirmYesNo())
        return 0;

    U32 bios_load_addr = 0;
    if (modify_a0) {
        bios_load_addr = EntryBranchWord(ImageEntry(BalRead32(a2)));
        BalWrite32(a2, RESET_REDIRECT_WORD);
    }
    const U32 saved = UncachedFlashBegin();
    SectorProg(a1, SdramWords(a2, size), size);
    if (modify_a0)
        StoreEntryBranch(size, bios_load_addr);
    UncachedFlashEnd(saved);
    return 0;
}

// Calls ProgFlash as "prog 0 DFT_DOWNLOAD_ADDR download_len [-no0]".
static void ProgDownload(int keep_word0) {
    char cmd[] = "prog";
    char no0[] = "-no0";
    U8 a1[9], a2[9], size[9];
    ultostr(a1, 0);
    ultostr(a2, DFT_DOWNLOAD_ADDR);
    ultostr(size, download_len);
    char* args[5] = {cmd, reinterpret_cast<char*>(a1), reinterpret_cast<char*>(a2),
                     reinterpret_cast<char*>(size), no0};
    ProgFlash(keep_word0 ? 5 : 4, args);
}

int APP_Auto_Prog_Flash(int, char*[]) {
    // Refused before the wait rather than after the upload: the image could not go to 0 anyway.
    if (!ResidentCopyPresent())
        return 0;
    if (NetDownloadWait(DFT_DOWNLOAD_ADDR, "Press ESC key to exit\n"))
        ProgDownload(0);
    return 0;
}

int Bios_Auto_Prog_Flash(int, char*[]) {
    if (NetDownloadWait(DFT_DOWNLOAD_ADDR, "Press ESC key to exit\n"))
        ProgDownload(1);
    return 0;
}

// ---------------------------------------------------------------- copy, move

static void CopyUsage(const char* cmd) {
    Uart_Printf("Usage : %s a1 a2 size\n", cmd);
    Uart_Printf("a1 = src address, a2 = dst address, size = copy bytes (all in hex)\n");
}

static int GiveErrorAddress(void) {
    Uart_Printf("give error address\n");
    return -1;
}

int CopyFlash(int argc, char* argv[]) {
    if (argc < 4) {
        CopyUsage("copy");
        return -1;
    }
    const U32 a1 = HexArgument(argv[1]);
    const U32 a2 = HexArgument(argv[2]);
    const U32 size = HexArgument(argv[3]);
    if (a1 == 0xffffffff || a2 == 0xffffffff || size == 0xffffffff)
        return GiveErrorAddress();
    // The source must be flash: the scratch area holds at most the whole flash.
    if ((a1 & 1) || !InFlash(a1, size))
        return GiveErrorAddress();
    const U32 saved = UncachedFlashBegin();
    FlashRead(a1, SdramWords(DFT_DOWNLOAD_ADDR, size), size);
    UncachedFlashEnd(saved);

    char cmd[] = "prog";
    U8 data[9];
    ultostr(data, DFT_DOWNLOAD_ADDR);
    char* args[4] = {cmd, argv[2], reinterpret_cast<char*>(data), argv[3]};
    ProgFlash(4, args);
    return 0;
}

// 1 when the words written from `dst` would reach the monitor's own memory at the top of
// SDRAM or the flash bank, or wrap around the address space. A plain store into the flash
// reaches the chip as a command cycle: a run of them can put it in a command mode or even
// match an erase sequence, so the flash is written only by the commands that program it.
static int ReachesMonitorOrFlash(U32 dst, U32 words) {
    const unsigned long long end = dst + 4ull * words;
    if (end > 0x100000000ull)
        return 1;
    if (words && dst < __ROM_SIZE)
        return 1;
    return dst < _RAM_STARTADDRESS + _RAM_SIZE && end > DOWNLOAD_AREA_END;
}

int Flash2Mem(int argc, char* argv[]) {
    if (argc < 4) {
        CopyUsage("move");
        return -1;
    }
    const U32 a1 = HexArgument(argv[1]);
    const U32 a2 = HexArgument(argv[2]);
    const U32 size = HexArgument(argv[3]);
    if (a1 == 0xffffffff || a2 == 0xffffffff || size == 0xffffffff)
        return GiveErrorAddress();
    if (a2 - size < a1)
        return GiveErrorAddress();
    const U32 words = size / 4 + (size % 4 ? 1 : 0);
    if (ReachesMonitorOrFlash(a2, words))
        return GiveErrorAddress();
    const U32 saved = UncachedFlashBegin();
    for (U32 i = 0; i < words; i++) BalWrite32(a2 + 4 * i, BalRead32(a1 + 4 * i));
    UncachedFlashEnd(saved);
    Uart_Printf("move finished!\n");
    return 0;
}

// ---------------------------------------------------------------- boot, backup

int AppEntryPresent(void) {
    const U32 entry = BalRead32(BIOS_LOAD);
    if (IsBranch(entry))
        return 1;
    Uart_Printf("No application in flash: the word at 0x%x is 0x%08x!\n", BIOS_LOAD, entry);
    return 0;
}

int BootLoader(int, char*[]) {
    Uart_Printf("boot from flash, are you sure? [y/n]");
    while (ConfirmYesNo()) {
        if (!AppEntryPresent())
            return 0;
        BalCall(BIOS_LOAD);
    }
    return 0;
}

// The word at flash 0 is the reset redirection: an application lies there, and the monitor
// runs from its resident copy, which a backup would overwrite with the application.
static int ApplicationAtZero(void) {
    const U32 saved = UncachedFlashBegin();
    const U32 word0 = BalRead32(0);
    UncachedFlashEnd(saved);
    return word0 == RESET_REDIRECT_WORD;
}

int BackupBios(int, char*[]) {
    if (ApplicationAtZero()) {
        Uart_Printf("An application is at flash 0, not the monitor: backup refused!\n");
        return 0;
    }
    Uart_Printf("move bios to the top of rom,are you sure? [y/n]");
    if (!ConfirmYesNo())
        return 0;
    const U32 saved = UncachedFlashBegin();
    U16* copy = SdramWords(DFT_DOWNLOAD_ADDR, BACKUP_SIZE);
    FlashRead(0, copy, BACKUP_SIZE);
    FlashRead(KEPT_START, copy + (KEPT_START - BIOS_BASE) / 2, KEPT_SIZE);
    SectorProg(BIOS_BASE, copy, BACKUP_SIZE);
    UncachedFlashEnd(saved);
    return 0;
}

// ---------------------------------------------------------------- md

int MemoryDisplay(int argc, char* argv[]) {
    U32 addr = argc >= 2 ? HexArgument(argv[1]) & ~3u : 0;
    Uart_Printf("0x%8.8x: ", addr);
    const U32 saved = BalRead32(rSYSCFG);
    BalWrite32(rSYSCFG, SYSCFG_0KB);
    for (int row = 0; row < MD_ROWS; row++) {
        for (int word = 0; word < MD_WORDS_PER_ROW; word++, addr += 4)
            Uart_Printf("%8.8x ", BalRead32(addr));
        if (row < MD_ROWS - 1)
            Uart_Printf("\n0x%8.8x: ", addr);
    }
    Uart_SendByte('\n');
    BalWrite32(rSYSCFG, saved);
    return 0;
}
