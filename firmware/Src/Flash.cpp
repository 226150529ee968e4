// NOR flash driver. (Placeholder until the flash driver lands.)
#include "flash.h"

#include "44blib.h"

U32 GetFlashID(void) {
    Uart_Printf("Unknow Flash Type!\n");
    return 0;
}
