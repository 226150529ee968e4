// The y/n confirmation every asking command uses.
#include "44blib.h"
#include "shell.h"

int ConfirmYesNo(void) {
    for (;;) {
        const char key = Uart_GetKey();
        if (key == 'y' || key == 'Y' || key == 'n' || key == 'N') {
            Uart_SendByte(key);
            Uart_SendByte('\n');
            return key == 'y' || key == 'Y';
        }
    }
}
