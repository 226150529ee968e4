// The boot sequence and the network receive service: the monitor's own node and frame buffer.
#pragma once
#include "def.h"
#include "necfg.h"

extern U8 MCLK_M, MCLK_P, MCLK_S;
extern U32 SERIAL_BAUD;
extern U32 IP_ADDRESS, MASK_ADDRESS, GATE_ADDRESS;
extern NODE locnode;
extern ETHERFRAME etherframe;
extern U8 default_mac[MACLEN];

// Build date and time of the image, as the build line prints them ("Nov 13 2004", "09:44:53").
extern const char kBuildDate[];
extern const char kBuildTime[];

extern "C" void Main(void);
void NodeInit(void);
void NetIntPreInit(void);
void NetSever(void);
