// Software update: the update check and the update downloads.
#pragma once

// Stops the module at engine stop; waits for running downloads.
void SWUpdate_Quit(void);
