#include "flash_test_hook.h"

#include "def.h"

// Defined in the flash driver (Flash.cpp), with linkage in the host build only.
void SWPIDEntry(void);
void SWPIDExit(void);
void CFIQueryEntry(void);
void CFIQueryExit(void);
extern U8 flash_mode;

namespace korax_flash_test {
void SWPIDEntry() {
    ::SWPIDEntry();
}
void SWPIDExit() {
    ::SWPIDExit();
}
void CFIQueryEntry() {
    ::CFIQueryEntry();
}
void CFIQueryExit() {
    ::CFIQueryExit();
}
uint8_t State() {
    return flash_mode;
}
}  // namespace korax_flash_test
