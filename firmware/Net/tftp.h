// TFTP receiver: the board as a TFTP server that accepts write requests on port 69 and stores
// the file from download_addr upwards, reporting the end through the download globals.
#pragma once
#include "necfg.h"
#include "option.h"

// Shared with the shell's network download wait.
extern U32 download_addr;   // where the next transfer is stored (read at the write request)
extern U32 download_begin;  // 1 while a download command waits; 0: every packet is ignored
extern U32 download_end;    // set by the receiver once the last block is stored
extern U32 download_len;    // size of the finished transfer

// 1 when [addr, addr + len) lies inside the download area (option.h); an empty range may start
// at its end. The one check of the area for the receiver and the shell's commands: a block that
// would leave it is refused and its transfer abandoned.
int InDownloadArea(U32 addr, U32 len);

// The receiver as at power-on: no transfer open, nothing stored, no peer bound. Every arming of
// a download starts from here, so that a transfer its host abandoned binds no later wait.
void TftpInit(void);
// One TFTP packet addressed to port 69 of the board; IP and UDP headers in host order.
void TftpRcvPacket(ETHERFRAME* efp);
// Acknowledgement (op, block) built in efp from sp to dp; returns the frame length, 46.
short MakeTftpAck(ETHERFRAME* efp, NODE* sp, NODE* dp, unsigned short op, unsigned short block);
