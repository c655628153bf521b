// Safe handling of names and paths that come from outside, and the one way
// state files are written: temporary file, write loop, fsync, rename.
#pragma once

#include <cstddef>
#include <string>

// True for a single path component that may be used as a file name: not
// empty, not "." or "..", and free of '/', '\', NUL and control characters.
bool Util_IsSafePathComponent(const std::string& name);

// True when text is well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF).
bool Util_IsValidUtf8(const std::string& text);

// The text with every byte that does not belong to a well-formed UTF-8
// sequence replaced by U+FFFD; well-formed text comes back unchanged.
std::string Util_ReplaceInvalidUtf8(const std::string& text);

// True when path is folder itself or lies below it ("folder/..."), compared
// at a separator boundary: "/a/bc" is not inside "/a/b". Purely textual.
bool Util_IsPathUnderFolder(const std::string& path, const std::string& folder);

// True when path, resolved through the file system (symbolic links of the
// existing part followed, "." and ".." folded), stays inside root resolved
// the same way.
bool Util_IsContainedPath(const std::string& root, const std::string& path);

// Joins root and a '/'-separated relative name from outside. Every component
// must pass Util_IsSafePathComponent (leading and trailing '/' are dropped
// first) and the result must stay inside root after resolving symbolic links.
// Returns 0 with out set, or VPL_ERR_INVALID with out untouched.
int Util_JoinPathSafe(const std::string& root, const std::string& relative, std::string& out);

// Writes len bytes to path as a whole: into a new temporary file in the same
// folder (created with the given mode), written in a loop, fsynced, renamed
// over path, then the folder is synced. On failure path keeps its old content
// and the temporary file is removed. The parent folder must exist.
// Returns 0, UTIL_ERR_INVALID, UTIL_ERR_FOPEN (temporary file not created),
// UTIL_ERR_FWRITE (write or sync failed) or the platform code of the rename.
// UTIL_ERR_FWRITE after the rename (the folder could not be synced) leaves
// the new content in place, but not certain to outlive a power cut.
int Util_WriteFileAtomic(const char* path, const void* data, size_t len, int mode);

// The same for a file that must not exist yet: the rename never replaces
// one, VPL_ERR_EXIST (and nothing written) when path is taken by then, so
// two writers of one name cannot replace each other's file.
int Util_WriteNewFileAtomic(const char* path, const void* data, size_t len, int mode);

// The same whole write (a temporary file renamed over path once it holds
// all of data, so path never holds a part), without the syncs: for a file
// that may be lost in a power cut because it can be made again, such as a
// cache entry whose reader checks it.
int Util_WriteFileWhole(const char* path, const void* data, size_t len, int mode);

// Copies source to destination as a whole, the same way: a temporary file
// beside destination (created with mode), filled in 64 KiB blocks, fsynced,
// renamed over destination, the folder synced. On failure destination keeps
// its old content (or stays absent) and the temporary file is removed.
// Returns 0, UTIL_ERR_INVALID, the platform code of opening the source,
// UTIL_ERR_NO_MEM, UTIL_ERR_FOPEN, UTIL_ERR_FREAD, UTIL_ERR_FWRITE or the
// platform code of the rename (UTIL_ERR_FWRITE after the rename as above).
int Util_CopyFileAtomic(const std::string& source, const std::string& destination, int mode);

// Writes out everything the file system holding dir has in cache: many
// files written there without syncs are made durable together. 0 or
// UTIL_ERR_FWRITE.
int Util_SyncFileSystemOf(const char* dir);

// True for the name of the temporary file the operations above make
// beside their target, ".<name>.tmp-<process id>-<n>": once no operation of
// this process runs, one a process ended before its rename left behind.
bool Util_IsTemporaryBesideName(const std::string& name);

// Syncs a folder, so that a rename into it outlives a power cut. Returns 0
// (also where the file system cannot sync folders) or UTIL_ERR_FWRITE.
int Util_SyncFolder(const char* dir);
