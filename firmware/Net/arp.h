// ARP and the address cache, and the next-hop choice for ARP requests.
#pragma once
#include "necfg.h"

#define ARP_CACHE_SIZE 16

typedef struct {
    U8 mac[MACLEN];  // wire order
    U32 ip;          // host order; 0 marks an empty entry
} ARP_ENTRY;

extern ARP_ENTRY arp_cache[ARP_CACHE_SIZE];
extern int arp_chche_cur;  // entry the next new address overwrites

int ArpInit(void);
int ArpAddCache(U32 ip, const U8* mac);
int ArpFindCache(U32 ip, U8* mac);
void SwapArp(ETHERFRAME* efp);
short MakeArp(ETHERFRAME* efp, NODE* srcep, NODE* destp, unsigned short codetype);
int ArpSendReq(ETHERFRAME* efp, NODE* destp);
short IsArp(ETHERFRAME* efp, short len);
void ArpRcvPacket(ETHERFRAME* efp);
short OnSubnet(U32 remip, NODE* locp);
U32 GateIp(NODE* remp, NODE* locp);
