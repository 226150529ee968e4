#include "sim/simple_units.h"

#include <array>

namespace sim {
namespace {

constexpr std::array<RegisterInfo, 3> kSystemConfig{{
    {0x00, "SYSCFG", 0x01},
    {0x04, "NCACHBE0", 0x0},
    {0x08, "NCACHBE1", 0x0},
}};

constexpr std::array<RegisterInfo, 13> kMemoryController{{
    {0x00, "BWSCON", 0x0},
    {0x04, "BANKCON0", 0x0700},
    {0x08, "BANKCON1", 0x0700},
    {0x0c, "BANKCON2", 0x0700},
    {0x10, "BANKCON3", 0x0700},
    {0x14, "BANKCON4", 0x0700},
    {0x18, "BANKCON5", 0x0700},
    {0x1c, "BANKCON6", 0x18008},
    {0x20, "BANKCON7", 0x18008},
    {0x24, "REFRESH", 0xac0000},
    {0x28, "BANKSIZE", 0x0},
    {0x2c, "MRSRB6", 0x0},
    {0x30, "MRSRB7", 0x0},
}};

constexpr std::array<RegisterInfo, 20> kPwmTimers{{
    {0x00, "TCFG0", 0x0},  {0x04, "TCFG1", 0x0},  {0x08, "TCON", 0x0},   {0x0c, "TCNTB0", 0x0},
    {0x10, "TCMPB0", 0x0}, {0x14, "TCNTO0", 0x0}, {0x18, "TCNTB1", 0x0}, {0x1c, "TCMPB1", 0x0},
    {0x20, "TCNTO1", 0x0}, {0x24, "TCNTB2", 0x0}, {0x28, "TCMPB2", 0x0}, {0x2c, "TCNTO2", 0x0},
    {0x30, "TCNTB3", 0x0}, {0x34, "TCMPB3", 0x0}, {0x38, "TCNTO3", 0x0}, {0x3c, "TCNTB4", 0x0},
    {0x40, "TCMPB4", 0x0}, {0x44, "TCNTO4", 0x0}, {0x48, "TCNTB5", 0x0}, {0x4c, "TCNTO5", 0x0},
}};

}  // namespace

StorageUnit MakeSystemConfig() {
    return StorageUnit("system-config", kSystemConfig);
}
StorageUnit MakeMemoryController() {
    return StorageUnit("memory-controller", kMemoryController);
}
StorageUnit MakePwmTimers() {
    return StorageUnit("pwm-timers", kPwmTimers);
}

}  // namespace sim
