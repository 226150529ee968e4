// Network configuration: packet records overlaying the frame buffer, and protocol constants.
// Every record is a wire format: packed, no gaps, multi-byte fields at the offsets the wire gives
// them (32-bit fields are not aligned in the frame and are read and written bytewise).
#pragma once
#include <stddef.h>

#include "def.h"

#define MAXFRAMEC 1518  // largest receive byte count accepted from the controller
#define MINFRAMEC 64    // smallest receive byte count accepted
#define MAXFRAME 1514   // largest frame handed to the transmitter
#define MINFRAME 60     // shorter frames go out as 60 bytes
#define MACLEN 6
#define CRCLEN 4
#define ETHERMTU 1500

#define PCOL_ARP 0x0806
#define PCOL_IP 0x0800

#define HTYPE 0x0001
#define ARPPRO 0x0800
#define ARPREQ 0x0001
#define ARPRESP 0x0002

#define IP_TTL 128
#define PICMP 1
#define PUDP 17
#define MAXIP 1494

#define ICREQ 8
#define ICREP 0
#define MAXICMP 1486

#define MAXUDP 1486

#define MAXTFTP 512
#define TFTPORT 69
#define TFTP_OP_READ 1
#define TFTP_OP_WRITE 2
#define TFTP_OP_DATA 3
#define TFTP_OP_ACK 4
#define TFTP_OP_ERR 5

// One network endpoint (a memory record, not a wire format).
typedef struct {
    U8 mac[MACLEN];
    U32 ip;    // host order
    U32 mask;  // host order
    U32 gate;  // host order, 0 for none
    U16 port;  // host order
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

typedef struct __attribute__((packed)) {
    U16 hrd;
    U16 pro;
    U8 hln;
    U8 pln;
    U16 op;
    U8 smac[MACLEN];
    U32 sip;
    U8 dmac[MACLEN];
    U32 dip;
} ARPKT;

typedef struct __attribute__((packed)) {
    U8 vhl;
    U8 service;
    U16 len;
    U16 ident;
    U16 frags;
    U8 ttl;
    U8 pcol;
    U16 check;
    U32 sip;
    U32 dip;
} IPHDR;

typedef struct __attribute__((packed)) {
    IPHDR i;
    U8 ipdata[MAXIP];
} IPKT;

typedef struct __attribute__((packed)) {
    U8 type;
    U8 codetype;
    U16 check;
    U16 ident;
    U16 seq;
} ICMPHDR;

typedef struct __attribute__((packed)) {
    IPHDR i;
    ICMPHDR c;
    U8 icmpdata[MAXICMP];
} ICMPKT;

typedef struct __attribute__((packed)) {
    U16 sport;
    U16 dport;
    U16 len;
    U16 check;
} UDPHDR;

typedef struct __attribute__((packed)) {
    IPHDR i;
    UDPHDR u;
    U8 udpdata[MAXUDP];
} UDPKT;

// UDP pseudo header: built on the stack in network order for the checksum, never sent.
typedef struct __attribute__((packed)) {
    U32 srce;
    U32 dest;
    U8 z;
    U8 pcol;
    U16 len;
} PHDR;

typedef struct __attribute__((packed)) {
    IPHDR i;
    UDPHDR u;
    U16 op;
    U8 data[MAXTFTP + 2];  // file name, NUL, transfer mode, NUL
} TFTP_REQ;

typedef struct __attribute__((packed)) {
    IPHDR i;
    UDPHDR u;
    U16 op;
    U16 block;
    U8 data[MAXTFTP];
} TFTP_DATA;

// Frame offset of a record field that overlays the frame at edata.
#define EDATA_OFFSET(type, field) (14 + offsetof(type, field))

static_assert(sizeof(ETHERHDR) == 14, "Ethernet header");
static_assert(sizeof(ETHERFRAME) == 1518, "frame buffer");
static_assert(offsetof(ETHERFRAME, edata) == 14, "payload offset");
static_assert(offsetof(ETHERFRAME, crc) == 1514, "check sequence offset");
static_assert(offsetof(ETHERHDR, ptype) == 12, "EtherType offset");

static_assert(sizeof(ARPKT) == 28, "ARP packet");
static_assert(EDATA_OFFSET(ARPKT, op) == 20, "ARP op offset");
static_assert(EDATA_OFFSET(ARPKT, smac) == 22, "ARP sender MAC offset");
static_assert(EDATA_OFFSET(ARPKT, sip) == 28, "ARP sender address offset");
static_assert(EDATA_OFFSET(ARPKT, dmac) == 32, "ARP target MAC offset");
static_assert(EDATA_OFFSET(ARPKT, dip) == 38, "ARP target address offset");

static_assert(sizeof(IPHDR) == 20, "IP header");
static_assert(EDATA_OFFSET(IPHDR, len) == 16, "IP total length offset");
static_assert(EDATA_OFFSET(IPHDR, check) == 24, "IP checksum offset");
static_assert(EDATA_OFFSET(IPHDR, sip) == 26, "IP source offset");
static_assert(EDATA_OFFSET(IPHDR, dip) == 30, "IP destination offset");
static_assert(sizeof(IPKT) == 1514, "IP packet");

static_assert(sizeof(ICMPHDR) == 8, "ICMP header");
static_assert(EDATA_OFFSET(ICMPKT, c) == 34, "ICMP header offset");
static_assert(EDATA_OFFSET(ICMPKT, icmpdata) == 42, "ICMP data offset");
static_assert(sizeof(ICMPKT) == 1514, "ICMP packet");

static_assert(sizeof(UDPHDR) == 8, "UDP header");
static_assert(EDATA_OFFSET(UDPKT, u) == 34, "UDP header offset");
static_assert(EDATA_OFFSET(UDPKT, udpdata) == 42, "UDP data offset");
static_assert(sizeof(UDPKT) == 1514, "UDP packet");

static_assert(sizeof(PHDR) == 12, "UDP pseudo header");

static_assert(EDATA_OFFSET(TFTP_REQ, op) == 42, "TFTP opcode offset");
static_assert(EDATA_OFFSET(TFTP_REQ, data) == 44, "TFTP request data offset");
static_assert(sizeof(TFTP_REQ) == 544, "TFTP request");
static_assert(EDATA_OFFSET(TFTP_DATA, block) == 44, "TFTP block offset");
static_assert(EDATA_OFFSET(TFTP_DATA, data) == 46, "TFTP data offset");
static_assert(sizeof(TFTP_DATA) == 544, "TFTP data block");
