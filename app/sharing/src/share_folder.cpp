/*
 * Keeps share copies in one folder and reaches them by path, checking the path again at each call,
 * since no handle is kept between calls. createUniqueFile goes through folder(), which makes the
 * folder when needed, and returns the path of an empty file that writeFile then fills. writeFile
 * and remove both ask owns first, so a path from outside the folder is refused before anything is
 * touched. cleanAtLaunch empties the folder without asking who uses it, so it has to run before
 * the new run makes a copy.
 */
#include "share_folder.h"

#include "app_log.h"
#include "file_utils_safe.h"
#include "fw_crypto.h"
#include "fw_file.h"
#include "vpl_error.h"
#include "vpl_fs.h"

namespace {

constexpr const char* kShareFolderName = "share";
constexpr int kCreateAttempts = 8;
constexpr size_t kStemLimit = 64;

std::string folderPath()
{
    return fw::FileManager::temporaryDirectory() + "/" + kShareFolderName;
}

// Letters, digits, '-' and '_' only: a hint comes from a photo's file name,
// which another application or account chose.
std::string plain(const std::string& text, size_t limit)
{
    // Unwanted bytes are dropped, not replaced, so "My photo(1)" becomes "Myphoto1". The test is
    // on single bytes, so a letter outside ASCII vanishes whole, and the result can be empty.
    std::string out;
    for (char c : text) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (keep && out.size() < limit) {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string> randomSuffix()
{
    std::optional<fw::Data> bytes = fw::crypto::randomBytes(8);
    if (!bytes) {
        return std::nullopt;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes->bytes()) {
        // High half first, two digits a byte: 0xa7 gives "a7", and the eight bytes give sixteen
        // digits.
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0x0f]);
    }
    return out;
}

// The folder itself, not a link to one elsewhere.
bool isRealFolder(const std::string& path)
{
    VPLFS_stat__t st;
    return VPLFS_Stat(path.c_str(), &st) == VPL_OK && !st.isSymLink && st.type == VPLFS_TYPE_DIR;
}

} // namespace

std::optional<std::string> ShareFolder::folder()
{
    const std::string path = folderPath();
    VPLFS_stat__t st;
    if (VPLFS_Stat(path.c_str(), &st) == VPL_OK && (st.isSymLink || st.type != VPLFS_TYPE_DIR)) {
        VQLLOG("something else stood in place of the share folder: removed");
        fw::FileManager::defaultManager()->removeItem(path);
    }
    if (!fw::FileManager::defaultManager()->createDirectory(path, true, 0700)) {
        VQLLOG("the share folder cannot be made");
        return std::nullopt;
    }
    // Opened without following a link, so a link swapped in after the check
    // above is refused rather than used.
    VPLFile_handle_t handle = VPLFile_Open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
    if (!VPLFile_IsValidHandle(handle)) {
        VQLLOG("the share folder is not a plain folder");
        return std::nullopt;
    }
    VPLFile_Close(handle);
    return path;
}

std::optional<std::string> ShareFolder::createUniqueFile(const std::string& nameHint)
{
    std::optional<std::string> dir = folder();
    if (!dir) {
        return std::nullopt;
    }
    const std::string base = fw::path::lastPathComponent(nameHint);
    const size_t dot = base.rfind('.');
    std::string stem = plain(dot == std::string::npos ? base : base.substr(0, dot), kStemLimit);
    std::string extension = dot == std::string::npos ? std::string() : plain(base.substr(dot + 1), 8);
    // A hint such as ".jpg", or one with no plain character before its last dot, leaves no stem.
    if (stem.empty()) {
        stem = "photo";
    }
    // A taken name fails the exclusive open, and the next attempt draws a new suffix. Other
    // failures of the open use up attempts too, so a folder that cannot be written ends the loop.
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::optional<std::string> suffix = randomSuffix();
        if (!suffix) {
            return std::nullopt;
        }
        const std::string path = *dir + "/" + stem + "-" + *suffix + (extension.empty() ? "" : "." + extension);
        VPLFile_handle_t handle =
            VPLFile_Open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (VPLFile_IsValidHandle(handle)) {
            VPLFile_Close(handle);
            return path;
        }
    }
    VQLLOG("no new share file could be made");
    return std::nullopt;
}

bool ShareFolder::owns(const std::string& path)
{
    const std::string dir = folderPath();
    if (fw::path::deletingLastPathComponent(path) != dir) {
        return false;
    }
    const std::string name = fw::path::lastPathComponent(path);
    // The parent test alone would let "<folder>/.." through, and would prove nothing if the folder
    // itself were a link to another place.
    if (!Util_IsSafePathComponent(name) || !isRealFolder(dir)) {
        return false;
    }
    VPLFS_stat__t st;
    return VPLFS_Stat(path.c_str(), &st) == VPL_OK && !st.isSymLink && st.type == VPLFS_TYPE_FILE;
}

bool ShareFolder::writeFile(const std::string& path, const fw::Data& data)
{
    if (!owns(path)) {
        return false;
    }
    // There is no O_CREAT, so the file must already exist from createUniqueFile; O_TRUNC makes a
    // second write replace the first instead of leaving its tail.
    VPLFile_handle_t handle = VPLFile_Open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (!VPLFile_IsValidHandle(handle)) {
        return false;
    }
    const char* bytes = data.bytes().data();
    size_t left = data.length();
    bool ok = true;
    // One write may take fewer bytes than asked: 4 of 10 leaves 6, starting 4 further on. Zero
    // counts as a failure, or the loop could spin forever. Empty data skips the loop and succeeds;
    // a failure leaves the partial file for the caller to remove.
    while (left > 0) {
        const ssize_t written = VPLFile_Write(handle, bytes, left);
        if (written <= 0) {
            ok = false;
            break;
        }
        bytes += written;
        left -= static_cast<size_t>(written);
    }
    VPLFile_Close(handle);
    return ok;
}

bool ShareFolder::remove(const std::string& path)
{
    if (!owns(path)) {
        return false;
    }
    return VPLFile_Delete(path.c_str()) == VPL_OK;
}

size_t ShareFolder::cleanAtLaunch()
{
    const std::string dir = folderPath();
    auto manager = fw::FileManager::defaultManager();
    VPLFS_stat__t st;
    if (VPLFS_Stat(dir.c_str(), &st) != VPL_OK) {
        return 0;
    }
    if (st.isSymLink || st.type != VPLFS_TYPE_DIR) {
        // Only the link goes, never what it points to.
        manager->removeItem(dir);
        return 1;
    }
    size_t removed = 0;
    for (const std::string& entry : manager->contentsOfDirectory(dir).value_or(std::vector<std::string>())) {
        // removeItem takes a link itself and a folder's tree without
        // following any link inside it.
        if (manager->removeItem(dir + "/" + entry)) {
            ++removed;
        }
    }
    VQLLOG("share folder emptied at launch: %u entries", static_cast<unsigned>(removed));
    return removed;
}
