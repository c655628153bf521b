// Path strings, directory creation, whole-file reads and writes, Base64 of a
// buffer, 16-digit hexadecimal ids and removal of a directory tree.
// Every engine module links these; they hold no state and are reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#define UTIL_ERR_NO_MEM -14901
#define UTIL_ERR_FOPEN -14903
#define UTIL_ERR_FREAD -14904
#define UTIL_ERR_INVALID -14906
#define UTIL_ERR_TOO_BIG -14907
#define UTIL_ERR_FWRITE -14908

// Folds every run of '/' or '\' into one '/' and drops trailing '/'.
// '.' and '..' components stay as they are.
void Util_CleanupPath(const char* in, std::string& out);

std::string Util_RemoveTrailingSlashes(const std::string& path);
void Util_RemoveTrailingSlashes(const std::string& path, std::string& out);
void Util_RemoveLeadingSlashes(std::string& path);

// Trailing and then leading '/' removed.
std::string Util_TrimSlashes(const std::string& path);
void Util_TrimSlashes(const std::string& path, std::string& out);

// base + "/" + relative, without doubled or trailing separators. A base of
// "/" alone gives a relative result. The relative part is NOT checked: names
// from outside go through Util_JoinPathSafe (file_utils_safe.h) instead.
void Util_AppendToPath(const std::string& base, const std::string& relative, std::string& out);

std::string Util_GetParentPath(const std::string& path);
std::string Util_GetFileName(const std::string& path);

// Extension after the last '.', kept only when 3 or 4 characters long.
std::string Util_getFileExtension(const std::string& name);

// The value of exactly 16 hexadecimal digits; 0 for anything else.
uint64_t Util_ParseHexU64(const char* text);

// Creates the missing directories of path (0700: what the engine keeps is
// its user's alone); the last component too when createLast is non-zero.
int Util_CreatePathEx(const char* path, int createLast, int logErrors);

// Reads the whole file into a malloc'ed buffer of size + extra bytes (the extra
// bytes are not written). Returns the file size, or a negative code with *buf
// left null.
int Util_ReadFile(const char* path, void** buf, int extra);

// Replaces the file's content with the given bytes (mode 0600), creating the
// parent directories. The old content stays whole until the new one is on disk.
int Util_WriteFile(const char* path, const void* data, size_t len);

// Base64 of src into a malloc'ed, NUL-terminated text; *outLen (optional)
// gets the text length without the terminator.
int Util_EncodeBase64(const void* src, size_t srcLen, char** out, size_t* outLen, int addNewlines, int urlSafe);

// Removes a file or a whole tree (symbolic links are removed, never followed).
// A missing path counts as success. Returns 0 or the last failure met.
int Util_rmRecursive(const std::string& path, const std::string& spareDir);

// Deletes one file; spareDir has no use on this platform.
int Util_rmFileOpenHandleSafe(const std::string& path, const std::string& spareDir);
