/*
 * Builds two units whose behaviour comes from constant tables alone, since no row names a read or
 * write handler; each factory pairs one table with the unit's name.
 */
#include "sim/simple_units.h"

namespace sim {
namespace {

constexpr Register<StorageUnit> kSystemConfig[] = {
    {0x00, "SYSCFG", 0x01, 0xff},
    {0x04, "NCACHBE0", 0x0, 0xffffffff},
    {0x08, "NCACHBE1", 0x0, 0xffffffff},
};

// Each row gives offset, name, reset value and bit mask; BANKCON6 and BANKCON7 have wider masks
// and other reset values than the banks before them.
constexpr Register<StorageUnit> kMemoryController[] = {
    {0x00, "BWSCON", 0x0, 0xffffffff},    {0x04, "BANKCON0", 0x0700, 0x7fff},
    {0x08, "BANKCON1", 0x0700, 0x7fff},   {0x0c, "BANKCON2", 0x0700, 0x7fff},
    {0x10, "BANKCON3", 0x0700, 0x7fff},   {0x14, "BANKCON4", 0x0700, 0x7fff},
    {0x18, "BANKCON5", 0x0700, 0x7fff},   {0x1c, "BANKCON6", 0x18008, 0x1ffff},
    {0x20, "BANKCON7", 0x18008, 0x1ffff}, {0x24, "REFRESH", 0xac0000, 0xffffff},
    {0x28, "BANKSIZE", 0x0, 0xff},        {0x2c, "MRSRB6", 0x0, 0xfff},
    {0x30, "MRSRB7", 0x0, 0xfff},
};

}  // namespace

StorageUnit MakeSystemConfig() {
    return StorageUnit("system-config", kSystemConfig);
}
StorageUnit MakeMemoryController() {
    return StorageUnit("memory-controller", kMemoryController);
}

}  // namespace sim
