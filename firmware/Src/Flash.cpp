// NOR flash driver: identification, CFI query, erase, programming and reads of the 2 MB flash
// on bank 0, through the unlock-cycle command set. Every operation leaves the chip in read
// mode; one that timed out is put back into read mode before the next operation may start.
#include "flash.h"

#include "44blib.h"
#include "bal.h"
#include "host_power_up.h"
#include "option.h"

// Mode byte: which query mode the chip was last put into.
#define STATE_QUERY 0x01    // a query mode is active
#define STATE_PRODUCT 0x02  // ... and it is software product ID

// The mode byte and the four mode changes are file-local on the board, where the compiler folds
// them into their callers. The host build links them, so that host tests can take the chip
// through one change at a time and read the byte after it.
#ifdef KORAX_HOST
#define MODE_LINKAGE
#else
#define MODE_LINKAGE static
#endif

MODE_LINKAGE U8 flash_mode = 0;

static void UnlockedCommand(U16 cmd) {
    BalWrite16(CMD_ADDR0, 0xaaaa);
    BalWrite16(CMD_ADDR1, 0x5555);
    BalWrite16(CMD_ADDR0, cmd);
}

MODE_LINKAGE void SWPIDExit(void) {
    BalWrite16(CMD_ADDR0, 0xf0f0);
    flash_mode &= static_cast<U8>(~(STATE_QUERY | STATE_PRODUCT));
}

MODE_LINKAGE void CFIQueryExit(void) {
    UnlockedCommand(0xf0f0);
    flash_mode &= static_cast<U8>(~(STATE_QUERY | STATE_PRODUCT));
}

MODE_LINKAGE void SWPIDEntry(void) {
    if ((flash_mode & STATE_QUERY) && (flash_mode & STATE_PRODUCT))
        return;
    if (flash_mode & STATE_QUERY)
        CFIQueryExit();
    UnlockedCommand(0x9090);
    flash_mode |= STATE_QUERY | STATE_PRODUCT;
}

MODE_LINKAGE void CFIQueryEntry(void) {
    if ((flash_mode & STATE_QUERY) && !(flash_mode & STATE_PRODUCT))
        return;
    if (flash_mode & STATE_QUERY)
        SWPIDExit();
    UnlockedCommand(0x9898);
    flash_mode |= STATE_QUERY;
}

static void LeaveQueryMode(void) {
    if (!(flash_mode & STATE_QUERY))
        return;
    if (flash_mode & STATE_PRODUCT)
        SWPIDExit();
    else
        CFIQueryExit();
}

// One completion poll: two reads whose bit 6 agrees mean the chip stopped toggling; a third
// read then shows whether bit 7 holds its final value.
static int PollDone(U32 toggle_addr, U32 data_addr, U16 expect_bit7) {
    const U16 first = BalRead16(toggle_addr);
    const U16 second = BalRead16(toggle_addr);
    if ((first ^ second) & 0x40)
        return 0;
    return (BalRead16(data_addr) & 0x80) == expect_bit7;
}

// A poll costs processor cycles, so a budget of polls is a stretch of time only at one clock.
// The budgets hold at the default clock; a faster clock multiplies them by its ratio to it,
// rounded up. A slower clock keeps them, which only lengthens the wait.
static U32 ScaledPolls(U32 polls) {
    const U32 clock = static_cast<U32>(MCLK);
    U32 factor = 1;
    // 67 times the default clock is the last multiple a U32 holds; 68 covers any clock above.
    while (factor < 68 && clock > factor * static_cast<U32>(MCLK_D)) factor++;
    return polls * factor;
}

// Set when an erase or program ran out of its budget: the chip may still be working on it and
// answer status words instead of data, and it ignores commands meanwhile.
static int chip_left_busy = 0;
// Set when FlashRead had to read such a chip: the caller's copy may hold status words, so the
// programming that follows the read (the next SectorProg) must not write it.
static int read_unsure = 0;

// A chip left busy is asked back into read mode (the reset is ignored while the operation
// still runs) until it stops toggling or an erase budget passes. 1 when it is in read mode.
static int ChipIdle(void) {
    if (!chip_left_busy)
        return 1;
    const U32 polls = ScaledPolls(SECTOR_ERASE_POLLS);
    for (U32 i = 0; i < polls; i++) {
        BalLoopTick();
        BalWrite16(ROM_BASE, 0xf0f0);
        const U16 first = BalRead16(ROM_BASE);
        if (!((first ^ BalRead16(ROM_BASE)) & 0x40)) {
            chip_left_busy = 0;
            return 1;
        }
    }
    return 0;
}

// An erase or program may start: the chip is back in read mode and no doubtful copy is about
// to be written.
static int MayStart(void) {
    return !read_unsure && ChipIdle();
}

