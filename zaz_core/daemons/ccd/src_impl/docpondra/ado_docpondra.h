// Cloud documents: the save queue and its request processing, set up once
// per process and switched on and off with the notification connection,
// the user's sync setting and the per-user module start and stop. Finished
// requests and the queue's busy / idle changes reach the application as
// engine events.
#pragma once

#include <cstdint>

#include "clouddoc_mgr.h"

// Sets the module up: 0, -14142 when already set up, or the queue's code.
int ADO_Init_DocPondra(void);
// Whether the module is set up (by the first ADO_Init_DocPondra).
bool AdoDocPondra_IsInitialised(void);
// Runs the requests of the first signed-in user (0 without one); an error
// before the module is set up.
int ADO_Enable_DocPondra(void);
// Stops running requests; purge removes them all.
int ADO_Disable_DocPondra(int purge = 0);
// At engine stop; a later ADO_Init_DocPondra sets the module up again.
int ADO_Release_DocPondra(void);

// The queue's callbacks, posting the engine events. A completion without a
// valid change type (1 to 3) posts nothing and gives -1.
int DocPondra_CompletionCb(int changeType, const char* name, const char* newname, uint64_t mtime, int result,
                           const char* docname, uint64_t compid, uint64_t revision);
int DocPondra_EngineStateCb(int value);

// The user's document download engine. 0 or a code.
int DocSyncDown_Start(uint64_t userId);
int DocSyncDown_Stop(int flag);
// A dataset's content changed in the cloud: its change list is read on the
// engine's next pass (force: even without the notification connection).
// 0, or -14141 when no engine runs.
int DocSyncDown_NotifyDatasetContentChange(uint64_t datasetId, int force);
