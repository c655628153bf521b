/*
 * Wraps the Linux file and folder calls, reached through vplsys, so that failures come back as
 * engine codes instead of errno. File handles are plain descriptors, and calls that return a
 * handle, count or position share the return value with negative error codes. Folder listings are
 * heap objects that VPLFS_Opendir or VPLFS_OpendirAt creates and VPLFS_Closedir frees. Status
 * calls all fill their result through fillStat.
 */
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "vpl_fs.h"
#include "vpl_syscall_internal.h"

// Owns the DIR, which in turn owns its descriptor. What dirfd returns elsewhere is only borrowed
// and must not be closed on its own.
struct VPLFS_dir_s {
    DIR* dir;
};

// Call it straight after the failing call, before anything else can change errno.
static int errnoCode()
{
    return VPLError_FromErrno(errno);
}

int VPLFile_CheckAccess(const char* path, int accessBits)
{
    if (path == nullptr) {
        return VPL_ERR_INVALID;
    }
    return vplsys::access(path, accessBits) == 0 ? VPL_OK : errnoCode();
}

// Returns a descriptor or an error code, told apart by sign alone, so error codes must stay
// negative. O_CLOEXEC is added to whatever the caller asks for, which keeps the descriptor out of
// programs started by exec.
VPLFile_handle_t VPLFile_Open(const char* path, int flags, int mode)
{
    if (path == nullptr) {
        return VPL_ERR_INVALID;
    }
    int fd = vplsys::open(path, flags | O_CLOEXEC, mode);
    return fd >= 0 ? fd : errnoCode();
}

int VPLFile_IsValidHandle(VPLFile_handle_t h)
{
    return h >= 0 ? 1 : 0;
}

// A single write call: it may take fewer bytes than asked, and an interrupted call comes back as
// VPL_ERR_INTR. Callers that need everything written must loop.
ssize_t VPLFile_Write(VPLFile_handle_t h, const void* buffer, size_t bufsize)
{
    ssize_t n = vplsys::write(h, buffer, bufsize);
    return n >= 0 ? n : errnoCode();
}

// 0 means end of file, and a short count is no error.
ssize_t VPLFile_Read(VPLFile_handle_t h, void* buffer, size_t bufsize)
{
    ssize_t n = vplsys::read(h, buffer, bufsize);
    return n >= 0 ? n : errnoCode();
}

// Writes at offset without moving the handle's own position, so threads can share a handle without
// seeking.
ssize_t VPLFile_WriteAt(VPLFile_handle_t h, const void* buffer, size_t bufsize, VPLFile_offset_t offset)
{
    ssize_t n = vplsys::pwrite(h, buffer, bufsize, (off_t)offset);
    return n >= 0 ? n : errnoCode();
}

ssize_t VPLFile_ReadAt(VPLFile_handle_t h, void* buffer, size_t bufsize, VPLFile_offset_t offset)
{
    ssize_t n = vplsys::pread(h, buffer, bufsize, (off_t)offset);
    return n >= 0 ? n : errnoCode();
}

// A length beyond the current end grows the file, and the new part reads as zeros.
int VPLFile_TruncateAt(VPLFile_handle_t h, VPLFile_offset_t length)
{
    return vplsys::ftruncate(h, (off_t)length) == 0 ? VPL_OK : errnoCode();
}

int VPLFile_Sync(VPLFile_handle_t h)
{
    return vplsys::fsync(h) == 0 ? VPL_OK : errnoCode();
}

// Flushes the whole file system that holds h, not just this file.
int VPLFile_SyncFileSystem(VPLFile_handle_t h)
{
    return vplsys::syncfs(h) == 0 ? VPL_OK : errnoCode();
}

// Only starts writing out dirty pages in the range and does not wait for them or flush metadata,
// so it cannot stand in for VPLFile_Sync. A length of 0 reaches to the end of the file.
int VPLFile_StartWriteback(VPLFile_handle_t h, VPLFile_offset_t offset, VPLFile_offset_t length)
{
    return vplsys::sync_file_range(h, (off_t)offset, (off_t)length, SYNC_FILE_RANGE_WRITE) == 0 ? VPL_OK : errnoCode();
}

VPLFile_offset_t VPLFile_Seek(VPLFile_handle_t h, VPLFile_offset_t offset, int whence)
{
    off_t pos = vplsys::lseek(h, (off_t)offset, whence);
    return pos >= 0 ? (VPLFile_offset_t)pos : (VPLFile_offset_t)errnoCode();
}

