#include "fw_security.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include <openssl/sha.h>

#include "file_utils_safe.h"
#include "vpl_fs.h"

namespace fw::security {

void WipeSecret(std::string& text)
{
    explicit_bzero(text.data(), text.capacity());
    text.clear();
}

GenericPassword& GenericPassword::operator=(const GenericPassword& other)
{
    if (this != &other) {
        // Assigning may move to a bigger buffer and free the old one as it is.
        WipeSecret(service);
        WipeSecret(valueData);
        accessGroup = other.accessGroup;
        account = other.account;
        generic = other.generic;
        label = other.label;
        description = other.description;
        service = other.service;
        valueData = other.valueData;
        accessible = other.accessible;
    }
    return *this;
}

GenericPassword& GenericPassword::operator=(GenericPassword&& other) noexcept
{
    if (this != &other) {
        WipeSecret(service);
        WipeSecret(valueData);
        accessGroup = std::move(other.accessGroup);
        account = std::move(other.account);
        generic = std::move(other.generic);
        label = std::move(other.label);
        description = std::move(other.description);
        service = std::move(other.service);
        valueData = std::move(other.valueData);
        accessible = std::move(other.accessible);
        // A short value is copied, not moved: the source's own buffer keeps it.
        WipeSecret(other.service);
        WipeSecret(other.valueData);
    }
    return *this;
}

GenericPassword::~GenericPassword()
{
    WipeSecret(service);
    WipeSecret(valueData);
}

namespace {

constexpr char kDefaultSeed[] = "ZAZSEED001";
constexpr char kDefaultApplication[] = "com.orvo.photos";
constexpr char kItemSuffix[] = ".item";
constexpr char kMagic[4] = {'Z', 'K', 'C', '1'};
// Items hold short credentials; anything bigger is not one of ours.
constexpr size_t kMaxItemFile = 16u << 20;
constexpr int kFieldCount = 8;

std::mutex g_mutex; // guards the configuration and serialises our own threads
KeychainConfig g_config;
bool g_configured = false;

KeychainConfig DefaultConfig()
{
    KeychainConfig c;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::string base;
    if (xdg && *xdg) {
        base = xdg;
    } else if (home && *home) {
        base = std::string(home) + "/.local/share";
    } else {
        base = "/tmp";
    }
    c.root = base + "/zaz/keychain";
    c.bundleSeedId = kDefaultSeed;
    c.applicationId = kDefaultApplication;
    return c;
}

const KeychainConfig& Config()
{
    if (!g_configured) {
        g_config = DefaultConfig();
        g_configured = true;
    }
    return g_config;
}

// A group name becomes a folder name, so it must be one plain component.
bool ValidGroupName(const std::string& g)
{
    return Util_IsSafePathComponent(g);
}

constexpr char kDigestPrefix[] = "sha256-";
// The longest file name the file systems we run on take.
constexpr size_t kMaxFileName = 255;

bool IsLowerHex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string Hex(const unsigned char* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2 + sizeof(kItemSuffix));
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

// An item's file is named by the hex of its account while that fits a file
// name (every store written so far used only such names), and by the
// account's SHA-256 beyond: any account can be stored. The file's content
// carries the account itself, which a search compares.
std::string ItemFileName(const std::string& account)
{
    if (account.size() * 2 + sizeof(kItemSuffix) - 1 <= kMaxFileName) {
        return Hex(reinterpret_cast<const unsigned char*>(account.data()), account.size()) + kItemSuffix;
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(account.data()), account.size(), digest);
    return kDigestPrefix + Hex(digest, sizeof(digest)) + kItemSuffix;
}

bool IsItemFileName(std::string_view name)
{
    const std::string_view suffix(kItemSuffix);
    // An item of the empty account is named by the suffix alone.
    if (name.size() < suffix.size() || name.substr(name.size() - suffix.size()) != suffix)
        return false;
    std::string_view stem = name.substr(0, name.size() - suffix.size());
    const std::string_view digestPrefix(kDigestPrefix);
    if (stem.substr(0, digestPrefix.size()) == digestPrefix) {
        stem.remove_prefix(digestPrefix.size());
        return stem.size() == 2 * SHA256_DIGEST_LENGTH && IsLowerHex(stem);
    }
    return stem.size() % 2 == 0 && IsLowerHex(stem);
}

void PutU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::string Encode(const GenericPassword& item)
{
    const std::string* fields[kFieldCount] = {&item.accessGroup, &item.account, &item.generic,   &item.label,
                                              &item.description, &item.service, &item.valueData, &item.accessible};
    // One buffer of the final size: growing would leave copies behind.
    size_t total = sizeof(kMagic);
    for (const std::string* f : fields)
        total += 4 + f->size();
    std::string out;
    out.reserve(total);
    out.assign(kMagic, sizeof(kMagic));
    for (const std::string* f : fields) {
        PutU32(out, static_cast<uint32_t>(f->size()));
        out += *f;
    }
    return out;
}

bool Decode(const std::string& data, GenericPassword* item)
{
    std::string* fields[kFieldCount] = {&item->accessGroup, &item->account, &item->generic,   &item->label,
                                        &item->description, &item->service, &item->valueData, &item->accessible};
    if (data.size() < sizeof(kMagic) || data.compare(0, sizeof(kMagic), kMagic, sizeof(kMagic)) != 0) {
        return false;
    }
    size_t pos = sizeof(kMagic);
    for (std::string* f : fields) {
        if (data.size() - pos < 4)
            return false;
        uint32_t len = 0;
        for (int i = 0; i < 4; ++i)
            len |= static_cast<uint32_t>(static_cast<unsigned char>(data[pos + i])) << (8 * i);
        pos += 4;
        if (len > data.size() - pos)
            return false;
        f->assign(data, pos, len);
        pos += len;
    }
    return pos == data.size();
}

// Reads an item file; errSecItemNotFound when it is not there.
OSStatus ReadItemFile(const std::string& path, GenericPassword* item)
{
    int fd = VPLFile_Open(path.c_str(), VPLFILE_OPENFLAG_READONLY | O_NOFOLLOW, 0);
    if (fd < 0)
        return fd == VPL_ERR_NOENT ? errSecItemNotFound : errSecIO;
    // The file holds the item's object: both buffers are wiped when done.
    std::string data;
    char buf[8192];
    OSStatus status = errSecSuccess;
    for (;;) {
        ssize_t n = VPLFile_Read(fd, buf, sizeof(buf));
        if (n == VPL_ERR_INTR)
            continue;
        if (n < 0) {
            status = errSecIO;
            break;
        }
        if (n == 0)
            break;
        if (data.size() + static_cast<size_t>(n) > kMaxItemFile) {
            status = errSecDecode;
            break;
        }
        // Growing the buffer would leave the bytes so far in the old one.
        if (data.capacity() < data.size() + static_cast<size_t>(n)) {
            std::string bigger;
            bigger.reserve(std::max(2 * data.capacity(), data.size() + static_cast<size_t>(n)));
            bigger = data;
            WipeSecret(data);
            data.swap(bigger);
        }
        data.append(buf, static_cast<size_t>(n));
    }
    VPLFile_Close(fd);
    explicit_bzero(buf, sizeof(buf));
    if (status == errSecSuccess && !Decode(data, item))
        status = errSecDecode;
    WipeSecret(data);
    return status;
}

bool MakePrivateDir(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

bool MakeRoot(const std::string& root)
{
    // Create every missing ancestor (0700 for the root itself).
    for (size_t pos = root.find('/', 1); pos != std::string::npos; pos = root.find('/', pos + 1)) {
        std::string part = root.substr(0, pos);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return MakePrivateDir(root);
}

// Holds the store's file lock (shared for searches, exclusive for changes), so
// several programs can use one store, and our own mutex for our threads.
class StoreLock {
public:
    StoreLock(const std::string& root, bool exclusive)
    {
        if (!MakeRoot(root))
            return;
        std::string path = root + "/.lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0)
            return;
        while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~StoreLock()
    {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

std::vector<std::string> ListDir(const std::string& path, bool dirs)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(path.c_str());
    if (!d)
        return names;
    while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        if (dirs) {
            if (!ValidGroupName(name) || name[0] == '.')
                continue;
            struct stat st;
            std::string full = path + "/" + name;
            if (::lstat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                continue;
        } else if (!IsItemFileName(name)) {
            continue; // temporary files of an interrupted write, the lock, strays
        }
        names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool Matches(const Query& q, const GenericPassword& item)
{
    return (!q.account || *q.account == item.account) && (!q.generic || *q.generic == item.generic) &&
           (!q.service || *q.service == item.service) && (!q.accessGroup || *q.accessGroup == item.accessGroup);
}

struct Found {
    std::string path;
    GenericPassword item;
};

// Every matching item with its file path. A file that cannot be decoded is
// skipped (it cannot match anything) but remembered as an error when nothing
// else is found.
OSStatus Search(const std::string& root, const Query& q, bool firstOnly, std::vector<Found>* out)
{
    std::vector<std::string> groups;
    if (q.accessGroup) {
        if (!ValidGroupName(*q.accessGroup))
            return errSecParam;
        groups.push_back(*q.accessGroup);
    } else {
        groups = ListDir(root, true);
    }
    OSStatus failure = errSecItemNotFound;
    for (const std::string& g : groups) {
        std::string dir = root + "/" + g;
        std::vector<std::string> files;
        if (q.account) {
            files.push_back(ItemFileName(*q.account));
        } else {
            files = ListDir(dir, false);
        }
        for (const std::string& f : files) {
            Found found;
            found.path = dir + "/" + f;
            OSStatus s = ReadItemFile(found.path, &found.item);
            if (s == errSecItemNotFound)
                continue;
            if (s != errSecSuccess) {
                failure = s;
                continue;
            }
            // The file's place must agree with its content.
            if (found.item.accessGroup != g || ItemFileName(found.item.account) != f)
                continue;
            if (!Matches(q, found.item))
                continue;
            out->push_back(std::move(found));
            if (firstOnly)
                return errSecSuccess;
        }
    }
    return out->empty() ? failure : errSecSuccess;
}

OSStatus WriteItem(const std::string& root, const GenericPassword& item)
{
    std::string dir = root + "/" + item.accessGroup;
    if (!MakePrivateDir(dir))
        return errSecIO;
    std::string data = Encode(item);
    std::string path = dir + "/" + ItemFileName(item.account);
    OSStatus s = Util_WriteFileAtomic(path.c_str(), data.data(), data.size(), 0600) == 0 ? errSecSuccess : errSecIO;
    WipeSecret(data);
    return s;
}

} // namespace

void Keychain_Configure(const KeychainConfig& config)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_config = config;
    g_configured = true;
}

KeychainConfig Keychain_GetConfig()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return Config();
}

void Keychain_ResetConfig()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_config = DefaultConfig();
    g_configured = true;
}

namespace {

// Runs fn with our threads serialised and the store's file lock held (shared
// for searches, exclusive for changes).
template <typename Fn>
OSStatus WithStore(bool exclusive, Fn fn)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const KeychainConfig& config = Config();
    StoreLock fileLock(config.root, exclusive);
    if (!fileLock.ok())
        return errSecNotAvailable;
    return fn(config);
}

} // namespace

OSStatus Keychain_CopyMatching(const Query& query, GenericPassword* found)
{
    return WithStore(false, [&](const KeychainConfig& config) {
        std::vector<Found> results;
        OSStatus s = Search(config.root, query, true, &results);
        if (s == errSecSuccess && found)
            *found = results.front().item;
        return s;
    });
}

OSStatus Keychain_Add(const GenericPassword& item, GenericPassword* added)
{
    return WithStore(true, [&](const KeychainConfig& config) {
        GenericPassword stored = item;
        if (stored.accessGroup.empty())
            stored.accessGroup = config.bundleSeedId + "." + config.applicationId;
        if (!ValidGroupName(stored.accessGroup))
            return errSecParam;
        Query same;
        same.accessGroup = stored.accessGroup;
        same.account = stored.account;
        std::vector<Found> existing;
        OSStatus s = Search(config.root, same, true, &existing);
        if (s == errSecSuccess)
            return errSecDuplicateItem;
        // A damaged file in the item's place is written over.
        if (s != errSecItemNotFound && s != errSecDecode)
            return s;
        s = WriteItem(config.root, stored);
        if (s == errSecSuccess && added)
            *added = stored;
        return s;
    });
}

OSStatus Keychain_Update(const Query& query, const GenericPassword& attributes)
{
    return WithStore(true, [&](const KeychainConfig& config) {
        std::vector<Found> results;
        OSStatus s = Search(config.root, query, true, &results);
        if (s != errSecSuccess)
            return s;
        const GenericPassword& current = results.front().item;
        GenericPassword next = attributes;
        if (next.accessGroup.empty())
            next.accessGroup = current.accessGroup;
        if (next.accessGroup != current.accessGroup)
            return errSecParam;
        if (next.account == current.account)
            return WriteItem(config.root, next);
        // A new account moves the item to that account's file, which no
        // other item of the group may hold. The new file is complete before
        // the old one goes, so a crash leaves the item under one name or the
        // other, never neither.
        Query other;
        other.accessGroup = next.accessGroup;
        other.account = next.account;
        std::vector<Found> holders;
        s = Search(config.root, other, true, &holders);
        if (s == errSecSuccess)
            return errSecDuplicateItem;
        if (s != errSecItemNotFound && s != errSecDecode)
            return s;
        s = WriteItem(config.root, next);
        if (s != errSecSuccess)
            return s;
        if (::unlink(results.front().path.c_str()) != 0 && errno != ENOENT)
            return errSecIO;
        return errSecSuccess;
    });
}

OSStatus Keychain_Delete(const Query& query)
{
    return WithStore(true, [&](const KeychainConfig& config) {
        std::vector<Found> results;
        OSStatus s = Search(config.root, query, false, &results);
        if (s != errSecSuccess)
            return s;
        for (const Found& f : results) {
            if (::unlink(f.path.c_str()) != 0 && errno != ENOENT)
                return errSecIO;
        }
        return errSecSuccess;
    });
}

} // namespace fw::security
