// Driver of the RTL8019AS Ethernet controller (DP8390 / NE2000 register set) at 0x06000300.
// The only code that touches the controller: reset and configuration, one received frame at a
// time out of the receive ring, one frame at a time to the transmitter, all by remote DMA.
#pragma once
#include "necfg.h"

#define EN_IO_BASE 0x06000300u
#define EN_SHIFT(n) (EN_IO_BASE + ((U32)(n) << 1))

// Page 0 (and every page for EN_CR)
#define EN_CR EN_SHIFT(0x00)
#define EN_PSTART EN_SHIFT(0x01)
#define EN_PSTOP EN_SHIFT(0x02)
#define EN_BNRY EN_SHIFT(0x03)
#define EN_TPSR EN_SHIFT(0x04)
#define EN_TBCR0 EN_SHIFT(0x05)
#define EN_TBCR1 EN_SHIFT(0x06)
#define EN_ISR EN_SHIFT(0x07)
#define EN_RSAR0 EN_SHIFT(0x08)
#define EN_RSAR1 EN_SHIFT(0x09)
#define EN_RBCR0 EN_SHIFT(0x0a)
#define EN_RBCR1 EN_SHIFT(0x0b)
#define EN_RCR EN_SHIFT(0x0c)
#define EN_TCR EN_SHIFT(0x0d)
#define EN_DCR EN_SHIFT(0x0e)
#define EN_IMR EN_SHIFT(0x0f)
// Page 1
#define EN_PAR0 EN_SHIFT(0x01)
#define EN_CURR EN_SHIFT(0x07)
#define EN_MAR0 EN_SHIFT(0x08)
// Data port (16-bit and 8-bit access) and reset port
#define EN_DATAW EN_SHIFT(0x10)
#define EN_DATAB EN_SHIFT(0x10)
#define EN_RESET EN_SHIFT(0x18)

#define ENCR_STOP 0x01
#define ENCR_START 0x02
#define ENCR_TRANS 0x04
#define ENCR_RREAD 0x08
#define ENCR_RWRITE 0x10
#define ENCR_NODMA 0x20
#define ENCR_PAGE1 0x40

#define ENISR_RX 0x01
#define ENISR_TX 0x02
#define ENISR_RX_ERR 0x04
#define ENISR_TX_ERR 0x08
#define ENISR_OVER 0x10
#define ENISR_COUNTERS 0x20
#define ENISR_RDC 0x40
#define ENISR_RESET 0x80
#define ENISR_ALL 0x35

#define ENIMR_RX 0x01
#define ENIMR_TX 0x02
#define ENIMR_RX_ERR 0x04
#define ENIMR_TX_ERR 0x08

#define ENDCR_WTS 0x01
#define ENDCR_BMS 0x08
#define ENDCR_FT10 0x40

#define ENRCR_BCST 0x04
#define ENRCR_RXOFF 0x20
#define ENTCR_TXOFF 0x02
#define ENTCR_TXCONFIG 0x00

#define ENRSR_RXOK 0x01

#define NE_START_PG 0x40
#define NE_STOP_PG 0x7e
#define TX_PAGES 6
#define TX_START_PG NE_START_PG
#define RX_START_PG (NE_START_PG + TX_PAGES)
#define RX_STOP_PG NE_STOP_PG
#define RX_CURR_PG (RX_START_PG + 1)
#define NE_DCRVAL (ENDCR_WTS | ENDCR_BMS | ENDCR_FT10)

// Written by the controller in front of each received frame in the ring.
typedef struct __attribute__((packed)) {
    U8 stat;
    U8 next;
    U16 len;  // receive byte count, low byte first
} NICHDR;
static_assert(sizeof(NICHDR) == 4, "ring header");

extern NICHDR nichdr;

void ResetNic(void);
void getnic(unsigned short addr, U8* data, unsigned short len);
void putnic(unsigned short addr, U8* data, unsigned short len);
unsigned char nicwrap(unsigned char page);
// Oldest frame of the ring into efp (null drops it). 0 when the ring is empty, otherwise the
// header's byte count less 4 (the number of bytes copied when the frame was good).
unsigned short GetEthernet(ETHERFRAME* efp);
// 1 while the receive ring holds a frame GetEthernet has not taken.
int RxFramePending(void);
// Sends the first len bytes of efp (raised to 60, cut to 1514); 0 when the transmitter is busy.
unsigned short PutEthernet(ETHERFRAME* efp, unsigned short len);
