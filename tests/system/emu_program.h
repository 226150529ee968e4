// Tests of the korax-emu program as a user starts it, on a flash file in a directory of the
// test's own.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "cli_support.h"

namespace korax_system {

// Skipped when the board image was not built. The directory goes afterwards with whatever the
// emulator left in it.
class EmuProgramTest : public testing::Test {
   protected:
    void SetUp() override;
    TempDir dir_;
    const std::string flash_ = dir_.file("flash.bin");  // not created here
};

}  // namespace korax_system
