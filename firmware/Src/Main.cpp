// Boot sequence of the monitor, and the network receive service with the board's own node.
#include "main.h"

#include <string.h>

#include "44b.h"
#include "44blib.h"
#include "armnet.h"
#include "arp.h"
#include "bal.h"
#include "flash.h"
#include "host_power_up.h"
#include "icmp.h"
#include "ip.h"
#include "ne2000.h"
#include "node.h"
#include "option.h"
#include "shell.h"
#include "tftp.h"
#include "udp.h"
#include "util.h"

U8 MCLK_M, MCLK_P, MCLK_S;
#define SERIAL_BAUD_AT_RESET 115200
U32 SERIAL_BAUD = SERIAL_BAUD_AT_RESET;

U32 IP_ADDRESS, MASK_ADDRESS, GATE_ADDRESS;
NODE locnode;
ETHERFRAME etherframe __attribute__((aligned(4)));
#define DEFAULT_MAC \
    { 0x12, 0x34, 0x56, 0x78, 0x90, 0xab }
U8 default_mac[MACLEN] = DEFAULT_MAC;

// GCC takes these from SOURCE_DATE_EPOCH when it is set, so builds can be reproduced.
const char kBuildDate[] = __DATE__;
const char kBuildTime[] = __TIME__;

#define STAR "\xa1\xef"
#define STARS STAR STAR STAR
static const char kAsterisks[] =
    "**********************************************************************\n";
static const char* const kBanner[] = {
    "\n\n",
    kAsterisks,
    "\t" STARS "KORAX Board Works  http://www.korax-board.example" STARS "\n",
    "\t  " STARS
    "KORAX_BIOS for KORAX"
    "\xcf\xb5\xc1\xd0\xbf\xaa\xb7\xa2\xb0\xe5" STARS "\n",
    "\t        \xcf\xb5\xcd\xb3\xd6\xf7\xc6\xb5: 64000000Hz\n",
    "\t        MPU:   SAMSUNG  S3C44B0X\n",
    "\t        FLASH: 2M bytes\n",
    "\t        SDRAM: 8M bytes\n",
    kAsterisks,
};

void NodeInit(void) {
    IP_ADDRESS = IP4_ADDR(192, 168, 16, 8);
    locnode.ip = IP_ADDRESS;
    MASK_ADDRESS = IP4_ADDR(255, 255, 255, 0);
    locnode.mask = MASK_ADDRESS;
    GATE_ADDRESS = IP4_ADDR(192, 168, 16, 1);
    locnode.gate = GATE_ADDRESS;
    for (int i = 0; i < MACLEN; i++) locnode.mac[i] = default_mac[i];
    locnode.port = 9000;
}

void NetIntPreInit(void) {
    BalWrite32(rPCONG, BalRead32(rPCONG) | 0xc0);
    BalWrite32(rPUPG, BalRead32(rPUPG) & 0xf7);
    BalWrite32(rEXTINT, BalRead32(rEXTINT) | 0x4000);
}

#define NET_TX_WAIT_POLLS 10000

// One received frame through ARP, then IP with ICMP before UDP; answers are built in place.
static void NetRcvFrame(ETHERFRAME* efp) {
    memset(efp, 0, sizeof *efp);
    const short rxlen = (short)GetEthernet(efp);
    SwapEther(efp);
    if (IsArp(efp, rxlen)) {
        const ARPKT* arp = (const ARPKT*)efp->edata;
        if (READ_PACKED(arp->dip) == locnode.ip && (arp->op == ARPREQ || arp->op == ARPRESP))
            ArpRcvPacket(efp);
        return;
    }
    const short ip_len = IsIp(efp, rxlen);
    if (!ip_len)
        return;
    IPKT* ip = (IPKT*)efp->edata;
    const short r = IsIcmp(ip, ip_len);
    if (r) {
        IcmpRcvPacket(efp, r == -1 ? 0 : r);
    } else if (IsUdp(ip, ip_len)) {
        UdpRcvPacket(efp);
    }
}

// The answer to the frame before may still be on the wire; the transmitter refuses another
// until then. The longest frame takes 1.2 ms.
static void WaitTxIdle(void) {
    for (int i = 0; i < NET_TX_WAIT_POLLS && (BalRead8(EN_CR) & ENCR_TRANS); i++) BalLoopTick();
}

void NetSever(void) {
    ETHERFRAME* efp = &etherframe;
    const U8 isr = BalRead8(EN_ISR);
    // An overflow is taken like a reception: GetEthernet resets the full ring. Waiting for a
    // reception instead would wait for ever once no further frame fits into the ring.
    if (isr & (ENISR_RX | ENISR_OVER)) {
        BalWrite8(EN_ISR, ENISR_RX);
        // Every frame the ring holds, not only the one this reception signalled: frames that
        // arrived together would otherwise wait for later receptions, a download's blocks
        // behind unrelated traffic. The ring holds at most one frame per page. The frame that
        // ended a transfer is the last one taken: the wait hands the file over before anything
        // behind it is looked at.
        NetRcvFrame(efp);
        for (int n = 1; n < RX_STOP_PG - RX_START_PG && !download_end && RxFramePending(); n++) {
            WaitTxIdle();
            NetRcvFrame(efp);
        }
    }
    if (isr & ENISR_RX_ERR)
        BalWrite8(EN_ISR, ENISR_RX_ERR);
    if (isr & ENISR_TX)
        BalWrite8(EN_ISR, ENISR_TX);
    if (isr & ENISR_TX_ERR)
        BalWrite8(EN_ISR, ENISR_TX_ERR);
}

extern "C" void Main(void) {
    BalWrite32(rSYSCFG, CACHECFG);
    BalWrite32(rNCACHBE0, NCACHBE0_VALUE);
    MCLK_M = PLL_M;
    MCLK_P = PLL_P;
    MCLK_S = PLL_S;
    Port_Init();
    Led_Disp();
    BalWrite32(rPCONG, BalRead32(rPCONG) & 0xff);
    ChangePllValue(MCLK_M, MCLK_P, MCLK_S);
    Uart_Init(0, SERIAL_BAUD);
    Uart_Init(0, SERIAL_BAUD);
    Delay(0);
    NodeInit();
    NetIntPreInit();
    ArpInit();
    TftpInit();
    Uart_Select(0);

    for (const char* line : kBanner) Uart_Printf("%s", line);
    const U32 id = GetFlashID();
    Uart_Printf("Flash ID is : %x\n", id);
    Uart_Printf("IP  address : %u.%u.%u.%u\n", IP_ADDRESS >> 24, (IP_ADDRESS >> 16) & 0xff,
                (IP_ADDRESS >> 8) & 0xff, IP_ADDRESS & 0xff);
    Uart_Printf("Build  date : %s", kBuildDate);
    Uart_SendByte('-');
    Uart_Printf("%s\n", kBuildTime);
    ShellIn();
}

#ifdef KORAX_HOST
void korax_host::PowerUp() {
    MCLK_M = MCLK_P = MCLK_S = 0;
    SERIAL_BAUD = SERIAL_BAUD_AT_RESET;
    IP_ADDRESS = MASK_ADDRESS = GATE_ADDRESS = 0;
    locnode = NODE{};
    etherframe = ETHERFRAME{};
    const U8 mac[MACLEN] = DEFAULT_MAC;
    memcpy(default_mac, mac, MACLEN);
    nichdr = NICHDR{};
    ArpInit();
    arp_chche_cur = 0;
    PowerUpFlashDriver();
    PowerUpIp();
    PowerUpTftp();
    PowerUpBoardLib();
    PowerUpSettings();
}
#endif
