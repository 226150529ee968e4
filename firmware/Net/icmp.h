// ICMP: echo requests addressed to the board are answered; nothing else is ever sent.
#pragma once
#include "necfg.h"

void SwapIcmp(ICMPKT* icmp);
// len - 8 for an accepted message of len bytes (-1 when it carries no data), 0 when rejected.
short IsIcmp(IPKT* ip, short len);
short MakeIcmp(ETHERFRAME* efp, NODE* srcep, NODE* destp, unsigned char type,
               unsigned char codetype, unsigned short ident, unsigned short seq,
               unsigned short dlen);
void IcmpRcvPacket(ETHERFRAME* efp, short dlen);
