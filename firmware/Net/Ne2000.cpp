// Driver of the RTL8019AS Ethernet controller: reset and configuration, the receive ring and
// the transmitter, all data moved by remote DMA through the 16-bit data port.
#include "ne2000.h"

#include "44b.h"
#include "44blib.h"
#include "bal.h"
#include "node.h"

NICHDR nichdr __attribute__((aligned(4)));

#define RDC_POLLS 10000

static inline void NicOut(U32 reg, U8 value) {
    BalWrite8(reg, value);
}
static inline U8 NicIn(U32 reg) {
    return BalRead8(reg);
}

// Remote DMA set-up shared by reads and writes.
static void NicDmaSetup(unsigned short addr, unsigned short len) {
    // Count and address go out in halves: address 0x4600 and length 4 give RBCR 4, 0 and RSAR
    // 0x00, 0x46.
    NicOut(EN_RBCR0, (U8)(len & 0xff));
    NicOut(EN_RBCR1, (U8)(len >> 8));
    NicOut(EN_RSAR0, (U8)(addr & 0xff));
    NicOut(EN_RSAR1, (U8)(addr >> 8));
}

static void NicHardwareReset(void) {
    BalWrite32(rPCONC, BalRead32(rPCONC) | (1u << 28));
    BalWrite32(rPDATC, BalRead32(rPDATC) | 0x4000);
    Delay(200);
    NicOut(EN_RESET, NicIn(EN_RESET));
    Delay(200);
    BalWrite32(rPDATC, BalRead32(rPDATC) & 0xbfff);
    BalWrite32(rPCONC, BalRead32(rPCONC) & ~(3u << 28));
}

// Configures the controller while it is stopped and starts it last. locnode.mac must be set
// beforehand. If the reset flag does not appear, it returns early with the controller stopped and
// unconfigured.
void ResetNic(void) {
    NicOut(EN_CR, ENCR_NODMA | ENCR_START);
    Delay(100);
    NicHardwareReset();
    NicOut(EN_CR, ENCR_NODMA | ENCR_STOP);
    Delay(100);
    if (!(NicIn(EN_ISR) & ENISR_RESET))
        return;

    NicOut(EN_DCR, NE_DCRVAL);
    NicOut(EN_RBCR0, 0);
    NicOut(EN_RBCR1, 0);
    NicOut(EN_RCR, ENRCR_RXOFF);
    NicOut(EN_TCR, ENTCR_TXOFF);
    NicOut(EN_TPSR, TX_START_PG);
    // The ring is pages 0x46 to 0x7d, 56 pages of 256 bytes; PSTOP is the first page past it.
    // Pages 0x40 to 0x45 hold the frame being sent.
    NicOut(EN_PSTART, RX_START_PG);
    NicOut(EN_PSTOP, RX_STOP_PG);
    NicOut(EN_BNRY, RX_START_PG);
    NicOut(EN_ISR, 0xff);
    NicOut(EN_IMR, ENIMR_RX | ENIMR_TX | ENIMR_RX_ERR | ENIMR_TX_ERR);

    NicOut(EN_CR, ENCR_PAGE1 | ENCR_NODMA | ENCR_STOP);
    Delay(100);
    for (int i = 0; i < MACLEN; i++) NicOut(EN_PAR0 + (U32)(i << 1), locnode.mac[i]);
    for (int i = 0; i < 8; i++) NicOut(EN_MAR0 + (U32)(i << 1), 0xff);
    // One page ahead of BNRY, which OldestRxPage reads as an empty ring.
    NicOut(EN_CURR, RX_CURR_PG);
    // Back to page 0, as the offsets of RCR and TCR mean other registers on page 1.
    NicOut(EN_CR, ENCR_NODMA);
    Delay(100);

    NicOut(EN_RCR, ENRCR_BCST);
    NicOut(EN_TCR, ENTCR_TXCONFIG);
    NicOut(EN_ISR, 0xff);
    // 0x35 leaves out the transmit and remote DMA interrupts; putnic polls for DMA completion
    // instead.
    NicOut(EN_IMR, ENISR_ALL);
    NicOut(EN_CR, ENCR_NODMA | ENCR_START);
}

void getnic(unsigned short addr, U8* data, unsigned short len) {
    NicOut(EN_ISR, ENISR_RDC);
    NicDmaSetup(addr, len);
    NicOut(EN_CR, ENCR_RREAD | ENCR_START);
    BalReadPort16(EN_DATAW, data, len / 2u);
    if (len & 1)
        data[len - 1] = BalRead8(EN_DATAB);
}

