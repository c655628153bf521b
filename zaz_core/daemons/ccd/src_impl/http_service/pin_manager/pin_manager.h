// Pinned media: which media objects of the user's media-server devices are
// present on this device as local files. A pin ties one local path to the
// pair (object id, device id); the pins live in the SQLite file "db" of the
// storage root's "pin" folder, one database per device for every user.
//
// Every operation runs under one process-wide lock. Results: 0 success;
// CCD_ERROR_NOT_RUNNING (-14141) when the manager is not started;
// CCD_ERROR_NOT_FOUND (-14174) when there is no such pin; -1 when there is no
// open database or a column has the wrong type; a negated SQLite code; 1 when
// an insert or removal failed (its transaction is rolled back).
#pragma once

#include <cstdint>
#include <string>

struct PinnedMediaItem {
    std::string path;
    std::string object_id;
    uint64_t device_id = 0;
};

// Opens the database on the first call (the folder 0700, the file 0600) and
// reads its schema version. 0 when started; otherwise the failure, and the
// manager stays not started, so that the next call tries again.
int PinnedMediaManager_Init(void);
// Closes the database; the manager is not started afterwards. Always 0.
int PinnedMediaManager_Destroy(void);

// Pins the path (a pin of the same path is replaced).
int PinnedMediaManager_InsertOrUpdatePinnedMediaItem(const std::string& path, const std::string& objectId,
                                                     uint64_t deviceId);
// Removes the pin of the path; 0 also when there was none.
int PinnedMediaManager_RemovePinnedMediaItem(const std::string& path);
int PinnedMediaManager_GetPinnedMediaItem(const std::string& path, PinnedMediaItem& item);
// One of the pins of the object (any, when it is pinned under several paths).
int PinnedMediaManager_GetPinnedMediaItem(const std::string& objectId, uint64_t deviceId, PinnedMediaItem& item);
int PinnedMediaManager_RemoveAllPinnedMediaItems(void);
int PinnedMediaManager_RemoveAllPinnedMediaItemsByDeviceId(uint64_t deviceId);
