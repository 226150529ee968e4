// The monitor's own network node (its addresses, from the environment) and the one frame buffer
// every layer builds and parses in place. Both are defined with the boot sequence (Main.cpp).
#pragma once
#include "def.h"
#include "necfg.h"

extern NODE locnode;
extern ETHERFRAME etherframe;
extern U8 default_mac[MACLEN];
