// TFTP receiver: write requests only, 512-byte blocks, lock-step acknowledgements from port 69.
// The host's retransmissions drive recovery; the receiver keeps no timer.
#include "tftp.h"

#include <string.h>

#include "44blib.h"
#include "arp.h"
#include "armnet.h"
#include "bal.h"
#include "main.h"
#include "ne2000.h"
#include "option.h"
#include "udp.h"
#include "util.h"

U32 download_addr, download_begin, download_end, download_len;

#define TFTP_NAME_LEN 10
#define TFTP_ERR_DISK_FULL 3

static U32 buf;            // board address of the current transfer
static int data_len;       // bytes stored so far
static U16 next_block;     // block expected next; 0 until the first write request
static int transfer_open;  // a write request was accepted and its last block is not stored yet
static int transfer_full;  // the open transfer was abandoned: the file would not fit
static char filename[TFTP_NAME_LEN];
static char transtype[TFTP_NAME_LEN];

static const char kDiskFull[] = "File too large for the download area";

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

// 1 when n more bytes of the current transfer stay inside the download area.
static int TftpFits(int n) {
    const U32 at = buf + (U32)data_len;
    return at >= _RAM_STARTADDRESS && at <= TFTP_STORE_END && (U32)n <= TFTP_STORE_END - at;
}

// Stores the block that was expected next; 0 (nothing changed) when it would not fit.
static int TftpStoreBlock(TFTP_DATA* blk, int n) {
    if (!TftpFits(n))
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

void TftpRcvPacket(ETHERFRAME* efp) {
    if (!download_begin)
        return;
    locnode.port = TFTPORT;
    TFTP_DATA* pkt = (TFTP_DATA*)efp->edata;
    if (pkt->u.len < sizeof(UDPHDR) + 2)
        return;  // no opcode in the datagram
    const unsigned short op = swapw(pkt->op);
    int ack = -1;  // block to acknowledge; -1 none
    int refuse = 0;

    if (op == TFTP_OP_WRITE) {
        TftpWriteRequest((TFTP_REQ*)pkt);
        ack = 0;
    } else if (op == TFTP_OP_DATA) {
        if (pkt->u.len < sizeof(UDPHDR) + 4)
            return;
        const int n = pkt->u.len - (int)(sizeof(UDPHDR) + 4);
        if (n > MAXTFTP || next_block == 0)
            return;  // malformed, or no write request yet
        const U16 block = swapw(pkt->block);
        if (block != next_block) {
            ack = (U16)(next_block - 1);
        } else if (transfer_open) {
            if (TftpStoreBlock(pkt, n)) {
                ack = block;
            } else {
                transfer_open = 0;
                transfer_full = 1;
                refuse = 1;
            }
        } else if (transfer_full) {
            refuse = 1;
        } else {
            return;  // past the end of a finished transfer
        }
    } else {
        return;  // read requests, acknowledgements, errors: no answer
    }

    NODE peer;
    peer.ip = READ_PACKED(pkt->i.sip);
    peer.port = pkt->u.sport;
    if (ArpFindCache(peer.ip, peer.mac) != 0) {
        ArpSendReq(efp, &peer);
        return;
    }
    DEBUGF(TFTP_DEBUG, ("TFTP: answer %d to %x:%d\n", refuse ? -1 : ack, peer.ip, peer.port));
    if (refuse) {
        PutEthernet(
            efp, (unsigned short)MakeTftpErr(efp, &locnode, &peer, TFTP_ERR_DISK_FULL, kDiskFull));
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