// Linux releases the descriptor even when close reports an interruption, so a failed close must
// not be repeated: the number may already belong to another file.
int VPLFile_Close(VPLFile_handle_t h)
{
    return vplsys::close(h) == 0 ? VPL_OK : errnoCode();
}

int VPLFile_Delete(const char* path)
{
    if (path == nullptr) {
        return VPL_ERR_INVALID;
    }
    return vplsys::unlink(path) == 0 ? VPL_OK : errnoCode();
}

// An existing file at newPath is replaced in one step. VPLFile_RenameNoReplace is the variant that
// refuses.
int VPLFile_Rename(const char* oldPath, const char* newPath)
{
    if (oldPath == nullptr || newPath == nullptr) {
        return VPL_ERR_INVALID;
    }
    return vplsys::rename(oldPath, newPath) == 0 ? VPL_OK : errnoCode();
}

int VPLFile_RenameNoReplace(const char* oldPath, const char* newPath)
{
    if (oldPath == nullptr || newPath == nullptr) {
        return VPL_ERR_INVALID;
    }
    // RENAME_NOREPLACE makes the kernel do the check and the rename as one step; an existing
    // target gives VPL_ERR_EXIST. AT_FDCWD resolves relative paths as plain rename does.
    return vplsys::renameat2(AT_FDCWD, oldPath, AT_FDCWD, newPath, RENAME_NOREPLACE) == 0 ? VPL_OK : errnoCode();
}

int VPLFile_SetTime(const char* path, VPLTime__t time)
{
    if (path == nullptr) {
        return VPL_ERR_INVALID;
    }
    struct timeval tv[2];
    // time is in microseconds and is cut to whole seconds: 1500000 sets 1 second. Access and
    // modification time get the same value.
    tv[0].tv_sec = (time_t)(time / 1000000u);
    tv[0].tv_usec = 0;
    tv[1] = tv[0];
    return vplsys::utimes(path, tv) == 0 ? VPL_OK : errnoCode();
}

int VPLFile_SetAttribute(const char* /*path*/, uint32_t attrs, uint32_t /*mask*/)
{
    // Linux keeps no such attributes; only values that name one are accepted.
    return attrs < 16 ? VPL_OK : VPL_ERR_INVALID;
}

// A symbolic link that was not followed counts as VPLFS_TYPE_OTHER, as do devices, pipes and
// sockets.
static int typeFromMode(mode_t mode)
{
    if (S_ISREG(mode)) {
        return VPLFS_TYPE_FILE;
    }
    if (S_ISDIR(mode)) {
        return VPLFS_TYPE_DIR;
    }
    return VPLFS_TYPE_OTHER;
}

// The vpl_ times are whole seconds scaled to microseconds, while the _ns fields keep the full
// precision. A change at 2 s and 5 ns gives vpl_mtime 2000000 and mtime_ns 2000000005, so only the
// latter tells apart two changes within a second.
static void fillStat(const struct stat& st, VPLFS_stat__t* buf)
{
    buf->size = (int64_t)st.st_size;
    buf->type = typeFromMode(st.st_mode);
    buf->atime = st.st_atime;
    buf->mtime = st.st_mtime;
    buf->ctime = st.st_ctime;
    buf->vpl_atime = (VPLTime__t)st.st_atime * 1000000u;
    buf->vpl_mtime = (VPLTime__t)st.st_mtime * 1000000u;
    buf->vpl_ctime = (VPLTime__t)st.st_ctime * 1000000u;
    buf->mtime_ns = (uint64_t)st.st_mtim.tv_sec * 1000000000u + (uint64_t)st.st_mtim.tv_nsec;
    buf->ctime_ns = (uint64_t)st.st_ctim.tv_sec * 1000000000u + (uint64_t)st.st_ctim.tv_nsec;
    buf->device = (uint64_t)st.st_dev;
    buf->inode = (uint64_t)st.st_ino;
}

// An entry's own status through own; a link's size is its target's, read
// through follow.
template <typename Own, typename Follow>
static int statEntry(VPLFS_stat__t* buf, Own own, Follow follow)
{
    buf->isHidden = 0;
    buf->isSymLink = 0;
    struct stat st;
    if (own(&st) != 0) {
        return errnoCode();
    }
    fillStat(st, buf);
    // Only the size comes from the target; type, times and inode stay the link's own. A dangling
    // link keeps its own size and still returns VPL_OK.
    if (S_ISLNK(st.st_mode)) {
        buf->isSymLink = 1;
        struct stat target;
        if (follow(&target) == 0) {
            buf->size = (int64_t)target.st_size;
        }
    }
    return VPL_OK;
}

