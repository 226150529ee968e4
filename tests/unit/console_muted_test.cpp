// The host side of the board access layer as the fuzzers use it: a muted console (its bytes
// reach no UART, each write is still seen by the store hook, the run takes the same guest time
// as one that sends) and the store hook itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "44b.h"
#include "44blib.h"
#include "bal.h"
#include "bal_host.h"
#include "host_board.h"

namespace {

struct Outcome {
    std::string console;
    std::vector<uint32_t> tx_stores;  // bytes stored into the transmit register, by width
    uint64_t end_ps = 0;
};

Outcome Send(bool muted) {
    korax_test::HostBoard hb;
    Outcome o;
    hb.Run([&] {
        hb.board().override_read(rUTRSTAT0, [] { return 0x6u; });
        bal_host::SetStoreHook([&](uint32_t addr, uint32_t len) {
            if (addr == rUTXH0)
                o.tx_stores.push_back(len);
        });
        bal_host::SetConsoleMuted(muted);
        Uart_SendString("ok\n");
    });
    hb.board().sync();
    o.console = hb.console().output();
    o.end_ps = hb.board().clock().now_ps();
    return o;
}

TEST(ConsoleMuted, SendsNothingButStoresAndTakesTheSameTime) {
    const Outcome sent = Send(false);
    const Outcome muted = Send(true);
    EXPECT_EQ(sent.console, "ok\r\n");
    EXPECT_EQ(muted.console, "");
    EXPECT_EQ(muted.tx_stores, (std::vector<uint32_t>{1, 1, 1, 1}));
    EXPECT_EQ(muted.tx_stores, sent.tx_stores);
    EXPECT_EQ(muted.end_ps, sent.end_ps);
}

// Muted, the console's status reads "ready" without the board: a UART that would never take
// a byte does not hold the monitor.
TEST(ConsoleMuted, StatusReadsReadyWithoutTheBoard) {
    korax_test::HostBoard hb;
    const bool returned = hb.Run(
        [&] {
            hb.board().override_read(rUTRSTAT0, [] { return 0u; });
            bal_host::SetConsoleMuted(true);
            Uart_SendString("ok\n");
        },
        0, 1000);
    EXPECT_TRUE(returned) << hb.halt_reason();
}

TEST(ConsoleMuted, AttachTurnsItOff) {
    korax_test::HostBoard hb;
    hb.Run([&] {
        bal_host::SetConsoleMuted(true);
        bal_host::Attach(&hb.board());
        Uart_SendString("on\n");
    });
    hb.board().sync();
    EXPECT_EQ(hb.console().output(), "on\r\n");
}

}  // namespace

namespace {

std::vector<uint32_t> g_plain_stores;
void NotePlainStore(uint32_t addr, uint32_t len) {
    g_plain_stores.push_back(addr);
    g_plain_stores.push_back(len);
}

// The store hook sees register writes and SDRAM handed out, whether it is a plain function (as
// the fuzzers' checks are, called without std::function) or a lambda, and a new hook replaces
// the old one.
TEST(StoreHook, PlainFunctionsAndLambdasSeeEveryStore) {
    korax_test::HostBoard hb;
    std::vector<uint32_t> lambda_stores;
    hb.Run([&] {
        g_plain_stores.clear();
        bal_host::SetStoreHook(NotePlainStore);
        BalWrite32(rUTXH0, 'a');
        BalMem(0x0c001000, 16);
        bal_host::SetStoreHook([&](uint32_t addr, uint32_t len) {
            lambda_stores.push_back(addr);
            lambda_stores.push_back(len);
        });
        BalWrite16(rUTXH0, 'b');
        bal_host::SetStoreHook(nullptr);
        BalWrite8(rUTXH0, 'c');
    });
    EXPECT_EQ(g_plain_stores, (std::vector<uint32_t>{rUTXH0, 4, 0x0c001000, 16}));
    EXPECT_EQ(lambda_stores, (std::vector<uint32_t>{rUTXH0, 2}));
}

}  // namespace
