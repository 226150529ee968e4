// Network configuration: packet records overlaying the frame buffer, and protocol constants.
#pragma once
#include "def.h"

#define MAXFRAMEC 1518
#define MINFRAMEC 64
#define MAXFRAME 1514
#define MINFRAME 60
#define MACLEN 6
#define CRCLEN 4
#define ETHERMTU 1500

// One network endpoint (a memory record, not a wire format).
typedef struct {
    U8 mac[MACLEN];
    U32 ip;
    U32 mask;
    U32 gate;
    U16 port;
} NODE;

typedef struct __attribute__((packed)) {
    U8 dest[MACLEN];
    U8 srce[MACLEN];
    U16 ptype;
} ETHERHDR;

typedef struct __attribute__((packed)) {
    ETHERHDR e;
    U8 edata[ETHERMTU];
    U8 crc[CRCLEN];
} ETHERFRAME;

static_assert(sizeof(ETHERHDR) == 14, "Ethernet header");
static_assert(sizeof(ETHERFRAME) == 1518, "frame buffer");
