/*
 * Wraps the VPL file layer in two kinds of operation: those that take path strings and those that
 * work on an open descriptor. VPL calls report failure through a result code, which fail() turns
 * into an Error carrying the errno and the path, while the caller gets false, null or nullopt.
 * Folder roots and the shared manager live in globals, each behind its own mutex. A FileHandle
 * owns its descriptor from open() until close() or destruction, and its own mutex keeps operations
 * on one handle from interleaving. Helpers whose names end in Locked expect that mutex to be held
 * already.
 */
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "file_utils_safe.h"
#include "fw_file.h"
#include "fw_url.h"
#include "vpl_error.h"
#include "vpl_fs.h"
#include "vpl_plat.h"
#include "vpl_random.h"

namespace fw {

namespace {

std::mutex g_rootMutex;
// Guarded by g_rootMutex. An empty string means that no override is set.
std::string g_rootForTesting;
std::mutex g_managerMutex;
// Guarded by g_managerMutex and null until defaultManager() is first called.
std::shared_ptr<FileManager> g_manager;

// Returns false in every case, so callers can write "rc == VPL_OK || fail(...)": the error is
// built only when the left side is false, and the whole expression is the result to return.
bool fail(ErrorPtr* error, int vplCode, const std::string& path)
{
    // Most callers only ask whether it worked: no error is built for them.
    if (error != nullptr) {
        *error = Error::posix(VPLError_ToErrno(vplCode), path);
    }
    return false;
}

// Every call below that takes a path refuses an empty one the same way.
bool emptyPath(const std::string& path, ErrorPtr* error)
{
    if (path.empty()) {
        setError(error, Error::posix(ENOENT, path));
        return true;
    }
    return false;
}

// Removes depth first: the entries of a folder go before the folder itself. The first failure
// stops the walk, and whatever was removed up to then stays removed. A path that does not exist is
// a failure too, since the stat comes first.
bool removeTree(const std::string& path, ErrorPtr* error, int depth)
{
    VPLFS_stat__t st;
    int rc = VPLFS_Stat(path.c_str(), &st);
    if (rc != VPL_OK) {
        return fail(error, rc, path);
    }
    // A link (to a folder or not) is removed itself; its target stays.
    if (st.isSymLink || st.type != VPLFS_TYPE_DIR) {
        rc = VPLFile_Delete(path.c_str());
        return rc == VPL_OK || fail(error, rc, path);
    }
    // The item passed to removeItem has depth 0, so a folder at depth 4096 is still opened and one
    // at 4097 is refused. Files and links have returned above and are not limited.
    if (depth > 4096) {
        return fail(error, VPL_ERR_LOOP, path);
    }
    VPLFS_dir__t dir;
    rc = VPLFS_Opendir(path.c_str(), &dir);
    if (rc != VPL_OK) {
        return fail(error, rc, path);
    }
    // The names are copied and the folder is closed before any recursion. Only one directory
    // stream is therefore open at a time, however deep the tree is, and nothing is deleted while
    // its folder is still being listed.
    std::vector<std::string> names;
    VPLFS_dirent__t entry;
    while ((rc = VPLFS_Readdir(&dir, &entry)) == VPL_OK) {
        if (strcmp(entry.filename, ".") != 0 && strcmp(entry.filename, "..") != 0) {
            names.emplace_back(entry.filename);
        }
    }
    VPLFS_Closedir(&dir);
    // VPL_ERR_MAX is the normal end of a listing. Any other code means it broke off early, and
    // going on with a partial list would leave entries behind.
    if (rc != VPL_ERR_MAX) {
        return fail(error, rc, path);
    }
    // In name order, so a failure always names the same item.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // The nested call has already filled in the error with the path of the item that failed,
        // so it is passed up unchanged.
        if (!removeTree(path + "/" + name, error, depth + 1)) {
            return false;
        }
    }
    rc = VPLFS_Rmdir(path.c_str());
    return rc == VPL_OK || fail(error, rc, path);
}

} // namespace

// The lock covers both the check and the creation, so two threads making the first call get the
// same manager.
std::shared_ptr<FileManager> FileManager::defaultManager()
{
    std::lock_guard<std::mutex> lock(g_managerMutex);
    if (!g_manager) {
        g_manager.reset(new FileManager());
    }
    return g_manager;
}

// Swaps in a new manager. Code that still holds the earlier shared pointer goes on using the
// earlier object and its own set of excluded paths.
void FileManager::resetForTesting()
{
    std::lock_guard<std::mutex> lock(g_managerMutex);
    g_manager.reset(new FileManager());
}