int VPLFS_Stat(const char* path, VPLFS_stat__t* buf)
{
    if (buf == nullptr || path == nullptr) {
        return VPL_ERR_INVALID;
    }
    return statEntry(
        buf, [&](struct stat* st) { return vplsys::lstat(path, st); },
        [&](struct stat* st) { return vplsys::stat(path, st); });
}

int VPLFS_StatAt(VPLFS_dir__t dir, const char* name, VPLFS_stat__t* buf)
{
    if (dir == nullptr || name == nullptr || buf == nullptr) {
        return VPL_ERR_INVALID;
    }
    // The name is resolved against the open folder, so the result stays right if the folder's path
    // is renamed meanwhile.
    const int fd = dirfd(dir->dir);
    return statEntry(
        buf, [&](struct stat* st) { return vplsys::fstatat(fd, name, st, AT_SYMLINK_NOFOLLOW); },
        [&](struct stat* st) { return vplsys::fstatat(fd, name, st, 0); });
}

// Also serves VPLFS_DirStat, which leaves the null check of buf to it.
int VPLFS_FStat(VPLFile_handle_t h, VPLFS_stat__t* buf)
{
    if (h < 0 || buf == nullptr) {
        return VPL_ERR_INVALID;
    }
    buf->isHidden = 0;
    buf->isSymLink = 0;
    struct stat st;
    if (vplsys::fstat(h, &st) != 0) {
        return errnoCode();
    }
    fillStat(st, buf);
    return VPL_OK;
}

// Returns 1 while the file still has a name, 0 once the last one is deleted, and a negative code
// on failure, so test for 1 and not for nonzero. AT_EMPTY_PATH makes statx answer for h itself.
int VPLFile_IsLinked(VPLFile_handle_t h)
{
    if (h < 0) {
        return VPL_ERR_INVALID;
    }
    struct statx st;
    if (vplsys::statx(h, "", AT_EMPTY_PATH, STATX_NLINK, &st) != 0) {
        return errnoCode();
    }
    return st.stx_nlink > 0 ? 1 : 0;
}

// Looks at the open descriptor, so the file checked is the one the caller goes on to read,
// whatever happens to its path. size is written only on success.
int VPLFS_FStatOwnerOnly(VPLFile_handle_t h, int64_t* size)
{
    if (h < 0 || size == nullptr) {
        return VPL_ERR_INVALID;
    }
    struct stat st;
    if (vplsys::fstat(h, &st) != 0) {
        return errnoCode();
    }
    // Requires a regular file owned by the effective user with no group or other permission bits.
    // Mode 0600 passes; 0640 leaves 040 after the mask and is refused.
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        return VPL_ERR_ACCESS;
    }
    *size = (int64_t)st.st_size;
    return VPL_OK;
}

int VPLFS_GetFreeSpace(const char* path, uint64_t* freeBytes)
{
    if (path == nullptr || freeBytes == nullptr) {
        return VPL_ERR_INVALID;
    }
    // f_bavail counts the blocks open to unprivileged users, which can be fewer than all free
    // blocks. Both factors are widened before multiplying so that large disks do not overflow.
    struct statvfs st;
    if (vplsys::statvfs(path, &st) != 0) {
        return errnoCode();
    }
    *freeBytes = (uint64_t)st.f_bavail * (uint64_t)st.f_frsize;
    return VPL_OK;
}

// Takes over d in every case: it goes into the new handle, or is closed here when memory runs out,
// so callers must not close it.
static int wrapListing(DIR* d, VPLFS_dir__t* dir)
{
    VPLFS_dir__t handle = new (std::nothrow) VPLFS_dir_s{d};
    if (handle == nullptr) {
        vplsys::closedir(d);
        return VPL_ERR_NOMEM;
    }
    *dir = handle;
    return VPL_OK;
}

// *dir is cleared before anything can fail, so after an error it is null, which VPLFS_Readdir and
// VPLFS_Closedir answer with VPL_ERR_BADF.
int VPLFS_Opendir(const char* path, VPLFS_dir__t* dir)
{
    if (dir == nullptr) {
        return VPL_ERR_INVALID;
    }
    *dir = nullptr;
    if (path == nullptr) {
        return VPL_ERR_INVALID;
    }
    DIR* d = vplsys::opendir(path);
    if (d == nullptr) {
        return errnoCode();
    }
    return wrapListing(d, dir);
}

