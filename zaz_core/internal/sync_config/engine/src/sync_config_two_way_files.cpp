// Conflict-copy names, content and hash comparisons, and the staging
// metadata file of two-way sync.
#include "sync_config_two_way_files.h"

#include <google/protobuf/io/coded_stream.h>

#include <cstdio>
#include <memory>
#include <new>

#include "esc_hash.h"
#include "log.h"
#include "vpl_fs.h"
#include "vpl_time.h"

namespace {

constexpr size_t kCompareBlock = 4096;
constexpr size_t kHashBlock = 64 * 1024;
constexpr size_t kMaxDeviceName = 64;
constexpr size_t kMaxNameBytes = 255; // of one path component
constexpr size_t kMaxStagedPath = 1024;

// Reads up to len bytes, as many as the file gives; -1 on a failed read.
ssize_t readFully(VPLFile_handle_t h, char* buf, size_t len) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = VPLFile_Read(h, buf + got, len - got);
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// The longest prefix of text of at most max bytes that ends between two
// UTF-8 characters.
std::string utf8Prefix(const std::string& text, size_t max) {
    if (text.size() <= max) {
        return text;
    }
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        cut--;
    }
    return text.substr(0, cut);
}

struct FileCloser {
    VPLFile_handle_t h;
    ~FileCloser() {
        if (VPLFile_IsValidHandle(h)) {
            VPLFile_Close(h);
        }
    }
};

} // namespace

std::string conflictDeviceName(const std::string& deviceName) {
    std::string out;
    for (char c : deviceName) {
        unsigned char u = static_cast<unsigned char>(c);
        out += (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) ? '_' : c;
    }
    out = utf8Prefix(out, kMaxDeviceName);
    return out.empty() ? "Unknown" : out;
}

std::string conflictCopyPath(const std::string& path, const std::string& deviceName,
                             const VPLTime_CalendarTime_t& t) {
    size_t mark = path.find_last_of("/.");
    std::string base = path;
    std::string ext;
    if (mark != std::string::npos && path[mark] == '.') {
        base = path.substr(0, mark);
        ext = path.substr(mark);
    }
    char stamp[64];
    snprintf(stamp, sizeof(stamp), "-%d-%02d-%02d-%02d.%02d.%02d.%03d)", t.year, t.month, t.day, t.hour, t.min, t.sec,
             t.msec);
    std::string marker = "_CONFLICT_(" + conflictDeviceName(deviceName) + stamp;
    // The copy's name must fit where the loser's did: the stem gives way
    // first, so the marker and the extension stay whole; a dot-name's long
    // extension gives way only once no stem is left.
    size_t slash = path.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string stem = base.substr(nameStart);
    base.resize(nameStart);
    size_t room = kMaxNameBytes - marker.size();
    if (stem.size() + ext.size() > room) {
        ext = utf8Prefix(ext, room);
        stem = utf8Prefix(stem, room - ext.size());
    }
    return base + stem + marker + ext;
}

bool isFileContentsEqual(const std::string& path1, const std::string& path2) {
    VPLFS_stat__t st1, st2;
    int rc = VPLFS_Stat(path1.c_str(), &st1);
    if (rc != 0) {
        LOG_ERROR("file1 does not exist:%d, %s", rc, path1.c_str());
        return false;
    }
    rc = VPLFS_Stat(path2.c_str(), &st2);
    if (rc != 0) {
        LOG_ERROR("file2 does not exist:%d, %s", rc, path2.c_str());
        return false;
    }
    if (st1.type != VPLFS_TYPE_FILE) {
        LOG_ERROR("file1 not file:%d, %s", st1.type, path1.c_str());
        return false;
    }
    if (st2.type != VPLFS_TYPE_FILE) {
        LOG_ERROR("file2 not file:%d, %s", st2.type, path2.c_str());
        return false;
    }
    if (st1.size != st2.size) {
        LOG_ERROR("file1Size:%llu != file2Size:%llu, file1:%s, file2:%s", (unsigned long long)st1.size,
                  (unsigned long long)st2.size, path1.c_str(), path2.c_str());
        return false;
    }
    std::unique_ptr<char[]> buf1(new (std::nothrow) char[kCompareBlock]);
    std::unique_ptr<char[]> buf2(new (std::nothrow) char[kCompareBlock]);
    if (!buf1 || !buf2) {
        LOG_ERROR("Out of memory: %d", (int)kCompareBlock);
        return false;
    }
    FileCloser f1{VPLFile_Open(path1.c_str(), VPLFILE_OPENFLAG_READONLY, 0)};
    if (!VPLFile_IsValidHandle(f1.h)) {
        LOG_ERROR("Fail to open file %s", path1.c_str());
        return false;
    }
    FileCloser f2{VPLFile_Open(path2.c_str(), VPLFILE_OPENFLAG_READONLY, 0)};
    if (!VPLFile_IsValidHandle(f2.h)) {
        LOG_ERROR("Fail to open file %s", path2.c_str());
        return false;
    }
    uint64_t size = static_cast<uint64_t>(st1.size);
    for (uint64_t offset = 0; offset < size; offset += kCompareBlock) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(kCompareBlock, size - offset));
        ssize_t n1 = readFully(f1.h, buf1.get(), want);
        ssize_t n2 = readFully(f2.h, buf2.get(), want);
        // A file that shrank or failed under us was not compared: unequal.
        if (n1 != static_cast<ssize_t>(want) || n2 != static_cast<ssize_t>(want)) {
            LOG_INFO("Conflict?: Bytes read diff: file1:%d, %s, and file2:%d, %s", (int)n1, path1.c_str(), (int)n2,
                     path2.c_str());
            return false;
        }
        if (memcmp(buf1.get(), buf2.get(), want) != 0) {
            LOG_INFO("Conflict?: Byte diff between file1:%s and file2:%s at offset %llu", path1.c_str(),
                     path2.c_str(), (unsigned long long)offset);
            return false;
        }
    }
    return true;
}

