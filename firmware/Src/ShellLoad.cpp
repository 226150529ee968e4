// Shell commands: download and run. Images come into SDRAM over the network (the board answers
// a TFTP put) or as a raw byte stream on the console UART, and are started by calling them.
#include "44b.h"
#include "44blib.h"
#include "bal.h"
#include "main.h"
#include "ne2000.h"
#include "shell.h"
#include "tftp.h"

// Poll budgets of the serial receive loop: before the first byte, and after each byte.
#define WAIT_TIME 0xf00000u
#define BYTE_WAIT_TIME 90000u

U32 UartReceive(U32 start) {
    // Nothing but the poll, the store and the count per pass: with no receive FIFO the next
    // byte follows one character time after this one. Bytes that would land outside the
    // download area are taken off the line and counted, but not stored.
    U32 p = start;
    U32 budget = WAIT_TIME;
    for (;;) {
        if (BalRead32(rUTRSTAT0) & 0x1) {
            const U8 c = static_cast<U8>(Uart_GetKey());
            if (InDownloadArea(p, 1))
                *BalMem(p, 1) = c;
            p++;
            budget = BYTE_WAIT_TIME;
        }
        BalLoopTick();
        if (--budget == 0)
            break;
    }
    return p - start;
}

// Tells whether `count` bytes received at `start` were stored whole; says so when not.
static int StoredWhole(U32 start, U32 count) {
    if (InDownloadArea(start, count))
        return 1;
    Uart_Printf("The image reaches the monitor at 0x%x: only 0x%x bytes were stored!\n",
                DOWNLOAD_AREA_END, DOWNLOAD_AREA_END - start);
    return 0;
}

int NetDownloadWait(U32 addr, const char* exit_hint) {
    download_addr = addr;
    ResetNic();
    Uart_Printf("Now begin address for download, use address 0x%x\n", addr);
    Uart_Printf("Load image file from host\n");
    Uart_Printf("Type tftp -i %d.%d.%d.%d put filename at the host PC\n", IP_ADDRESS >> 24,
                (IP_ADDRESS >> 16) & 0xff, (IP_ADDRESS >> 8) & 0xff, IP_ADDRESS & 0xff);
    Uart_Printf("%s", exit_hint);
    TftpInit();
    download_begin = 1;
    download_end = 0;
    for (;;) {
        NetSever();
        if (Uart_GetKey() == ESC_KEY) {
            Uart_SendByte('\n');
            download_begin = 0;
            return 0;
        }
        if (download_end) {
            download_begin = 0;
            download_end = 0;
            return StoredWhole(addr, download_len);
        }
    }
}

// Address argument of comload and run: the value when it is greater than 0 as a signed number,
// else the default download address.
static U32 AddressArgument(int argc, char* argv[]) {
    if (argc < 2)
        return DFT_DOWNLOAD_ADDR;
    const S32 p = static_cast<S32>(strtoul(reinterpret_cast<const U8*>(argv[1])));
    return p > 0 ? static_cast<U32>(p) : DFT_DOWNLOAD_ADDR;
}

static int RefuseAddress(void) {
    Uart_Printf("give error address\n");
    return -1;
}

int LoadFromUart(int argc, char* argv[]) {
    const U32 start = AddressArgument(argc, argv);
    if (!InDownloadArea(start, 1))
        return RefuseAddress();
    const U32 count = UartReceive(start);
    Uart_Printf("Received 0x%x bytes from serial port.\n", count);
    StoredWhole(start, count);
    return 0;
}

int LoadFile2Mem(int argc, char* argv[]) {
    U32 addr = DFT_DOWNLOAD_ADDR;
    if (argc >= 2)
        addr = strtoul(reinterpret_cast<const U8*>(argv[1]));
    if (!InDownloadArea(addr, 1))
        return RefuseAddress();
    NetDownloadWait(addr, "Press ESC key to exit\n");
    return 0;
}

int RunProgram(int argc, char* argv[]) {
    const U32 addr = AddressArgument(argc, argv);
    Uart_Printf("Run program from 0x%x, are you aure? [y/n]", addr);
    if (ConfirmYesNo())
        BalCall(addr);
    return 0;
}

int Uart_Load_Run(int, char*[]) {
    Uart_Printf("\n\nReceive codes from UART and place to addrress: 0x%x!\n", DFT_DOWNLOAD_ADDR);
    Uart_Printf("Please send object codes [*.bin] from Uart \xa3\xba\n");
    const U32 count = UartReceive(DFT_DOWNLOAD_ADDR);
    Uart_Printf("\n\nReceived 0x%x Bytes codes from UART!\n", count);
    if (!StoredWhole(DFT_DOWNLOAD_ADDR, count))
        return 0;
    Uart_Printf("Now run the received codes from address 0x%x!\n\n", DFT_DOWNLOAD_ADDR);
    BalCall(DFT_DOWNLOAD_ADDR);
    return 0;
}

int Net_Load_Run(int, char*[]) {
    if (!NetDownloadWait(DFT_DOWNLOAD_ADDR, "Press ESC key to exit\n\n"))
        return 0;
    Uart_Printf("Now run the received codes from address 0x%x!\n\n", DFT_DOWNLOAD_ADDR);
    BalCall(DFT_DOWNLOAD_ADDR);
    return 0;
}
