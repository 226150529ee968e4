// The boot sequence, the board settings it loads, and the network receive service. The network
// node and frame buffer it sets up are the network stack's (node.h).
#pragma once
#include "def.h"

extern U8 MCLK_M, MCLK_P, MCLK_S;
extern U32 SERIAL_BAUD;
extern U32 IP_ADDRESS, MASK_ADDRESS, GATE_ADDRESS;

// Build date and time of the image, as the build line prints them ("Nov 13 2004", "09:44:53").
extern const char kBuildDate[];
extern const char kBuildTime[];

extern "C" void Main(void);
void NodeInit(void);
void NetIntPreInit(void);
void NetSever(void);