int computeMD5(const std::string& path, std::string& hexDigest) {
    hexDigest.clear();
    FileCloser f{VPLFile_Open(path.c_str(), VPLFILE_OPENFLAG_READONLY, 0666)};
    if (!VPLFile_IsValidHandle(f.h)) {
        LOG_ERROR("Error opening file: %s", path.c_str());
        return -1;
    }
    MD5Context ctx;
    int rc = MD5Reset(&ctx);
    if (rc != 0) {
        LOG_ERROR("MD5Reset error, errno:%d", rc);
        return rc;
    }
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kHashBlock]);
    if (!buf) {
        LOG_ERROR("Out of memory: %d", (int)kHashBlock);
        return -1;
    }
    while (true) {
        ssize_t n = VPLFile_Read(f.h, buf.get(), kHashBlock);
        if (n < 0) {
            LOG_ERROR("Error reading file: %s: %d", path.c_str(), (int)n);
            return -1;
        }
        if (n == 0) {
            break;
        }
        rc = MD5Input(&ctx, buf.get(), static_cast<size_t>(n));
        if (rc != 0) {
            LOG_ERROR("MD5Input error, errno:%d", rc);
            return rc;
        }
    }
    uint8_t digest[MD5_DIGESTSIZE];
    rc = MD5Result(&ctx, digest);
    if (rc != 0) {
        LOG_ERROR("MD5Result error, errno:%d", rc);
        return rc;
    }
    char hex[2 * MD5_DIGESTSIZE + 1];
    for (int i = 0; i < MD5_DIGESTSIZE; i++) {
        snprintf(hex + 2 * i, 3, "%02hhx", digest[i]);
    }
    hexDigest.assign(hex, 2 * MD5_DIGESTSIZE);
    return 0;
}

int compareHash(uint64_t dbFileSize, const std::string& dbHash, uint64_t localFileSize, const std::string& localPath) {
    LOG_INFO("db file size:%llu, local localFileSize:%llu, fileName:%s", (unsigned long long)dbFileSize,
             (unsigned long long)localFileSize, localPath.c_str());
    if (dbFileSize != localFileSize || dbHash.empty()) {
        return -1;
    }
    uint64_t start = VPLTime_GetMonotonicTime();
    std::string local;
    int rc = computeMD5(localPath, local);
    uint64_t end = VPLTime_GetMonotonicTime();
    LOG_INFO("Spent %lluusec to compute hash for: %s", (unsigned long long)(end > start ? end - start : 0),
             localPath.c_str());
    if (rc != 0) {
        LOG_ERROR("computeMD5 error, errno:%d", rc);
        return -1;
    }
    if (local != dbHash) {
        LOG_INFO("hash compare is different, File: %s, hash in database:%s, local hash:%s", localPath.c_str(),
                 dbHash.c_str(), local.c_str());
        return -1;
    }
    LOG_INFO("hash compare is the same, File: %s, hash:%s", localPath.c_str(), local.c_str());
    return 0;
}

static int writeStagingFields(google::protobuf::io::CodedOutputStream& out, bool known, uint64_t compId,
                              uint64_t revision, const std::string& relPath) {
    out.WriteVarint32(known ? 1 : 0);
    if (out.HadError()) {
        LOG_ERROR("Failed to write hasCompId field");
        return -1;
    }
    if (known) {
        out.WriteVarint64(compId);
        if (out.HadError()) {
            LOG_ERROR("Failed to write componentId field");
            return -1;
        }
        out.WriteVarint64(revision);
        if (out.HadError()) {
            LOG_ERROR("Failed to write revisiontId field");
            return -1;
        }
    }
    out.WriteRaw(relPath.data(), static_cast<int>(relPath.size()));
    if (out.HadError()) {
        LOG_ERROR("Failed to write relativePath field");
        return -1;
    }
    return 0;
}

int writeStagingMetadataFile(google::protobuf::io::CodedOutputStream& out, uint64_t compId, uint64_t revision,
                             const std::string& relPath) {
    return writeStagingFields(out, true, compId, revision, relPath);
}

int writeStagingMetadataFile(google::protobuf::io::CodedOutputStream& out, const std::string& relPath) {
    return writeStagingFields(out, false, 0, 0, relPath);
}

int readStagingMetadataFile(google::protobuf::io::CodedInputStream& in, bool& compIdKnown, uint64_t& compId,
                            uint64_t& revision, std::string& relPath) {
    compIdKnown = false;
    compId = revision = 0;
    relPath.clear();
    uint32_t has = 0;
    if (!in.ReadVarint32(&has)) {
        LOG_ERROR("Failed to read hasCompId Field");
        return -1;
    }
    compIdKnown = has == 1;
    if (compIdKnown) {
        if (!in.ReadVarint64(&compId)) {
            LOG_ERROR("Failed to read componentId Field");
            return -1;
        }
        if (!in.ReadVarint64(&revision)) {
            LOG_ERROR("Failed to read revisionId Field");
            return -1;
        }
    }
    const void* data = nullptr;
    int size = 0;
    while (relPath.size() < kMaxStagedPath && in.GetDirectBufferPointer(&data, &size) && size > 0) {
        size_t take = std::min<size_t>(static_cast<size_t>(size), kMaxStagedPath - relPath.size());
        relPath.append(static_cast<const char*>(data), take);
        in.Skip(static_cast<int>(take));
    }
    return 0;
}

std::string lastUrlSegment(const std::string& url) {
    size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}
