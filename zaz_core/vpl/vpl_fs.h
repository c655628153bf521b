// Files and directories: plain paths and integer handles, results that are a
// count, a handle or a platform result code.
#pragma once

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "vpl_error.h"
#include "vpl_types.h"

typedef int VPLFile_handle_t;
typedef int64_t VPLFile_offset_t;
#define VPLFILE_INVALID_HANDLE (-1)

// Open flags, access bits and seek origins are the platform's own values.
#define VPLFILE_OPENFLAG_READONLY O_RDONLY
#define VPLFILE_OPENFLAG_WRITEONLY O_WRONLY
#define VPLFILE_OPENFLAG_READWRITE O_RDWR
#define VPLFILE_OPENFLAG_CREATE O_CREAT
#define VPLFILE_OPENFLAG_TRUNCATE O_TRUNC
#define VPLFILE_OPENFLAG_APPEND O_APPEND

#define VPLFILE_CHECKACCESS_EXISTS F_OK
#define VPLFILE_CHECKACCESS_READ R_OK
#define VPLFILE_CHECKACCESS_WRITE W_OK
#define VPLFILE_CHECKACCESS_EXECUTE X_OK

#define VPLFILE_SEEK_SET SEEK_SET
#define VPLFILE_SEEK_CUR SEEK_CUR
#define VPLFILE_SEEK_END SEEK_END

// Entry and status types.
#define VPLFS_TYPE_FILE 0
#define VPLFS_TYPE_DIR 1
#define VPLFS_TYPE_OTHER 2

typedef struct {
    int64_t size;
    int32_t type; // VPLFS_TYPE_*
    time_t atime; // seconds since 1970
    time_t mtime;
    time_t ctime;
    VPLTime__t vpl_atime; // the same times in microseconds (whole seconds)
    VPLTime__t vpl_mtime;
    VPLTime__t vpl_ctime;
    // Modification and change times in nanoseconds since 1970, at the file
    // system's full precision.
    uint64_t mtime_ns;
    uint64_t ctime_ns;
    int32_t isHidden;  // always 0 here
    int32_t isSymLink; // 1 when the path itself is a symbolic link
    // The file system the entry lies on and its number there: together they
    // name the entry, whatever path reached it.
    uint64_t device;
    uint64_t inode;
} VPLFS_stat__t;

#define VPLFS_NAME_MAX 256

typedef struct {
    int32_t type; // VPLFS_TYPE_*
    char filename[VPLFS_NAME_MAX];
} VPLFS_dirent__t;

// A directory listing; null when closed.
typedef struct VPLFS_dir_s* VPLFS_dir__t;

int VPLFile_CheckAccess(const char* path, int accessBits);
VPLFile_handle_t VPLFile_Open(const char* path, int flags, int mode);
int VPLFile_IsValidHandle(VPLFile_handle_t h);
ssize_t VPLFile_Write(VPLFile_handle_t h, const void* buffer, size_t bufsize);
ssize_t VPLFile_Read(VPLFile_handle_t h, void* buffer, size_t bufsize);
ssize_t VPLFile_WriteAt(VPLFile_handle_t h, const void* buffer, size_t bufsize, VPLFile_offset_t offset);
ssize_t VPLFile_ReadAt(VPLFile_handle_t h, void* buffer, size_t bufsize, VPLFile_offset_t offset);
int VPLFile_TruncateAt(VPLFile_handle_t h, VPLFile_offset_t length);
int VPLFile_Sync(VPLFile_handle_t h);
// Writes out everything the file system that holds h has in cache: many
// files made durable with one call instead of one sync each.
int VPLFile_SyncFileSystem(VPLFile_handle_t h);
// Starts writing the range out to the disk without waiting for it, so that
// a later VPLFile_Sync waits only for what is left.
int VPLFile_StartWriteback(VPLFile_handle_t h, VPLFile_offset_t offset, VPLFile_offset_t length);
VPLFile_offset_t VPLFile_Seek(VPLFile_handle_t h, VPLFile_offset_t offset, int whence);
int VPLFile_Close(VPLFile_handle_t h);
int VPLFile_Delete(const char* path);
int VPLFile_Rename(const char* oldPath, const char* newPath);
// The same, but never over an existing entry: VPL_ERR_EXIST when newPath
// exists (checked and renamed in one step).
int VPLFile_RenameNoReplace(const char* oldPath, const char* newPath);
int VPLFile_SetTime(const char* path, VPLTime__t time);
int VPLFile_SetAttribute(const char* path, uint32_t attrs, uint32_t mask);