static int WaitDone(U32 addr, U16 expect_bit7, U32 budget) {
    const U32 polls = ScaledPolls(budget);
    for (U32 i = 0; i < polls; i++) {
        BalLoopTick();
        if (PollDone(addr, addr, expect_bit7))
            return 1;
    }
    chip_left_busy = 1;
    return 0;
}

U32 GetFlashID(void) {
    SWPIDEntry();
    const U16 manufacturer = BalRead16(ROM_BASE);
    const U16 device = BalRead16(ROM_BASE + 2);
    SWPIDExit();
    const U32 id = static_cast<U32>(device) * 65536u + manufacturer;
    switch (id) {
        case 0x278200bf:
            Uart_Printf("The Flash is SST39VF/LF160!\n");
            break;
        case 0x22c400c2:
            Uart_Printf("The Flash is MX29LV160!\n");
            break;
        case 0x234b00bf:
            Uart_Printf("The Flash is SST39VF1601!\n");
            break;
        default:
            Uart_Printf("Unknow Flash Type!\n");
            break;
    }
    return id;
}

void GetFlashCFI(U16* DataPtr) {
    CFIQueryEntry();
    for (U32 i = 0x10; i <= 0x34; i++) *DataPtr++ = BalRead16(ROM_BASE + 2 * i);
    CFIQueryExit();
}

void FlashRead(U32 ReadStart, U16* DataPtr, U32 Size) {
    read_unsure = !ChipIdle();
    for (U32 i = 0; i < Size / 2; i++) DataPtr[i] = BalRead16(ReadStart + 2 * i);
    // An odd size takes the trailing byte too: the low byte of the next word (little-endian).
    if (Size & 1)
        reinterpret_cast<U8*>(DataPtr)[Size - 1] = static_cast<U8>(BalRead16(ReadStart + Size - 1));
}

void ChipErase(void) {
    LeaveQueryMode();
    UnlockedCommand(0x8080);
    UnlockedCommand(0x1010);
    // No budget: the loop ends when the chip is done (each pass is a counted loop pass, so a
    // host run still ends at its guest-time limit).
    do {
        BalLoopTick();
    } while (!PollDone(ROM_BASE + 0x6666, ROM_BASE + 0x8888, 0x80));
}

// Writes the sector erase sequence and waits for the chip. 1 when it finished in time.
static int EraseAndWait(U32 sector) {
    LeaveQueryMode();
    UnlockedCommand(0x8080);
    BalWrite16(CMD_ADDR0, 0xaaaa);
    BalWrite16(CMD_ADDR1, 0x5555);
    BalWrite16(sector, 0x3030);
    return WaitDone(sector, 0x80, SECTOR_ERASE_POLLS);
}

void SectorErase(U32 sector) {
    const int done = MayStart() && EraseAndWait(sector);
    Uart_Printf("Erase sector 0x%x\t", sector);
    Uart_Printf(done ? "ok\n" : "failed\n");
}

static int ProgWord(U32 addr, U16 word) {
    UnlockedCommand(0xa0a0);
    BalWrite16(addr, word);
    return WaitDone(addr, word & 0x80, WORD_PROG_POLLS);
}

// Programs `bytes` bytes from `data`, stopping at the first word that fails. An odd count ends
// with a word of the trailing byte and 0xff, the value the erased upper byte holds already.
static void ProgBytes(U32 start, const U16* data, U32 bytes) {
    int good = bytes == 0 || MayStart();
    for (U32 i = 0; good && i < bytes / 2; i++) good = ProgWord(start + 2 * i, data[i]);
    if (good && (bytes & 1)) {
        const U8 last = reinterpret_cast<const U8*>(data)[bytes - 1];
        good = ProgWord(start + bytes - 1, static_cast<U16>(0xff00 | last));
    }
    Uart_Printf(good ? "program ok\n" : "program failed\n");
}

void FlashProg(U32 ProgStart, U16* DataPtr, U32 WordCnt) {
    ProgBytes(ProgStart, DataPtr, 2 * WordCnt);
}

int SectorProg(U32 begin, U16* data, U32 size) {
    // Nothing beyond the end of the flash: the bank would alias it onto the start, where the
    // reset vector lives.
    if (begin >= __ROM_SIZE)
        return 0;
    if (size > __ROM_SIZE - begin)
        size = __ROM_SIZE - begin;
    U32 chunk = SECTOR_SIZE - (begin % SECTOR_SIZE);
    if (size < chunk)
        chunk = size;
    while (size) {
        SectorErase(FlashSector(begin));
        ProgBytes(begin, data, chunk);
        size -= chunk;
        begin += chunk;
        data += chunk / 2;
        chunk = size < SECTOR_SIZE ? size : SECTOR_SIZE;
    }
    // A doubtful copy holds back this one programming only.
    read_unsure = 0;
    return 0;
}

#ifdef KORAX_HOST
void korax_host::PowerUpFlashDriver() {
    flash_mode = 0;
    chip_left_busy = 0;
    read_unsure = 0;
}
#endif
