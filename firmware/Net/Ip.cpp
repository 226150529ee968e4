// IPv4: version, header length and header checksum of received datagrams, options removed;
// the header of every datagram the board sends.
#include "ip.h"

#include "host_power_up.h"

#include <string.h>

#include "util.h"

#define IP_HDR_LEN ((short)sizeof(IPHDR))

static U16 ident = 1;  // identification of the next datagram sent

static IPHDR* IpOf(ETHERFRAME* efp) {
    return (IPHDR*)efp->edata;
}

void SwapIp(ETHERFRAME* efp) {
    IPHDR* ip = IpOf(efp);
    ip->len = swapw(ip->len);
    ip->ident = swapw(ip->ident);
    ip->frags = swapw(ip->frags);
    WRITE_PACKED(ip->sip, swapl(READ_PACKED(ip->sip)));
    WRITE_PACKED(ip->dip, swapl(READ_PACKED(ip->dip)));
}

// A datagram is taken only when its header and its total length lie inside the received
// bytes: a total length below the header length, or one reaching past the end of the frame,
// drops it (the length fields would otherwise lead outside the datagram).
short IsIp(ETHERFRAME* efp, short len) {
    if (efp->e.ptype != PCOL_IP || len < IP_HDR_LEN)
        return 0;
    IPHDR* ip = IpOf(efp);
    const int ver = ip->vhl >> 4;
    const int hlen = (ip->vhl & 0x0f) * 4;
    const int avail = len - (int)sizeof(ETHERHDR);  // datagram bytes in the frame
    if (ver != 4 || hlen < IP_HDR_LEN || hlen > avail)
        return 0;
    if (csum(ip, (U16)hlen) != 0xffff)
        return 0;
    SwapIp(efp);
    const int total = ip->len;
    if (total < hlen || total > avail)
        return 0;
    const int dlen = total - hlen;
    if (hlen > IP_HDR_LEN)
        memmove(efp->edata + IP_HDR_LEN, efp->edata + hlen, (size_t)dlen);
    return (short)dlen;
}

short MakeIp(ETHERFRAME* efp, NODE* srcep, NODE* destp, unsigned char pcol, unsigned short dlen) {
    IPHDR* ip = IpOf(efp);
    ip->ident = ident;
    ip->frags = 0;
    ip->vhl = 0x45;
    ip->service = 0;
    ip->ttl = IP_TTL;
    ip->pcol = pcol;
    WRITE_PACKED(ip->sip, srcep->ip);
    WRITE_PACKED(ip->dip, destp->ip);
    ip->len = (U16)(dlen + sizeof(IPHDR));
    SwapIp(efp);
    ip->check = 0;
    ip->check = (U16)~csum(ip, sizeof(IPHDR));
    ident++;
    return (short)MakeFrame(efp, srcep->mac, destp->mac, PCOL_IP, (U16)(dlen + sizeof(IPHDR)));
}

void GetIpDest(ETHERFRAME* efp, NODE* np) {
    memcpy(np->mac, efp->e.dest, MACLEN);
    np->ip = READ_PACKED(IpOf(efp)->dip);
}

#ifdef KORAX_HOST
void korax_host::PowerUpIp() {
    ident = 1;
}
#endif
