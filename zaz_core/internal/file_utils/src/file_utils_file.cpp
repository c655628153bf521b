#include "file_utils.h"
#include "file_utils_safe.h"

#include "log.h"
#include "vpl_error.h"
#include "vpl_fs.h"
#include "vplex_base64.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

int Util_CreatePathEx(const char* path, int createLast, int logErrors)
{
    if (logErrors) {
        LOG_DEBUG("Util_CreatePathEx");
    }
    if (path == nullptr) {
        return UTIL_ERR_INVALID;
    }
    char* copy = strdup(path);
    if (copy == nullptr) {
        return UTIL_ERR_NO_MEM;
    }
    int rv = 0;
    // Starting at the second character means a leading '/' never asks for the
    // empty prefix to be created.
    for (char* p = copy + (copy[0] != '\0' ? 1 : 0); *p != '\0'; ++p) {
        if (*p != '/') {
            continue;
        }
        *p = '\0';
        int rc = VPLDir_Create(copy, 0700);
        if (rc != VPL_OK && rc != VPL_ERR_EXIST) {
            if (logErrors) {
                LOG_ERROR("VPLDir_Create(%s) failed while creating \"%s\": %d", copy, path, rc);
            }
            rv = rc;
            break;
        }
        *p = '/';
    }
    free(copy);
    if (rv == 0 && createLast) {
        int rc = VPLDir_Create(path, 0700);
        if (rc != VPL_OK && rc != VPL_ERR_EXIST) {
            if (logErrors) {
                LOG_ERROR("VPLDir_Create(%s) failed: %d", path, rc);
            }
            rv = rc;
        }
    }
    return rv;
}

