// TFTP receiver: the board as a TFTP server that accepts write requests on port 69 and stores
// the file from download_addr upwards, reporting the end through the download globals.
#pragma once
#include "necfg.h"

// Shared with the shell's network download wait.
extern U32 download_addr;   // where the next transfer is stored (read at the write request)
extern U32 download_begin;  // 1 while a download command waits; 0: every packet is ignored
extern U32 download_end;    // set by the receiver once the last block is stored
extern U32 download_len;    // size of the finished transfer

// End of the area a transfer may fill: the monitor's own image, stacks and handler table start
// here. A block that would reach it is refused and the transfer is abandoned.
#define TFTP_STORE_END 0x0c7c0000u

// The receiver as at power-on: no transfer open, nothing stored, no peer bound.
void TftpInit(void);
// One TFTP packet addressed to port 69 of the board; IP and UDP headers in host order.
void TftpRcvPacket(ETHERFRAME* efp);
// Acknowledgement (op, block) built in efp from sp to dp; returns the frame length, 46.
short MakeTftpAck(ETHERFRAME* efp, NODE* sp, NODE* dp, unsigned short op, unsigned short block);
