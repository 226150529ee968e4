// Host builds only. Many boards start one after another in one process, and the monitor's module
// state would carry over from one board to the next. PowerUp() gives every module the state that
// the reset path leaves on the board (initialised data copied from the image, the rest zeroed),
// so that a board started on the host begins as one just powered on.
#pragma once
#ifdef KORAX_HOST
namespace korax_host {
void PowerUp();
// Modules with file-local state reset it in their own file.
void PowerUpFlashDriver();
void PowerUpIp();
void PowerUpTftp();
void PowerUpBoardLib();
void PowerUpSettings();
}  // namespace korax_host
#endif
