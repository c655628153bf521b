// The sync feature manager: the user's sync configurations and the upload and
// download thread pools they run in.
#pragma once

// Creates the sync configuration manager and the thread pools. 0 or a
// negative code.
int SyncFeatureMgr_Start(void);
// Stops every sync configuration and the thread pools.
int SyncFeatureMgr_Stop(void);
