/*
 * Skips each test when images are missing and fails it without a temporary directory.
 */
#include "emu_program.h"

#include "emu_fixture.h"

namespace korax_system {

void EmuProgramTest::SetUp() {
    if (!MissingImages().empty())
        GTEST_SKIP() << MissingImages();
    ASSERT_FALSE(dir_.path().empty()) << "no directory for the flash file";
}

}  // namespace korax_system
