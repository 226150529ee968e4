// ICMP echo: checksum test of received messages and the echo reply, built in place.
#include "icmp.h"

#include "arp.h"
#include "armnet.h"
#include "ip.h"
#include "node.h"
#include "ne2000.h"
#include "util.h"

void SwapIcmp(ICMPKT* icmp) {
    icmp->c.ident = swapw(icmp->c.ident);
    icmp->c.seq = swapw(icmp->c.seq);
}

short IsIcmp(IPKT* ip, short len) {
    if (ip->i.pcol != PICMP || len < (short)sizeof(ICMPHDR))
        return 0;
    // Summed before SwapIcmp, since the checksum covers the bytes as they came; with the check
    // field included, an intact message folds to 0xffff.
    if (csum(ip->ipdata, (U16)len) != 0xffff)
        return 0;
    SwapIcmp((ICMPKT*)ip);
    return len > (short)sizeof(ICMPHDR) ? (short)(len - sizeof(ICMPHDR)) : -1;
}

short MakeIcmp(ETHERFRAME* efp, NODE* srcep, NODE* destp, unsigned char type,
               unsigned char codetype, unsigned short ident, unsigned short seq,
               unsigned short dlen) {
    ICMPKT* icmp = (ICMPKT*)efp->edata;
    icmp->c.type = type;
    icmp->c.codetype = codetype;
    icmp->c.ident = ident;
    icmp->c.seq = seq;
    SwapIcmp(icmp);
    // The sum covers this field too, so it must be zero first; ident and seq must already be in
    // wire order.
    icmp->c.check = 0;
    icmp->c.check = (U16)~csum(&icmp->c, (U16)(dlen + sizeof(ICMPHDR)));
    return MakeIp(efp, srcep, destp, PICMP, (unsigned short)(dlen + sizeof(ICMPHDR)));
}

void IcmpRcvPacket(ETHERFRAME* efp, short dlen) {
    ICMPKT* icmp = (ICMPKT*)efp->edata;
    if (icmp->c.type != ICREQ)
        return;
    if (READ_PACKED(icmp->i.dip) != locnode.ip)
        return;
    // The reply is built over the request, with the echoed data left in place, so the peer's
    // address is saved before the headers are rewritten.
    NODE peer;
    peer.ip = READ_PACKED(icmp->i.sip);
    if (ArpFindCache(peer.ip, peer.mac) != 0) {
        // The ARP request overwrites the echo request, which goes unanswered; a later one can be
        // answered once the peer is cached.
        ArpSendReq(efp, &peer);
        return;
    }
    DEBUGF(ICMP_DEBUG, ("ICMP: echo request from %x\n", peer.ip));
    const short len =
        MakeIcmp(efp, &locnode, &peer, ICREP, 0, icmp->c.ident, icmp->c.seq, (unsigned short)dlen);
    PutEthernet(efp, (unsigned short)len);
}
