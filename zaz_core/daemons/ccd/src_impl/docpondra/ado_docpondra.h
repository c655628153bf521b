// Cloud documents: the save queue and its request processing.
#pragma once

#include <cstdint>

// Releases the cloud-document subsystem at engine stop.
void ADO_Release_DocPondra(void);

// Sets the module up once: 0, -14142 when already set up, or a code.
int ADO_Init_DocPondra(void);
// Switches the request processing on / off.
void ADO_Enable_DocPondra(void);
void ADO_Disable_DocPondra(void);
// The user's cloud-document queue and download engine. 0 or a code.
int CloudDocMgr_startProcessing(uint64_t userId);
int CloudDocMgr_stopProcessing(int flag);
int DocSyncDown_Start(uint64_t userId);
int DocSyncDown_Stop(int flag);
