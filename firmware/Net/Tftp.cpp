// TFTP receiver: write requests only, 512-byte blocks, lock-step acknowledgements from port 69.
// The host's retransmissions drive recovery; the receiver keeps no timer.
#include "tftp.h"

#include <string.h>

#include "44blib.h"
#include "arp.h"
#include "armnet.h"
#include "bal.h"
#include "host_power_up.h"
#include "node.h"
#include "ne2000.h"
#include "option.h"
#include "udp.h"
#include "util.h"

U32 download_addr, download_begin, download_end, download_len;

#define TFTP_NAME_LEN 10
#define TFTP_ERR_BUSY 0
#define TFTP_ERR_DISK_FULL 3
#define TFTP_ERR_UNKNOWN_TID 5

static U32 buf;            // board address of the current transfer
static int data_len;       // bytes stored so far
static U16 next_block;     // block expected next; 0 until the first write request
static int transfer_open;  // a write request was accepted and its last block is not stored yet
static int transfer_full;  // the open transfer was abandoned: the file would not fit
// The transfer's identity: address and UDP port of the host whose write request was accepted.
// Data from any other address or port belong to no transfer of the board.
static U32 peer_ip;
static U16 peer_port;
static char filename[TFTP_NAME_LEN];
static char transtype[TFTP_NAME_LEN];

static const char kDiskFull[] = "File too large for the download area";
static const char kUnknownTid[] = "Unknown transfer ID";
static const char kBusy[] = "Another transfer is in progress";

void TftpInit(void) {
    buf = 0;
    data_len = 0;
    next_block = 0;
    transfer_open = 0;
    transfer_full = 0;
    peer_ip = 0;
    peer_port = 0;
    filename[0] = 0;
    transtype[0] = 0;
}

// Copies the NUL-terminated text at *p (at most `left` bytes) into dst, cut to fit; moves *p
// past its NUL. Returns the bytes left after it. Bytes other than printable ASCII are shown as
// '?': the text comes from the network and goes to the developer's terminal.
static int TakeText(const U8** p, int left, char* dst) {
    int n = 0;
    while (left > 0 && **p) {
        if (n < TFTP_NAME_LEN - 1)
            dst[n++] = (**p >= 0x20 && **p <= 0x7e) ? (char)**p : '?';
        (*p)++;
        left--;
    }
    dst[n] = 0;
    if (left > 0) {
        (*p)++;
        left--;
    }
    return left;
}

static void TftpWriteRequest(TFTP_REQ* req) {
    const U8* p = req->data;
    int left = req->u.len - (int)(sizeof(UDPHDR) + 2);
    left = TakeText(&p, left, filename);
    TakeText(&p, left, transtype);
    buf = download_addr;
    data_len = 0;
    next_block = 1;
    transfer_open = 1;
    transfer_full = 0;
    Uart_Printf("Begin to receive filename: %s, transtype: %s.\n", filename, transtype);
}

int InDownloadArea(U32 addr, U32 len) {
    if (addr < DOWNLOAD_AREA_BEGIN || addr > DOWNLOAD_AREA_END)
        return 0;
    return len <= DOWNLOAD_AREA_END - addr;
}

// Stores the block that was expected next; 0 (nothing changed) when it would not fit.
static int TftpStoreBlock(TFTP_DATA* blk, int n) {
    if (!InDownloadArea(buf + (U32)data_len, (U32)n))
        return 0;
    U8* dst = BalMem(buf + (U32)data_len, (U32)n);
    if (n > 0) {
        if (!dst)
            return 0;
        memcpy(dst, blk->data, (size_t)n);
    }
    data_len += n;
    next_block++;
    if (n < MAXTFTP) {
        download_len = (U32)data_len;
        Uart_Printf("TFTP transfer finished, and receive %x bytes.\n", download_len);
        download_end = 1;
        transfer_open = 0;
    }
    return 1;
}

