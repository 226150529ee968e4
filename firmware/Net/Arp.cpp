// ARP and the address cache: answers requests for the board's address, learns every sender of
// a request or reply addressed to it, and asks for peers that an answer has to reach.
#include "arp.h"

#include <string.h>

#include "armnet.h"
#include "node.h"
#include "ne2000.h"
#include "util.h"

ARP_ENTRY arp_cache[ARP_CACHE_SIZE];
int arp_chche_cur;

static const U8 kBroadcastMac[MACLEN] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

static ARPKT* ArpOf(ETHERFRAME* efp) {
    return (ARPKT*)efp->edata;
}

int ArpInit(void) {
    for (int i = 0; i < ARP_CACHE_SIZE; i++) {
        memset(arp_cache[i].mac, 0, MACLEN);
        arp_cache[i].ip = 0;
    }
    return 0;
}

// An address already in the cache has its entry rewritten in place, so a changed MAC replaces the
// old one. A new address takes entry arp_chche_cur, which goes round from 15 to 0; being looked up
// does not protect an entry from reuse.
int ArpAddCache(U32 ip, const U8* mac) {
    int slot = -1;
    for (int i = 0; i < ARP_CACHE_SIZE && slot < 0; i++)
        if (arp_cache[i].ip == ip)
            slot = i;
    if (slot < 0) {
        slot = arp_chche_cur;
        arp_chche_cur = (arp_chche_cur + 1) % ARP_CACHE_SIZE;
    }
    memcpy(arp_cache[slot].mac, mac, MACLEN);
    arp_cache[slot].ip = ip;
    DEBUGF(ARP_DEBUG, ("ARP: cached %x in entry %d\n", ip, slot));
    return 0;
}

int ArpFindCache(U32 ip, U8* mac) {
    for (int i = 0; i < ARP_CACHE_SIZE; i++) {
        if (arp_cache[i].ip == ip) {
            memcpy(mac, arp_cache[i].mac, MACLEN);
            return 0;
        }
    }
    return -1;
}

// The same swap serves both directions: IsArp brings a received packet to host order, MakeArp a
// built one to wire order. A second call undoes the first.
void SwapArp(ETHERFRAME* efp) {
    ARPKT* arp = ArpOf(efp);
    arp->hrd = swapw(arp->hrd);
    arp->pro = swapw(arp->pro);
    arp->op = swapw(arp->op);
    WRITE_PACKED(arp->sip, swapl(READ_PACKED(arp->sip)));
    WRITE_PACKED(arp->dip, swapl(READ_PACKED(arp->dip)));
}

short MakeArp(ETHERFRAME* efp, NODE* srcep, NODE* destp, unsigned short codetype) {
    ARPKT* arp = ArpOf(efp);
    memcpy(arp->smac, srcep->mac, MACLEN);
    memcpy(arp->dmac, destp->mac, MACLEN);
    arp->hrd = HTYPE;
    arp->pro = ARPPRO;
    arp->hln = MACLEN;
    arp->pln = 4;
    arp->op = codetype;
    WRITE_PACKED(arp->dip, GateIp(destp, srcep));
    WRITE_PACKED(arp->sip, srcep->ip);
    SwapArp(efp);
    return (short)MakeFrame(efp, srcep->mac, destp->mac, PCOL_ARP, sizeof(ARPKT));
}

// Does not wait for the reply, which reaches the cache later through ArpRcvPacket. The request is
// built in efp, so a received frame held there is lost.
int ArpSendReq(ETHERFRAME* efp, NODE* destp) {
    NODE target;
    target.ip = destp->ip;
    memcpy(target.mac, kBroadcastMac, MACLEN);
    const short len = MakeArp(efp, &locnode, &target, ARPREQ);
    DEBUGF(ARP_DEBUG, ("ARP: request for %x\n", destp->ip));
    PutEthernet(efp, (unsigned short)len);
    return 0;
}

short IsArp(ETHERFRAME* efp, short len) {
    if (efp->e.ptype != PCOL_ARP || (unsigned short)len < sizeof(ARPKT))
        return 0;
    SwapArp(efp);
    const ARPKT* arp = ArpOf(efp);
    return (arp->hrd == HTYPE && arp->pro == ARPPRO) ? -1 : 0;
}

void ArpRcvPacket(ETHERFRAME* efp) {
    ARPKT* arp = ArpOf(efp);
    // Copied out first, because MakeArp overwrites the sender fields when it builds the reply in
    // the same buffer.
    NODE sender;
    sender.ip = READ_PACKED(arp->sip);
    memcpy(sender.mac, arp->smac, MACLEN);
    ArpAddCache(sender.ip, sender.mac);
    if (arp->op == ARPREQ) {
        const short len = MakeArp(efp, &locnode, &sender, ARPRESP);
        PutEthernet(efp, (unsigned short)len);
    }
}

short OnSubnet(U32 remip, NODE* locp) {
    // XOR leaves the differing bits and the mask drops the host part: with mask 0xffffff00, hosts
    // 0x05 and 0x09 of one network give 0x0c, masked to 0, so the result is 1.
    return ((locp->ip ^ remip) & locp->mask) == 0 ? 1 : 0;
}

U32 GateIp(NODE* remp, NODE* locp) {
    // With no gateway set, even a peer outside the subnet is asked for directly.
    if (locp->gate == 0 || OnSubnet(remp->ip, locp))
        return remp->ip;
    return locp->gate;
}
