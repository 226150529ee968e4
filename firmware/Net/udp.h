// UDP: checksum test of received datagrams, hand-over to the TFTP port, and the header of
// every datagram the board sends.
#pragma once
#include "necfg.h"

void SwapUdp(UDPKT* udp);
// Folded sum over the pseudo header and ulen bytes from the UDP header; sip and dip are in
// network order. Not complemented.
unsigned short CheckUdp(UDPKT* udp, U32 sip, U32 dip, short ulen);
// len - 8 for an accepted datagram of len bytes (-1 when it carries no data), 0 when rejected.
short IsUdp(IPKT* ip, short len);
short MakeUdp(ETHERFRAME* efp, NODE* srcep, NODE* destp, unsigned short dlen);
void GetUdpDest(ETHERFRAME* efp, NODE* np);
void UdpRcvPacket(ETHERFRAME* efp);