int VPLFS_OpendirAt(VPLFS_dir__t parent, const char* name, VPLFS_dir__t* dir)
{
    if (dir == nullptr) {
        return VPL_ERR_INVALID;
    }
    *dir = nullptr;
    if (parent == nullptr || name == nullptr || name[0] == '\0') {
        return VPL_ERR_INVALID;
    }
    // O_NOFOLLOW refuses a link as the last part of name, and O_DIRECTORY refuses anything that is
    // not a folder.
    int fd = vplsys::openat(dirfd(parent->dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        return errnoCode();
    }
    DIR* d = vplsys::fdopendir(fd);
    if (d == nullptr) {
        // fdopendir owns fd only on success, so it is closed here. The error is saved first
        // because close may overwrite errno.
        int rv = errnoCode();
        vplsys::close(fd);
        return rv;
    }
    return wrapListing(d, dir);
}

int VPLFS_DirStat(VPLFS_dir__t dir, VPLFS_stat__t* buf)
{
    if (dir == nullptr) {
        return VPL_ERR_INVALID;
    }
    return VPLFS_FStat(dirfd(dir->dir), buf);
}

// Returns one entry per call, "." and ".." included, and VPL_ERR_MAX when the listing is finished.
int VPLFS_Readdir(VPLFS_dir__t* dir, VPLFS_dirent__t* entry)
{
    if (dir == nullptr || entry == nullptr) {
        return VPL_ERR_INVALID;
    }
    if (*dir == nullptr) {
        return VPL_ERR_BADF;
    }
    // readdir returns null both at the end and on an error and sets errno only for the error, so
    // it has to be zero beforehand.
    errno = 0;
    struct dirent* de = vplsys::readdir((*dir)->dir);
    if (de == nullptr) {
        return errno == 0 ? VPL_ERR_MAX : errnoCode();
    }
    if (de->d_type == DT_DIR) {
        entry->type = VPLFS_TYPE_DIR;
    } else if (de->d_type == DT_REG) {
        entry->type = VPLFS_TYPE_FILE;
    } else {
        // Covers links, and also file systems that report no type, where even a folder lands here.
        // Callers that must know use VPLFS_StatAt.
        entry->type = VPLFS_TYPE_OTHER;
    }
    strncpy(entry->filename, de->d_name, sizeof(entry->filename) - 1);
    // strncpy adds no zero when the name fills the space, so the last byte is set by hand.
    entry->filename[sizeof(entry->filename) - 1] = '\0';
    return VPL_OK;
}

// Sets *dir to null, so a second call through the same variable gets VPL_ERR_BADF. Other copies of
// the handle are left dangling.
int VPLFS_Closedir(VPLFS_dir__t* dir)
{
    if (dir == nullptr) {
        return VPL_ERR_INVALID;
    }
    if (*dir == nullptr) {
        return VPL_ERR_BADF;
    }
    // The C library frees the listing even when closing its descriptor
    // fails, so the handle is gone either way; keeping it would let a second
    // close free it again.
    int rv = vplsys::closedir((*dir)->dir) == 0 ? VPL_OK : errnoCode();
    delete *dir;
    *dir = nullptr;
    return rv;
}

// The umask still removes bits from 0777. Missing parent folders are not created.
int VPLFS_Mkdir(const char* path)
{
    if (path == nullptr) {
        return VPL_ERR_INVALID;
    }
    return vplsys::mkdir(path, 0777) == 0 ? VPL_OK : errnoCode();
}

// Removes only an empty folder; one with entries gives VPL_ERR_NOTEMPTY or VPL_ERR_EXIST,
// depending on the file system.
int VPLFS_Rmdir(const char* path)
{
    if (path == nullptr || strcmp(path, ".") == 0) {
        return VPL_ERR_INVALID;
    }
    return vplsys::rmdir(path) == 0 ? VPL_OK : errnoCode();
}

int VPLDir_Create(const char* path, int mode)
{
    if (path == nullptr) {
        return VPL_ERR_INVALID;
    }
    return vplsys::mkdir(path, (mode_t)mode) == 0 ? VPL_OK : errnoCode();
}

// Has no check for "." of its own: rmdir fails with EINVAL there, which the table turns into the
// same VPL_ERR_INVALID.
int VPLDir_Delete(const char* path)
{
    if (path == nullptr) {
        return VPL_ERR_INVALID;
    }
    return vplsys::rmdir(path) == 0 ? VPL_OK : errnoCode();
}