static short MakeTftpErr(ETHERFRAME* efp, NODE* sp, NODE* dp, unsigned short code,
                         const char* msg) {
    TFTP_DATA* pkt = (TFTP_DATA*)efp->edata;
    const unsigned short mlen = (unsigned short)(strlen(msg) + 1);
    pkt->op = swapw(TFTP_OP_ERR);
    pkt->block = swapw(code);
    memcpy(pkt->data, msg, mlen);
    return MakeUdp(efp, sp, dp, (unsigned short)(4 + mlen));
}

// A write request from the host that owns the open transfer (a retransmission, or the same host
// trying again from another port) starts it over; one from another host while a transfer is
// open is refused, so that it cannot take the transfer over. Once a transfer has ended, its file
// is the shell's until the wait takes it: every write request is refused until then.
static const char* TftpAcceptRequest(TFTP_REQ* req, U32 sip) {
    if (download_end || (transfer_open && sip != peer_ip))
        return kBusy;
    TftpWriteRequest(req);
    peer_ip = sip;
    peer_port = req->u.sport;
    return 0;
}

// A data block of the open transfer. Sets *ack to the block to acknowledge; returns the error
// to answer with instead, or 0. *ack stays -1 when nothing is to be answered.
static const char* TftpBlock(TFTP_DATA* pkt, int n, int* ack) {
    const U16 block = swapw(pkt->block);
    if (block != next_block) {
        *ack = (U16)(next_block - 1);
    } else if (transfer_open) {
        if (TftpStoreBlock(pkt, n)) {
            *ack = block;
        } else {
            transfer_open = 0;
            transfer_full = 1;
            return kDiskFull;
        }
    } else if (transfer_full) {
        return kDiskFull;
    }
    return 0;  // past the end of a finished transfer: no answer
}

void TftpRcvPacket(ETHERFRAME* efp) {
    if (!download_begin)
        return;
    locnode.port = TFTPORT;
    TFTP_DATA* pkt = (TFTP_DATA*)efp->edata;
    if (pkt->u.len < sizeof(UDPHDR) + 2)
        return;  // no opcode in the datagram
    const unsigned short op = swapw(pkt->op);
    NODE peer;
    peer.ip = READ_PACKED(pkt->i.sip);
    peer.port = pkt->u.sport;
    int ack = -1;  // block to acknowledge; -1 none
    const char* err = 0;
    unsigned short code = TFTP_ERR_DISK_FULL;

    if (op == TFTP_OP_WRITE) {
        err = TftpAcceptRequest((TFTP_REQ*)pkt, peer.ip);
        code = TFTP_ERR_BUSY;
        ack = 0;
    } else if (op == TFTP_OP_DATA) {
        if (pkt->u.len < sizeof(UDPHDR) + 4)
            return;
        const int n = pkt->u.len - (int)(sizeof(UDPHDR) + 4);
        if (n > MAXTFTP || next_block == 0)
            return;  // malformed, or no write request yet
        if (peer.ip != peer_ip || peer.port != peer_port) {
            err = kUnknownTid;
            code = TFTP_ERR_UNKNOWN_TID;
        } else {
            err = TftpBlock(pkt, n, &ack);
        }
    } else {
        return;  // read requests, acknowledgements, errors: no answer
    }
    if (!err && ack < 0)
        return;

    if (ArpFindCache(peer.ip, peer.mac) != 0) {
        ArpSendReq(efp, &peer);
        return;
    }
    DEBUGF(TFTP_DEBUG, ("TFTP: answer %d to %x:%d\n", err ? -1 : ack, peer.ip, peer.port));
    if (err) {
        PutEthernet(efp, (unsigned short)MakeTftpErr(efp, &locnode, &peer, code, err));
    } else {
        PutEthernet(efp, (unsigned short)MakeTftpAck(efp, &locnode, &peer, TFTP_OP_ACK, (U16)ack));
    }
}

short MakeTftpAck(ETHERFRAME* efp, NODE* sp, NODE* dp, unsigned short op, unsigned short block) {
    TFTP_DATA* pkt = (TFTP_DATA*)efp->edata;
    pkt->op = swapw(op);
    pkt->block = swapw(block);
    return MakeUdp(efp, sp, dp, 4);
}

#ifdef KORAX_HOST
void korax_host::PowerUpTftp() {
    TftpInit();
    download_addr = download_begin = download_end = download_len = 0;
}
#endif
