// The engine's storage layout: one storage root ("<application data>/cc") and
// the path of every working file and folder below it.
#pragma once

#include <cstdint>

// Sets the root from the application-data path; runs of '/' or '\' become one
// '/' and a trailing '/' goes. Null is a programming error (ends the process).
void CCDStorage_Init(const char* localAppDataPath);
// The current root; "/ccd_root_not_initialized/" before CCDStorage_Init.
const char* CCDStorage_GetRoot(void);

// Each builder formats its path into buf, writing at most bufLen bytes with
// the terminating zero, and returns the length of the whole path (as
// snprintf does): a result >= bufLen means the path was cut. Builders create
// nothing; the module that uses a path makes its folder or file.
#define CCD_STORAGE_ROOT_BUILDERS(X)                                                                                   \
    X(CCDStorage_GetUsersCacheDir, "%s/cache/users")                                                                   \
    X(CCDStorage_GetMainStatePath, "%s/cache/main.bin")                                                                \
    X(CCDStorage_GetMainStateTempPath, "%s/cache/main.temp")                                                           \
    X(CCDStorage_GetToDeleteDir, "%s/to_delete/")                                                                      \
    X(CCDStorage_GetUpdateDir, "%s/update/")                                                                           \
    X(CCDStorage_GetDeviceDir, "%s/device/")                                                                           \
    X(CCDStorage_GetDevCredClearPath, "%s/device/dev_cred_clear")                                                      \
    X(CCDStorage_GetDevCredSecretPath, "%s/device/dev_cred_secret")                                                    \
    X(CCDStorage_GetDeviceIdPath, "%s/device/deviceId")                                                                \
    X(CCDStorage_GetRenewTokenPath, "%s/device/renewToken")                                                            \
    X(CCDStorage_GetRenewalTokenPath, "%s/device/renewal_token")                                                       \
    X(CCDStorage_GetDocPondraDir, "%s/dpon/")                                                                          \
    X(CCDStorage_GetSyncUpDir, "%s/su/")                                                                               \
    X(CCDStorage_GetPinDir, "%s/pin/")                                                                                 \
    X(CCDStorage_GetAsyncUploadDir, "%s/asyn_upload/")

// The user id is written as 16 lower-case hexadecimal digits.
#define CCD_STORAGE_USER_BUILDERS(X)                                                                                   \
    X(CCDStorage_GetUserCacheDir, "%s/cache/users/%016llx")                                                            \
    X(CCDStorage_GetMcaUserDir, "%s/cache/users/%016llx")                                                              \
    X(CCDStorage_GetUserDataPath, "%s/cache/users/%016llx/userdata.bin")                                               \
    X(CCDStorage_GetUserDataTempPath, "%s/cache/users/%016llx/userdata.temp")                                          \
    X(CCDStorage_GetHttpThumbTempPath, "%s/cache/users/%016llx/httpthumb.temp")                                        \
    X(CCDStorage_GetUserMmDir, "%s/cache/users/%016llx/mm")                                                            \
    X(CCDStorage_GetUserMediaMetadataUpDir, "%s/cache/users/%016llx/mediaMetadataUp")                                  \
    X(CCDStorage_GetUserNotesDir, "%s/cache/users/%016llx/notes")                                                      \
    X(CCDStorage_GetUserVistrelDir, "%s/cache/users/%016llx/vistrel")                                                  \
    X(CCDStorage_GetUserSyncDownDir, "%s/cache/users/%016llx/sd/")                                                     \
    X(CCDStorage_GetUserSharedByMeDir, "%s/cache/users/%016llx/shared/sbm")                                            \
    X(CCDStorage_GetUserSharedWithMeDir, "%s/cache/users/%016llx/shared/swm")

#define CCD_STORAGE_DECLARE_ROOT(name, format) int name(int bufLen, char* buf);
#define CCD_STORAGE_DECLARE_USER(name, format) int name(uint64_t userId, int bufLen, char* buf);
CCD_STORAGE_ROOT_BUILDERS(CCD_STORAGE_DECLARE_ROOT)
CCD_STORAGE_USER_BUILDERS(CCD_STORAGE_DECLARE_USER)
#undef CCD_STORAGE_DECLARE_ROOT
#undef CCD_STORAGE_DECLARE_USER