int Util_ReadFile(const char* path, void** buf, int extra)
{
    if (path == nullptr || buf == nullptr) {
        return UTIL_ERR_INVALID;
    }
    *buf = nullptr;

    VPLFS_stat__t st;
    int rc = VPLFS_Stat(path, &st);
    if (rc != VPL_OK) {
        if (rc == VPL_ERR_NOENT) {
            LOG_INFO("VPLFS_Stat: %s doesn't exist", path);
        } else {
            LOG_ERROR("VPLFS_Stat %s failed: %d", path, rc);
        }
        return rc;
    }
    const int64_t size = st.size;
    if (size < 0 || size >= (int64_t(1) << 31) || extra < 0 || size + extra > INT_MAX) {
        return UTIL_ERR_TOO_BIG;
    }

    // malloc(0) may give null; always ask for at least one byte.
    size_t allocSize = static_cast<size_t>(size + extra);
    char* data = static_cast<char*>(malloc(allocSize > 0 ? allocSize : 1));
    if (data == nullptr) {
        return UTIL_ERR_NO_MEM;
    }
    VPLFile_handle_t fh = VPLFile_Open(path, VPLFILE_OPENFLAG_READONLY, 0);
    if (!VPLFile_IsValidHandle(fh)) {
        LOG_ERROR("Failed to open file %s", path);
        free(data);
        return UTIL_ERR_FOPEN;
    }
    // Loop so that an interrupted or partial read is not mistaken for a short file.
    int64_t got = 0;
    while (got < size) {
        ssize_t n = VPLFile_Read(fh, data + got, static_cast<size_t>(size - got));
        if (n == VPL_ERR_INTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += n;
    }
    VPLFile_Close(fh);
    if (got != size) {
        LOG_ERROR("Failed to read from %s", path);
        free(data);
        return UTIL_ERR_FREAD;
    }
    *buf = data;
    return static_cast<int>(size);
}

int Util_WriteFile(const char* path, const void* data, size_t len)
{
    if (path == nullptr || (data == nullptr && len != 0)) {
        return UTIL_ERR_INVALID;
    }
    (void)Util_CreatePathEx(path, 0, 1);
    int rc = Util_WriteFileAtomic(path, data, len, 0600);
    if (rc == UTIL_ERR_FOPEN) {
        LOG_ERROR("Failed to open file %s", path);
    } else if (rc == UTIL_ERR_FWRITE) {
        LOG_ERROR("fwrite %s failed", path);
    }
    return rc;
}

int Util_EncodeBase64(const void* src, size_t srcLen, char** out, size_t* outLen, int addNewlines, int urlSafe)
{
    if (out == nullptr) {
        return UTIL_ERR_INVALID;
    }
    const size_t groups = (srcLen + 2) / 3;
    size_t size = 4 * groups + 1;
    if (addNewlines) {
        size += groups / 19;
    }
    char* text = static_cast<char*>(malloc(size));
    if (text == nullptr) {
        *out = nullptr;
        if (outLen != nullptr) {
            *outLen = 0;
        }
        return UTIL_ERR_NO_MEM;
    }
    size_t cap = size;
    VPL_EncodeBase64(src, srcLen, text, &cap, addNewlines, urlSafe);
    *out = text;
    if (outLen != nullptr) {
        // The encoder always terminates; measure rather than trust the formula.
        *outLen = strnlen(text, size);
    }
    return 0;
}

int Util_rmFileOpenHandleSafe(const std::string& path, const std::string& spareDir)
{
    (void)spareDir;
    return VPLFile_Delete(path.c_str());
}

int Util_rmRecursive(const std::string& path, const std::string& spareDir)
{
    VPLFS_stat__t st;
    int rc = VPLFS_Stat(path.c_str(), &st);
    if (rc != VPL_OK) {
        LOG_WARN("removing path %s that does not exist.%d. Count as success.", path.c_str(), rc);
        return 0;
    }
    if (st.type != VPLFS_TYPE_DIR) {
        rc = Util_rmFileOpenHandleSafe(path, spareDir);
        if (rc != VPL_OK) {
            LOG_ERROR("File unlink unsuccessful: %s, (%d)", path.c_str(), rc);
        }
        return rc;
    }

    // Iterative, so that a deep tree cannot exhaust the stack. A directory
    // stays on the stack until a listing of it pushes nothing new; "kept"
    // holds directories that cannot be removed, and their ancestors.
    int result = 0;
    std::vector<std::string> stack;
    std::set<std::string> kept;
    stack.push_back(path);
    while (!stack.empty()) {
        const std::string dir = stack.back();
        VPLFS_dir__t dh;
        rc = VPLFS_Opendir(dir.c_str(), &dh);
        if (rc != VPL_OK) {
            LOG_ERROR("Error(%d) opening %s", rc, dir.c_str());
            kept.insert(dir);
            result = rc;
            stack.pop_back();
            continue;
        }
        bool pushed = false;
        VPLFS_dirent__t entry;
        while (VPLFS_Readdir(&dh, &entry) == VPL_OK) {
            if (strcmp(entry.filename, ".") == 0 || strcmp(entry.filename, "..") == 0) {
                continue;
            }
            std::string full;
            Util_AppendToPath(dir, entry.filename, full);
            VPLFS_stat__t est;
            rc = VPLFS_Stat(full.c_str(), &est);
            if (rc != VPL_OK) {
                LOG_ERROR("Error(%d) using stat on (%s,%s), type:%d", rc, dir.c_str(), entry.filename,
                          static_cast<int>(entry.type));
                continue;
            }
            if (est.type != VPLFS_TYPE_DIR) {
                rc = Util_rmFileOpenHandleSafe(full, spareDir);
                if (rc != VPL_OK) {
                    LOG_ERROR("File unlink unsuccessful: %s, (%d)", full.c_str(), rc);
                    result = rc;
                }
            } else if (kept.count(full) == 0) {
                stack.push_back(full);
                pushed = true;
            } else {
                kept.insert(dir);
            }
        }
        VPLFS_Closedir(&dh);
        if (pushed) {
            continue;
        }
        stack.pop_back();
        if (kept.count(dir) == 0) {
            rc = VPLDir_Delete(dir.c_str());
            if (rc != VPL_OK) {
                LOG_ERROR("rmdir unsuccessful: %s, (%d)", dir.c_str(), rc);
                kept.insert(dir);
                result = rc;
            }
        } else {
            LOG_INFO("Skipping delete of dir(%s)", dir.c_str());
        }
    }
    return result;
}
