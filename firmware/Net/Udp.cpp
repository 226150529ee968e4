// UDP: datagrams verified by their checksum, port 69 of the board handed to the TFTP receiver.
#include "udp.h"

#include <string.h>

#include "ip.h"
#include "node.h"
#include "tftp.h"
#include "util.h"

void SwapUdp(UDPKT* udp) {
    udp->u.sport = swapw(udp->u.sport);
    udp->u.dport = swapw(udp->u.dport);
    udp->u.len = swapw(udp->u.len);
}

unsigned short CheckUdp(UDPKT* udp, U32 sip, U32 dip, short ulen) {
    const U32 s1 = csum(&udp->u, (U16)ulen);
    PHDR ph __attribute__((aligned(4)));
    WRITE_PACKED(ph.srce, sip);
    WRITE_PACKED(ph.dest, dip);
    ph.z = 0;
    ph.pcol = udp->i.pcol;
    ph.len = swapw((U16)ulen);
    const U32 s2 = csum(&ph, sizeof ph);
    const U32 t = s1 + s2;
    return (unsigned short)((t + (t >> 16)) & 0xffff);
}

short IsUdp(IPKT* ip, short len) {
    if (ip->i.pcol != PUDP || len < (short)sizeof(UDPHDR))
        return 0;
    UDPKT* udp = (UDPKT*)ip;
    const unsigned short sum =
        CheckUdp(udp, swapl(READ_PACKED(ip->i.sip)), swapl(READ_PACKED(ip->i.dip)), len);
    if (udp->u.check != 0 && sum != 0xffff)
        return 0;
    SwapUdp(udp);
    return len > (short)sizeof(UDPHDR) ? (short)(len - sizeof(UDPHDR)) : -1;
}

short MakeUdp(ETHERFRAME* efp, NODE* srcep, NODE* destp, unsigned short dlen) {
    UDPKT* udp = (UDPKT*)efp->edata;
    const unsigned short ulen = (unsigned short)(dlen + sizeof(UDPHDR));
    udp->u.sport = srcep->port;
    udp->u.dport = destp->port;
    udp->u.len = ulen;
    udp->u.check = 0;
    SwapUdp(udp);
    const short flen = MakeIp(efp, srcep, destp, PUDP, ulen);
    const U16 check = (U16)~CheckUdp(udp, swapl(srcep->ip), swapl(destp->ip), (short)ulen);
    udp->u.check = check ? check : 0xffff;
    return flen;
}

void GetUdpDest(ETHERFRAME* efp, NODE* np) {
    memset(np, 0, sizeof *np);
    GetIpDest(efp, np);
    np->port = ((UDPKT*)efp->edata)->u.dport;
}

// The UDP length field must name a whole header and no more than the datagram carries (the IP
// layer has bounded the total length by the frame and kept the received header length in vhl):
// anything else is dropped here, so no layer above reads past the datagram.
static int UdpLengthOk(const UDPKT* udp) {
    const unsigned int carried = udp->i.len - (udp->i.vhl & 0x0fu) * 4;
    return udp->u.len >= sizeof(UDPHDR) && udp->u.len <= carried;
}

void UdpRcvPacket(ETHERFRAME* efp) {
    NODE dest;
    GetUdpDest(efp, &dest);
    if (dest.port != TFTPORT || dest.ip != locnode.ip)
        return;
    if (!UdpLengthOk((UDPKT*)efp->edata))
        return;
    TftpRcvPacket(efp);
}
