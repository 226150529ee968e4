// IPv4: accepting datagrams from the frame buffer and building the headers of those sent.
#pragma once
#include "necfg.h"

void SwapIp(ETHERFRAME* efp);
// Data length of an accepted datagram (header converted, options removed), 0 when rejected.
// len is the received frame length, Ethernet header included.
short IsIp(ETHERFRAME* efp, short len);
// IP and Ethernet headers for dlen bytes already at frame offset 34; returns dlen + 34.
short MakeIp(ETHERFRAME* efp, NODE* srcep, NODE* destp, unsigned char pcol, unsigned short dlen);
void GetIpDest(ETHERFRAME* efp, NODE* np);
