/*
 * Checks HexDigit at both ends of each digit range and just outside, where it gives -1.
 */
#include <gtest/gtest.h>

#include "hostlib/hex.h"

namespace hostlib {
namespace {

TEST(HexDigit, DigitsOfEitherCaseAndNothingBesideThem) {
    const struct {
        char c;
        int value;
    } kCases[] = {
        {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'/', -1},  {':', -1},
        {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1}, {'x', -1}, {' ', -1}, {'\0', -1}, {'\xff', -1},
    };
    // Printed as a number because some cases are unprintable.
    for (const auto& c : kCases) EXPECT_EQ(HexDigit(c.c), c.value) << int(c.c);
}

}  // namespace
}  // namespace hostlib