// Picks the first root that is available: the test override, the environment variable, "app" under
// the home directory, and last a relative "app", which depends on the current directory. It is
// worked out again on each call, so a change of override or environment shows up in the next path
// built.
std::string FileManager::applicationRoot()
{
    {
        // The inner block releases the lock before the environment and the home directory are
        // consulted.
        std::lock_guard<std::mutex> lock(g_rootMutex);
        if (!g_rootForTesting.empty()) {
            return g_rootForTesting;
        }
    }
    const char* root = getenv("ZAZ_APP_ROOT");
    if (root != nullptr && *root != '\0') {
        return path::standardizingPath(root);
    }
    const char* home = nullptr;
    if (VPL_GetHomeDirectory(&home) == VPL_OK && home != nullptr) {
        return path::appendingPathComponent(home, "app");
    }
    return "app";
}

// Passing an empty string removes the override and brings back the normal lookup.
void FileManager::setApplicationRootForTesting(const std::string& root)
{
    std::lock_guard<std::mutex> lock(g_rootMutex);
    g_rootForTesting = root;
}

// Like the three methods after it, this only builds a string and creates nothing. With a root of
// "/srv/app" it gives "/srv/app/Documents".
std::string FileManager::documentsDirectory()
{
    return applicationRoot() + "/Documents";
}

std::string FileManager::cachesDirectory()
{
    return applicationRoot() + "/Library/Caches";
}

std::string FileManager::preferencesDirectory()
{
    return applicationRoot() + "/Library/Preferences";
}

std::string FileManager::temporaryDirectory()
{
    return applicationRoot() + "/tmp";
}

// isDirectory is written only when the result is true, so a caller must not read it after false. A
// link to a folder sets it to false.
bool FileManager::fileExists(const std::string& path, bool* isDirectory) const
{
    VPLFS_stat__t st;
    if (path.empty() || VPLFS_Stat(path.c_str(), &st) != VPL_OK) {
        return false;
    }
    if (isDirectory != nullptr) {
        *isDirectory = !st.isSymLink && st.type == VPLFS_TYPE_DIR;
    }
    return true;
}

// Without intermediates this is a single create, and an item already at the path is a failure.
// With them, folders that already exist are accepted, including the last one, so repeating the
// call succeeds.
bool FileManager::createDirectory(const std::string& path, bool withIntermediates, int mode, ErrorPtr* error) const
{
    if (emptyPath(path, error)) {
        return false;
    }
    if (!withIntermediates) {
        int rc = VPLDir_Create(path.c_str(), mode);
        return rc == VPL_OK || fail(error, rc, path);
    }
    // Each missing folder from the top down; an existing one must be a folder.
    std::string p = path::standardizingPath(path);
    // Skips a leading slash so that the first prefix is a real folder. For "/a/b" the search
    // starts at 1 and yields "/a", then starts at 3, finds no more slashes and yields "/a/b".
    size_t pos = p[0] == '/' ? 1 : 0;
    while (true) {
        size_t slash = p.find('/', pos);
        // When no slash is left, slash is npos and substr returns the whole path, which is the
        // last folder to make.
        std::string prefix = p.substr(0, slash);
        if (!prefix.empty() && prefix != "/") {
            int rc = VPLDir_Create(prefix.c_str(), mode);
            // Creating first and looking only on a clash means that a folder made by another
            // process in the meantime counts as success.
            if (rc == VPL_ERR_EXIST) {
                VPLFS_stat__t st;
                // A link to a folder serves as the folder, as mkdir -p has it.
                rc = VPLFS_Stat(prefix.c_str(), &st);
                if (rc == VPL_OK && st.type != VPLFS_TYPE_DIR && !st.isSymLink) {
                    rc = VPL_ERR_NOTDIR;
                }
            }
            if (rc != VPL_OK) {
                // The error names the prefix that failed rather than the full path. Folders made
                // before it are left in place.
                return fail(error, rc, prefix);
            }
        }
        if (slash == std::string::npos) {
            return true;
        }
        pos = slash + 1;
    }
}