int VPLFS_Stat(const char* path, VPLFS_stat__t* buf);
// The same for an entry of an open directory, found by its name there
// (without walking the directory's path again).
int VPLFS_StatAt(VPLFS_dir__t dir, const char* name, VPLFS_stat__t* buf);
int VPLFS_FStat(VPLFile_handle_t h, VPLFS_stat__t* buf);
// 1 while the open file still has a name in some folder, 0 once it was
// removed, negative on failure. Its times are not read: on a file system
// with fine-grained times a read of them makes the next write stamp the
// file anew, which doubles the cost of a small append.
int VPLFile_IsLinked(VPLFile_handle_t h);
// For files that hold secrets: 0 and the size when the open file is a
// regular file owned by this process's user that no one else may read or
// write; VPL_ERR_ACCESS when it is not, or the code of the failed status.
int VPLFS_FStatOwnerOnly(VPLFile_handle_t h, int64_t* size);
// Bytes an unprivileged writer may still use on the file system that holds
// path (statvfs: available blocks times fragment size).
int VPLFS_GetFreeSpace(const char* path, uint64_t* freeBytes);
int VPLFS_Opendir(const char* path, VPLFS_dir__t* dir);
// Opens the folder `name` of the open directory `parent` (a name of that
// directory, or "." for a listing of its own), without walking the parent's
// path again and without following a symbolic link: VPL_ERR_NOTDIR when
// the entry is a link or not a folder.
int VPLFS_OpendirAt(VPLFS_dir__t parent, const char* name, VPLFS_dir__t* dir);
// The status of the open directory itself (the folder the listing reads,
// even when its path now leads elsewhere).
int VPLFS_DirStat(VPLFS_dir__t dir, VPLFS_stat__t* buf);
// VPL_ERR_MAX at the end of the listing.
int VPLFS_Readdir(VPLFS_dir__t* dir, VPLFS_dirent__t* entry);
int VPLFS_Closedir(VPLFS_dir__t* dir);
int VPLFS_Mkdir(const char* path);
int VPLFS_Rmdir(const char* path);
int VPLDir_Create(const char* path, int mode);
int VPLDir_Delete(const char* path);

// Folder watch: a thread of its own reads the system's change events of a
// folder and of its immediate subfolders (a subfolder made later is watched
// from then on, one removed no longer) and calls the callback on that thread
// for each, with the path of the entry that changed. VPLFS_DIRWATCH_OVERFLOW
// says events were lost (the path is the watched folder): look at all of it
// again. The folder itself is never reached through a symbolic link, and
// links inside it are not followed. What a new subfolder held before its
// watch began is not reported: its own event is the cue to look at it.
#define VPLFS_DIRWATCH_CHANGED 1
#define VPLFS_DIRWATCH_OVERFLOW 2
typedef void (*VPLFS_DirWatchCallback_t)(void* context, int kind, const char* path);
typedef struct VPLFS_DirWatch_s* VPLFS_DirWatch_t;

// 0 and the handle once the folder is watched; VPL_ERR_NOTDIR when the path
// is no folder (or a link), or the code of the failed call.
int VPLFS_StartDirWatch(const char* path, VPLFS_DirWatchCallback_t callback, void* context,
                        VPLFS_DirWatch_t* handle);
// Wakes the watch thread, waits for it to end (a callback under way
// finishes first; none starts after this returns) and frees the handle.
// Never call it from the callback.
int VPLFS_StopDirWatch(VPLFS_DirWatch_t handle);
