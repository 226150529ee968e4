// ARP and the address cache. (Placeholder until the network stack lands.)
#include "arp.h"

int ArpInit(void) { return 0; }
