// Files and folders through the platform layer: the application's folders,
// the file manager's operations, file handles, and whole-file atomic writes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fw_error.h"
#include "fw_value.h"

namespace fw {

enum class FileType { regular, directory, symbolicLink, other };

struct FileAttributes {
    uint64_t size = 0;
    Date modificationDate;
    FileType type = FileType::other;
};

class FileManager {
public:
    static std::shared_ptr<FileManager> defaultManager();
    // A fresh manager (nothing marked excluded from backup).
    static void resetForTesting();

    // ZAZ_APP_ROOT, else "<platform home>/app"; a test may set its own.
    static std::string applicationRoot();
    static void setApplicationRootForTesting(const std::string& root); // empty: back to the default
    static std::string documentsDirectory();   // <root>/Documents
    static std::string cachesDirectory();      // <root>/Library/Caches
    static std::string preferencesDirectory(); // <root>/Library/Preferences
    static std::string temporaryDirectory();   // <root>/tmp, private to the user (0700)

    // Without following a final symbolic link.
    bool fileExists(const std::string& path, bool* isDirectory = nullptr) const;
    // An existing folder is success only withIntermediates. Every folder
    // made gets `mode`.
    bool createDirectory(const std::string& path, bool withIntermediates, int mode = 0700,
                         ErrorPtr* error = nullptr) const;
    // Names in the folder, sorted, without "." and "..".
    std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path,
                                                                ErrorPtr* error = nullptr) const;
    // Removes a file, a link (never what it points to) or a whole folder
    // tree; stops at the first failure and reports that path.
    bool removeItem(const std::string& path, ErrorPtr* error = nullptr) const;
    // Refuses an existing destination (EEXIST).
    bool moveItem(const std::string& from, const std::string& to, ErrorPtr* error = nullptr) const;
    // Puts `replacement` in place of `path` in one rename (path may be new).
    bool replaceItem(const std::string& path, const std::string& replacement, ErrorPtr* error = nullptr) const;
    // Of the item itself (a link is reported as a link).
    std::optional<FileAttributes> attributesOfItem(const std::string& path, ErrorPtr* error = nullptr) const;
    std::optional<uint64_t> freeSpaceOfFileSystem(const std::string& path, ErrorPtr* error = nullptr) const;
    // Linux keeps no such flag: the request is recorded for whoever asks.
    bool setExcludedFromBackup(const std::string& path);
    bool isExcludedFromBackup(const std::string& path) const;
    // A new folder "<parent>/<prefix>XXXXXX" with a random name, mode 0700;
    // the parent is made (0700) when missing.
    std::optional<std::string> createTemporaryDirectory(const std::string& prefix,
                                                        const std::string& parent = temporaryDirectory(),
                                                        ErrorPtr* error = nullptr) const;

private:
    FileManager() = default;
    mutable std::mutex mutex_;
    std::set<std::string> excluded_;
};

// Writes the whole file at once: temporary file, fsync, rename (the platform
// layer's atomic write). The folder must exist.
bool writeFileAtomically(const std::string& path, const Data& data, int mode = 0600, ErrorPtr* error = nullptr);
// The whole of a regular file (not through a link), at most maxLength bytes.
std::optional<Data> readFile(const std::string& path, size_t maxLength, ErrorPtr* error = nullptr);

// An open existing regular file (never reached through a symbolic link).
// Thread-safe; closed on destruction.
class FileHandle {
public:
    static std::shared_ptr<FileHandle> forReading(const std::string& path, ErrorPtr* error = nullptr);
    static std::shared_ptr<FileHandle> forWriting(const std::string& path, ErrorPtr* error = nullptr);
    static std::shared_ptr<FileHandle> forUpdating(const std::string& path, ErrorPtr* error = nullptr);
    // For reading and writing, empty: made with `mode` when missing, else
    // cut to nothing. A link at the path is refused, never followed.
    static std::shared_ptr<FileHandle> forCreating(const std::string& path, int mode = 0600, ErrorPtr* error = nullptr);
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // Up to length bytes (fewer at the end of the file); none on failure.
    std::optional<Data> readData(size_t length, ErrorPtr* error = nullptr);
    std::optional<Data> readDataToEndOfFile(ErrorPtr* error = nullptr);
    // All of data, or false with the error (a full disk among them).
    bool write(const Data& data, ErrorPtr* error = nullptr);
    std::optional<uint64_t> seekToEndOfFile(ErrorPtr* error = nullptr);
    bool seek(uint64_t offset, ErrorPtr* error = nullptr);
    std::optional<uint64_t> offsetInFile(ErrorPtr* error = nullptr);
    bool truncate(uint64_t length, ErrorPtr* error = nullptr);
    bool synchronize(ErrorPtr* error = nullptr);
    // Starts writing the range out without waiting, so that a later
    // synchronize has only the rest to wait for.
    bool startWriteback(uint64_t offset, uint64_t length, ErrorPtr* error = nullptr);
    bool close(ErrorPtr* error = nullptr);

private:
    FileHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    static std::shared_ptr<FileHandle> open(const std::string& path, int flags, ErrorPtr* error, int mode = 0);
    std::optional<Data> readLocked(size_t length, ErrorPtr* error);
    std::optional<uint64_t> seekLocked(int64_t offset, int whence, ErrorPtr* error);

    std::mutex mutex_;
    int fd_;
    std::string path_;
};

} // namespace fw
