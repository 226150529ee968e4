// The command shell: keys, line limits and the default download address.
#pragma once
#include "def.h"

#define ENTER_KEY 0x0d
#define BACK_KEY 0x08
#define BEEP_KEY 0x07
#define ESC_KEY 0x1b
#define UP_KEY 0x41
#define DOWN_KEY 0x42
#define RIGHT_KEY 0x43
#define LEFT_KEY 0x44
#define HOME_KEY 0x48
#define END_KEY 0x4b

#define MAX_CMD_LEN 64
#define MAX_CMD_HISTORY 5
#define DFT_DOWNLOAD_ADDR 0x0c008000u

void ShellIn(void);
void GetBoardKey(void);