// Returns bare names, sorted and without the "." and ".." entries. An empty folder gives an empty
// list, while nullopt means that the listing failed.
std::optional<std::vector<std::string>> FileManager::contentsOfDirectory(const std::string& path,
                                                                         ErrorPtr* error) const
{
    VPLFS_dir__t dir;
    int rc = VPLFS_Opendir(path.c_str(), &dir);
    if (rc != VPL_OK) {
        fail(error, rc, path);
        return std::nullopt;
    }
    std::vector<std::string> names;
    VPLFS_dirent__t entry;
    while ((rc = VPLFS_Readdir(&dir, &entry)) == VPL_OK) {
        if (strcmp(entry.filename, ".") != 0 && strcmp(entry.filename, "..") != 0) {
            names.emplace_back(entry.filename);
        }
    }
    VPLFS_Closedir(&dir);
    // A listing that stopped for any reason but its normal end is dropped, so callers do not
    // mistake part of a folder for all of it.
    if (rc != VPL_ERR_MAX) {
        fail(error, rc, path);
        return std::nullopt;
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool FileManager::removeItem(const std::string& path, ErrorPtr* error) const
{
    if (emptyPath(path, error)) {
        return false;
    }
    return removeTree(path, error, 0);
}

// Unlike replaceItem, this refuses a destination that exists. That error names the destination,
// while a failed rename names the source.
bool FileManager::moveItem(const std::string& from, const std::string& to, ErrorPtr* error) const
{
    if (emptyPath(from, error) || emptyPath(to, error)) {
        return false;
    }
    VPLFS_stat__t st;
    if (VPLFS_Stat(to.c_str(), &st) == VPL_OK) {
        return fail(error, VPL_ERR_EXIST, to);
    }
    int rc = VPLFile_Rename(from.c_str(), to.c_str());
    return rc == VPL_OK || fail(error, rc, from);
}

// Has no check for an existing item, because taking its place is the purpose. A failed rename is
// reported against the replacement, even if the cause lies with the destination.
bool FileManager::replaceItem(const std::string& path, const std::string& replacement, ErrorPtr* error) const
{
    if (emptyPath(path, error) || emptyPath(replacement, error)) {
        return false;
    }
    int rc = VPLFile_Rename(replacement.c_str(), path.c_str());
    return rc == VPL_OK || fail(error, rc, replacement);
}

std::optional<FileAttributes> FileManager::attributesOfItem(const std::string& path, ErrorPtr* error) const
{
    VPLFS_stat__t st;
    int rc = VPLFS_Stat(path.c_str(), &st);
    if (rc != VPL_OK) {
        fail(error, rc, path);
        return std::nullopt;
    }
    FileAttributes a;
    // A negative size would turn into a huge unsigned number, so it becomes 0.
    a.size = st.size < 0 ? 0 : static_cast<uint64_t>(st.size);
    a.modificationDate = Date(static_cast<double>(st.mtime));
    // The link test comes first, so a link is reported as a link whatever st.type says. An item
    // that is no link, folder or regular file keeps the default type of FileAttributes.
    if (st.isSymLink) {
        a.type = FileType::symbolicLink;
    } else if (st.type == VPLFS_TYPE_DIR) {
        a.type = FileType::directory;
    } else if (st.type == VPLFS_TYPE_FILE) {
        a.type = FileType::regular;
    }
    return a;
}

std::optional<uint64_t> FileManager::freeSpaceOfFileSystem(const std::string& path, ErrorPtr* error) const
{
    uint64_t bytes = 0;
    int rc = VPLFS_GetFreeSpace(path.c_str(), &bytes);
    if (rc != VPL_OK) {
        fail(error, rc, path);
        return std::nullopt;
    }
    return bytes;
}

// The mark is kept only in this manager's memory, under the exact string given: "a/b" and "a/b/"
// are separate entries. The item must exist when it is marked, and that check runs before the lock
// is taken.
bool FileManager::setExcludedFromBackup(const std::string& path)
{
    if (!fileExists(path)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    excluded_.insert(path);
    return true;
}

bool FileManager::isExcludedFromBackup(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return excluded_.count(path) != 0;
}

// Creates a folder named with the prefix and six random letters or digits, making the parent
// folders first if needed. An empty prefix is allowed and leaves just the six characters.
std::optional<std::string> FileManager::createTemporaryDirectory(const std::string& prefix, const std::string& parent,
                                                                 ErrorPtr* error) const
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    if (!prefix.empty() && !Util_IsSafePathComponent(prefix)) {
        setError(error, Error::posix(EINVAL, prefix));
        return std::nullopt;
    }
    if (!createDirectory(parent, true, 0700, error)) {
        return std::nullopt;
    }
    // Starting from VPL_ERR_EXIST lets the loop begin. Only a name that is already taken causes
    // another try, and after 100 of those this same code is what gets reported.
    int rc = VPL_ERR_EXIST;
    for (int attempt = 0; attempt < 100 && rc == VPL_ERR_EXIST; attempt++) {
        unsigned char random[6];
        rc = VPLRandom_Bytes(random, sizeof random);
        if (rc != VPL_OK) {
            break;
        }
        std::string name = prefix;
        for (unsigned char r : random) {
            // The size of kLetters counts its terminating NUL, hence the minus one, which leaves
            // 62 characters. A byte of 61 picks '9' and 62 wraps round to 'A'.
            name += kLetters[r % (sizeof kLetters - 1)];
        }
        std::string path = parent + "/" + name;
        // The create call itself decides whether the name is free. Checking beforehand would let
        // two callers settle on the same folder.
        rc = VPLDir_Create(path.c_str(), 0700);
        if (rc == VPL_OK) {
            return path;
        }
    }
    fail(error, rc, parent);
    return std::nullopt;
}

bool writeFileAtomically(const std::string& path, const Data& data, int mode, ErrorPtr* error)
{
    // errno is read straight after this call. Any call placed between the two could overwrite the
    // cause.
    int rc = Util_WriteFileAtomic(path.c_str(), data.data(), data.length(), mode);
    if (rc != 0) {
        // Util codes are not error numbers; errno still holds the cause.
        int errnum = errno != 0 ? errno : EIO;
        setError(error, Error::posix(errnum, path));
        return false;
    }
    return true;
}

// A file above the limit fails with EFBIG instead of coming back cut short. With a limit of 10 it
// asks for 11 bytes: a file of 10 yields 10 and passes, while one of 25 yields 11 and is refused
// without reading the rest.
std::optional<Data> readFile(const std::string& path, size_t maxLength, ErrorPtr* error)
{
    auto handle = FileHandle::forReading(path, error);
    if (!handle) {
        return std::nullopt;
    }
    // One byte past the limit tells a file of exactly the limit from a longer
    // one; a limit of SIZE_MAX has no byte past it.
    size_t ask = maxLength == SIZE_MAX ? SIZE_MAX : maxLength + 1;
    auto data = handle->readData(ask, error);
    if (data && data->length() > maxLength) {
        setError(error, Error::posix(EFBIG, path));
        return std::nullopt;
    }
    return data;
}

// Opens regular files only. O_NOFOLLOW refuses a link as the last part of the path, though links
// in earlier parts are still followed.
std::shared_ptr<FileHandle> FileHandle::open(const std::string& path, int flags, ErrorPtr* error, int mode)
{
    int fd = VPLFile_Open(path.c_str(), flags | O_NOFOLLOW, mode);
    if (fd < 0) {
        fail(error, fd, path);
        return nullptr;
    }
    // The type is checked on the open descriptor rather than the path, so it describes the very
    // file that will be read or written. From here on each failing path has to close fd, as no
    // handle owns it yet.
    VPLFS_stat__t st;
    int rc = VPLFS_FStat(fd, &st);
    if (rc != VPL_OK || st.type != VPLFS_TYPE_FILE) {
        VPLFile_Close(fd);
        if (rc != VPL_OK) {
            fail(error, rc, path);
        } else {
            setError(error, Error::posix(st.type == VPLFS_TYPE_DIR ? EISDIR : EINVAL, path));
        }
        return nullptr;
    }
    return std::shared_ptr<FileHandle>(new FileHandle(fd, path));
}

std::shared_ptr<FileHandle> FileHandle::forReading(const std::string& path, ErrorPtr* error)
{
    return open(path, VPLFILE_OPENFLAG_READONLY, error);
}

std::shared_ptr<FileHandle> FileHandle::forWriting(const std::string& path, ErrorPtr* error)
{
    return open(path, VPLFILE_OPENFLAG_WRITEONLY, error);
}

std::shared_ptr<FileHandle> FileHandle::forUpdating(const std::string& path, ErrorPtr* error)
{
    return open(path, VPLFILE_OPENFLAG_READWRITE, error);
}

// Creates the file if needed and empties one that exists. The handle can read as well as write.
std::shared_ptr<FileHandle> FileHandle::forCreating(const std::string& path, int mode, ErrorPtr* error)
{
    return open(path, VPLFILE_OPENFLAG_READWRITE | VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_TRUNCATE, error, mode);
}

// A failing close goes unnoticed here. Callers that need the result must call close() first, which
// sets fd_ to -1 and leaves nothing to do.
FileHandle::~FileHandle()
{
    if (fd_ >= 0) {
        VPLFile_Close(fd_);
    }
}

// Call with mutex_ held. It reads until length bytes have arrived or the file ends, so a shorter
// result is no error. After a failure the bytes read so far are dropped, although the file
// position has moved past them.
std::optional<Data> FileHandle::readLocked(size_t length, ErrorPtr* error)
{
    if (fd_ < 0) {
        fail(error, VPL_ERR_BADF, path_);
        return std::nullopt;
    }
    std::string out;
    constexpr size_t kChunk = 1 << 16;
    while (out.size() < length) {
        // Growing by at most 64 KiB per step keeps a length of SIZE_MAX from being allocated up
        // front. A request for 70000 bytes asks for 65536 and then, if those all arrive, 4464.
        size_t want = std::min(kChunk, length - out.size());
        size_t have = out.size();
        out.resize(have + want);
        ssize_t n = VPLFile_Read(fd_, out.data() + have, want);
        if (n < 0) {
            if (n == VPL_ERR_INTR) {
                // Nothing was read, so the growth is undone before the retry. Otherwise the unused
                // space would count as data.
                out.resize(have);
                continue;
            }
            fail(error, static_cast<int>(n), path_);
            return std::nullopt;
        }
        out.resize(have + static_cast<size_t>(n));
        if (n == 0) {
            break;
        }
    }
    return Data(std::move(out));
}

std::optional<Data> FileHandle::readData(size_t length, ErrorPtr* error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return readLocked(length, error);
}

// No file reaches SIZE_MAX bytes, so the loop in readLocked ends at the read that returns 0.
std::optional<Data> FileHandle::readDataToEndOfFile(ErrorPtr* error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return readLocked(SIZE_MAX, error);
}

// Carries on after partial writes until everything is out. When it fails midway, the bytes already
// written stay in the file.
bool FileHandle::write(const Data& data, ErrorPtr* error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) {
        return fail(error, VPL_ERR_BADF, path_);
    }
    size_t done = 0;
    while (done < data.length()) {
        ssize_t n = VPLFile_Write(fd_, data.data() + done, data.length() - done);
        if (n < 0) {
            if (n == VPL_ERR_INTR) {
                continue;
            }
            return fail(error, static_cast<int>(n), path_);
        }
        if (n == 0) {
            // Without this a write that keeps returning 0 would loop for ever.
            return fail(error, VPL_ERR_NOSPC, path_);
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Call with mutex_ held. A negative result is a VPL error code, and anything else is the new
// offset from the start of the file.
std::optional<uint64_t> FileHandle::seekLocked(int64_t offset, int whence, ErrorPtr* error)
{
    VPLFile_offset_t at = VPLFile_Seek(fd_, offset, whence);
    if (at < 0) {
        fail(error, static_cast<int>(at), path_);
        return std::nullopt;
    }
    return static_cast<uint64_t>(at);
}

std::optional<uint64_t> FileHandle::seekToEndOfFile(ErrorPtr* error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return seekLocked(0, VPLFILE_SEEK_END, error);
}

bool FileHandle::seek(uint64_t offset, ErrorPtr* error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A larger value would become negative in the signed cast below.
    if (offset > uint64_t(INT64_MAX)) {
        return fail(error, VPL_ERR_INVALID, path_);
    }
    return seekLocked(static_cast<int64_t>(offset), VPLFILE_SEEK_SET, error).has_value();
}

std::optional<uint64_t> FileHandle::offsetInFile(ErrorPtr* error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return seekLocked(0, VPLFILE_SEEK_CUR, error);
}

bool FileHandle::truncate(uint64_t length, ErrorPtr* error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (length > uint64_t(INT64_MAX)) {
        return fail(error, VPL_ERR_INVALID, path_);
    }
    int rc = VPLFile_TruncateAt(fd_, static_cast<VPLFile_offset_t>(length));
    return rc == VPL_OK || fail(error, rc, path_);
}

bool FileHandle::synchronize(ErrorPtr* error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    int rc = VPLFile_Sync(fd_);
    return rc == VPL_OK || fail(error, rc, path_);
}

bool FileHandle::startWriteback(uint64_t offset, uint64_t length, ErrorPtr* error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    int rc = VPLFile_StartWriteback(fd_, static_cast<VPLFile_offset_t>(offset), static_cast<VPLFile_offset_t>(length));
    return rc == VPL_OK || fail(error, rc, path_);
}

bool FileHandle::close(ErrorPtr* error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) {
        return true;
    }
    int rc = VPLFile_Close(fd_);
    // Cleared even if the close failed. The number may already belong to another file, so closing
    // it again could hit that one. Afterwards reads and writes report VPL_ERR_BADF, and another
    // close() succeeds.
    fd_ = -1;
    return rc == VPL_OK || fail(error, rc, path_);
}

} // namespace fw