void putnic(unsigned short addr, U8* data, unsigned short len) {
    // The data port takes 16-bit words, so an odd length sends one more byte, which must be
    // readable behind the data.
    if (len & 1)
        len++;
    NicOut(EN_ISR, ENISR_RDC);
    NicDmaSetup(addr, len);
    NicOut(EN_CR, ENCR_RWRITE | ENCR_START);
    BalWritePort16(EN_DATAW, data, len / 2u);
    // PutEthernet starts the transmitter right after this, so the data must have arrived; the poll
    // limit keeps a silent controller from hanging the board.
    for (int i = 0; i < RDC_POLLS; i++) {
        if (NicIn(EN_ISR) & ENISR_RDC)
            break;
        BalLoopTick();
    }
}

// Corrects by one turn of the ring: 0x7e becomes 0x46, and 0x45 becomes 0x7d.
unsigned char nicwrap(unsigned char page) {
    unsigned int p = page;
    if (p >= RX_STOP_PG) {
        p -= RX_STOP_PG - RX_START_PG;
    } else if (p < RX_START_PG) {
        p += RX_STOP_PG - RX_START_PG;
    }
    return (unsigned char)p;
}

// The ring page of the oldest frame not yet taken, or 0 when the ring is empty (the controller
// writes at CURR; the driver has taken everything up to BNRY).
static unsigned int OldestRxPage(void) {
    NicOut(EN_CR, ENCR_PAGE1 | ENCR_NODMA | ENCR_START);
    const U8 curr = NicIn(EN_CURR);
    NicOut(EN_CR, ENCR_NODMA | ENCR_START);

    unsigned int page = NicIn(EN_BNRY) + 1u;
    if (page >= RX_STOP_PG)
        page = RX_START_PG;
    // 0 can stand for empty because ring pages start at 0x46.
    return page == curr ? 0 : page;
}

int RxFramePending(void) {
    return OldestRxPage() != 0;
}

unsigned short GetEthernet(ETHERFRAME* efp) {
    if (NicIn(EN_ISR) & ENISR_OVER)
        ResetNic();

    const unsigned int page = OldestRxPage();
    if (!page)
        return 0;

    U8* hdr = (U8*)&nichdr;
    // If the read delivers nothing, 0xee has the RXOK bit clear, so no frame is copied, and as a
    // next page it lies outside the ring, so the fallback below applies.
    for (unsigned i = 0; i < sizeof nichdr; i++) hdr[i] = 0xee;
    getnic((unsigned short)(page << 8), hdr, sizeof nichdr);

    const unsigned short len = (unsigned short)(hdr[2] | hdr[3] << 8);
    if ((nichdr.stat & ENRSR_RXOK) && len >= MINFRAMEC && len <= MAXFRAMEC && efp)
        getnic((unsigned short)((page << 8) + 4), (U8*)efp, (unsigned short)(len - 4));

    unsigned int next = nichdr.next;
    if (next < RX_START_PG || next >= RX_STOP_PG)
        next = nicwrap((unsigned char)(page + 1));
    // BNRY stays one page behind the next frame: next 0x46 gives 0x45, wrapped to 0x7d. This also
    // runs for rejected frames, so they cannot block the ring.
    NicOut(EN_BNRY, nicwrap((unsigned char)(next - 1)));
    return (unsigned short)(len - 4);
}

unsigned short PutEthernet(ETHERFRAME* efp, unsigned short len) {
    if (NicIn(EN_CR) & ENCR_TRANS)
        return 0;
    if (len < MINFRAME)
        len = MINFRAME;
    if (len > MAXFRAME)
        len = MAXFRAME;
    NicOut(EN_CR, ENCR_NODMA);
    NicOut(EN_ISR, ENISR_TX | ENISR_TX_ERR);
    NicOut(EN_TBCR0, (U8)(len & 0xff));
    NicOut(EN_TBCR1, (U8)(len >> 8));
    putnic(TX_START_PG << 8, (U8*)efp, len);
    // Only starts the transmission; a call made before it ends finds ENCR_TRANS set and returns 0
    // without queuing its frame.
    NicOut(EN_CR, ENCR_NODMA | ENCR_TRANS);
    return len;
}
