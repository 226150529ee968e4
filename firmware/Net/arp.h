// ARP and the address cache.
#pragma once
#include "necfg.h"

int ArpInit(void);
