// The log upload of the operations client: the engine's, the application's
// and the layer's logs packed into one archive and posted with the user's
// description as one multipart form.
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "client_log.h"
#include "client_views.h"
#include "engine_manager_view.h"
#include "fw_bundle.h"
#include "fw_crypto.h"
#include "fw_date.h"
#include "fw_file.h"
#include "fw_ui_application.h"
#include "fw_urlloading.h"
#include "yub_ops_commander.h"

namespace {

constexpr const char* kLogClass = YUBOPSCommander::kLogClass;
constexpr size_t kPieceSize = 64u << 10;
// The body is held whole in memory; the logs taken are bounded far below
// this, so a larger archive is a fault and is not sent.
constexpr uint64_t kMaxArchive = uint64_t{1} << 30;
// Only a file that the classic sizes cannot hold takes the large-file form,
// so every reader of classic archives opens the rest.
constexpr uint64_t kZip64Size = 0xffffffffu;
constexpr const char* kEngineLogFolder = "/orvo/logs/VQCCDICommander";
constexpr const char* kSpecialLogs = "special_logs";

// The archive is assembled in memory through minizip's file functions and
// written once as a private file; it is read back whole for the body anyway.
struct MemoryArchive {
    std::string bytes;
    size_t position = 0;
};

voidpf openArchive(voidpf opaque, const void*, int)
{
    return opaque;
}
uLong readArchive(voidpf, voidpf stream, void* buffer, uLong size)
{
    auto* archive = static_cast<MemoryArchive*>(stream);
    const size_t count =
        std::min<size_t>(size, archive->bytes.size() - std::min(archive->position, archive->bytes.size()));
    std::memcpy(buffer, archive->bytes.data() + archive->position, count);
    archive->position += count;
    return static_cast<uLong>(count);
}
uLong writeArchive(voidpf, voidpf stream, const void* buffer, uLong size)
{
    auto* archive = static_cast<MemoryArchive*>(stream);
    if (archive->position + size > archive->bytes.size()) {
        archive->bytes.resize(archive->position + size);
    }
    std::memcpy(archive->bytes.data() + archive->position, buffer, size);
    archive->position += size;
    return size;
}
ZPOS64_T tellArchive(voidpf, voidpf stream)
{
    return static_cast<MemoryArchive*>(stream)->position;
}
long seekArchive(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* archive = static_cast<MemoryArchive*>(stream);
    ZPOS64_T base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
        base = archive->position;
    } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
        base = archive->bytes.size();
    }
    archive->position = static_cast<size_t>(base + offset);
    return 0;
}
int closeArchive(voidpf, voidpf)
{
    return 0;
}
int archiveError(voidpf, voidpf)
{
    return 0;
}

std::string hexOf(const fw::Data& data)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : data.bytes()) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

std::string randomHex(size_t bytes)
{
    const auto random = fw::crypto::randomBytes(bytes);
    return random ? hexOf(*random) : std::string();
}

// The entry's date and time: the file's modification time in local time.
tm_zip localTime(const fw::Date& date)
{
    static const fw::DateFormatter kFields("yyyy MM dd HH mm ss");
    const std::string text = kFields.toString(date);
    tm_zip time{};
    unsigned year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    if (std::sscanf(text.c_str(), "%u %u %u %u %u %u", &year, &month, &day, &hour, &minute, &second) == 6) {
        time.tm_year = year;
        time.tm_mon = month - 1;
        time.tm_mday = day;
        time.tm_hour = hour;
        time.tm_min = minute;
        time.tm_sec = second;
    }
    return time;
}

class ArchiveWriter {
public:
    ArchiveWriter()
    {
        functions_.zopen64_file = openArchive;
        functions_.zread_file = readArchive;
        functions_.zwrite_file = writeArchive;
        functions_.ztell64_file = tellArchive;
        functions_.zseek64_file = seekArchive;
        functions_.zclose_file = closeArchive;
        functions_.zerror_file = archiveError;
        functions_.opaque = &archive_;
        zip_ = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &functions_);
    }
    ~ArchiveWriter()
    {
        if (zip_ != nullptr) {
            zipClose(zip_, nullptr);
        }
    }
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    bool isOpen() const { return zip_ != nullptr; }

    // Adds a chosen log file read in pieces, up to the size it had when it
    // was chosen (a log still being written does not grow the archive past
    // its bound); a file that cannot be opened or read whole leaves what was
    // read.
    void addFile(const std::string& path, const std::string& entryName, uint64_t size, const fw::Date& modified)
    {
        const auto file = fw::FileHandle::forReading(path);
        if (!file) {
            return;
        }
        zip_fileinfo info{};
        info.tmz_date = localTime(modified);
        if (zipOpenNewFileInZip64(zip_, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, size >= kZip64Size ? 1 : 0) != ZIP_OK) {
            YUBLOG("The entry %s could not be opened.", entryName.c_str());
            return;
        }
        for (uint64_t left = size; left > 0;) {
            const auto piece = file->readData(static_cast<size_t>(std::min<uint64_t>(kPieceSize, left)));
            if (!piece || piece->empty()) {
                break;
            }
            if (zipWriteInFileInZip(zip_, piece->data(), static_cast<unsigned>(piece->length())) != ZIP_OK) {
                break;
            }
            left -= piece->length();
        }
        zipCloseFileInZip(zip_);
    }

    // The archive's bytes; none when it could not be closed.
    std::optional<std::string> close()
    {
        const int result = zipClose(zip_, nullptr);
        zip_ = nullptr;
        if (result != ZIP_OK) {
            return std::nullopt;
        }
        return std::move(archive_.bytes);
    }

private:
    MemoryArchive archive_;
    zlib_filefunc64_def functions_{};
    zipFile zip_ = nullptr;
};

// "<temporary folder>/<stamp>_<random>.zip": the stamp alone has a
// resolution of a millisecond, the suffix keeps two uploads of one
// millisecond apart.
std::string newArchivePath()
{
    static const fw::DateFormatter kStamp("yyyyMMdd_HHmmss_A", fw::TimeZone::local(), fw::Locale::posix());
    return fw::FileManager::temporaryDirectory() + "/" + kStamp.toString(fw::Date::now()) + "_" + randomHex(8) + ".zip";
}

// Writes the archive as a new private file; the path, or empty.
std::string storeArchive(std::optional<std::string> bytes)
{
    if (!bytes) {
        return std::string();
    }
    const auto manager = fw::FileManager::defaultManager();
    manager->createDirectory(fw::FileManager::temporaryDirectory(), true, 0700);
    const std::string path = newArchivePath();
    if (manager->fileExists(path) || !fw::writeFileAtomically(path, fw::Data(std::move(*bytes)), 0600)) {
        YUBLOG("The archive could not be written.");
        return std::string();
    }
    return path;
}

// A log file the archive may take: its path, its entry, its size and date.
// Only a regular file is one (never one reached through a symbolic link,
// and never a pipe, whose open would wait for a writer).
struct LogFile {
    std::string path;
    std::string entry;
    uint64_t size = 0;
    fw::Date modified;
    bool special = false;
};

void addCandidate(std::vector<LogFile>& files, const std::string& path, const std::string& entry, bool special)
{
    const auto attributes = fw::FileManager::defaultManager()->attributesOfItem(path);
    if (attributes && attributes->type == fw::FileType::regular) {
        files.push_back({path, entry, attributes->size, attributes->modificationDate, special});
    }
}

void addFolder(std::vector<LogFile>& files, const std::string& folder, const std::string& prefix)
{
    const auto names = fw::FileManager::defaultManager()->contentsOfDirectory(folder);
    if (!names) {
        return;
    }
    for (const std::string& name : *names) {
        addCandidate(files, folder + "/" + name, prefix + name, false);
    }
}

// The files the archive takes, in the order given: the special ones, then
// the others newest first, until the next one would pass `limit`.
std::vector<LogFile> withinLimit(const std::vector<LogFile>& files, uint64_t limit)
{
    std::vector<size_t> order(files.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (files[a].special != files[b].special) {
            return files[a].special;
        }
        return files[b].modified < files[a].modified;
    });
    std::vector<bool> taken(files.size(), false);
    uint64_t total = 0;
    size_t kept = 0;
    for (const size_t i : order) {
        if (files[i].size > limit - total) {
            break;
        }
        total += files[i].size;
        taken[i] = true;
        ++kept;
    }
    if (kept < files.size()) {
        YUBLOG("%zu older log files left out of the archive, %llu bytes taken.", files.size() - kept,
               static_cast<unsigned long long>(total));
    }
    std::vector<LogFile> out;
    for (size_t i = 0; i < files.size(); ++i) {
        if (taken[i]) {
            out.push_back(files[i]);
        }
    }
    return out;
}

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isHttpsAddress(const std::string& address)
{
    const auto url = fw::URL::fromString(address);
    if (!url) {
        return false;
    }
    std::string scheme = url->scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme == "https" && !url->host().empty();
}

std::string textPart(const std::string& name, const std::string& value)
{
    return "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value;
}

// Appends the archive's bytes to `body` in pieces; false when it cannot be
// read whole or is larger than a body may be.
bool appendArchive(const std::string& path, std::string& body)
{
    const auto attributes = fw::FileManager::defaultManager()->attributesOfItem(path);
    const auto file = fw::FileHandle::forReading(path);
    if (!attributes || attributes->type != fw::FileType::regular || attributes->size > kMaxArchive || !file) {
        return false;
    }
    body.reserve(body.size() + static_cast<size_t>(attributes->size) + 256);
    for (uint64_t left = attributes->size; left > 0;) {
        const auto piece = file->readData(static_cast<size_t>(std::min<uint64_t>(kPieceSize, left)));
        if (!piece || piece->empty()) {
            return false;
        }
        body.append(piece->bytes());
        left -= piece->length();
    }
    return true;
}

} // namespace

std::string YUBOPSCommander::getLogDescriptionString(const std::string& description, bool errorReport)
{
    const auto bundle = fw::Bundle::mainBundle();
    const auto info = [&](const char* key) {
        const auto value = bundle ? bundle->infoValue(key) : std::nullopt;
        return value && value->asString() ? *value->asString() : std::string();
    };
    const fw::ui::Device& device = fw::ui::Device::currentDevice();
    return std::string("Category:") + (errorReport ? "Error Report" : "Feedback") + "\n" + "File:Single Zipped Log\n" +
           "Application:" + info("CFBundleName") + " " + info("CFBundleShortVersionString") + "\n" +
           "Device:" + device.machine() + "\n" + "Platform:" + device.systemName() + " " + device.systemVersion() +
           "\n" + "Description:" + description;
}

std::optional<std::string> YUBOPSCommander::applicationDocumentsDirectory()
{
    const std::string documents = fw::FileManager::documentsDirectory();
    if (documents.empty()) {
        return std::nullopt;
    }
    return documents;
}

std::vector<std::string> YUBOPSCommander::filesByModDate(const std::string& folder)
{
    const auto manager = fw::FileManager::defaultManager();
    const auto names = manager->contentsOfDirectory(folder);
    if (!names) {
        return {};
    }
    std::vector<std::pair<fw::Date, std::string>> dated;
    for (const std::string& name : *names) {
        if (const auto attributes = manager->attributesOfItem(folder + "/" + name)) {
            dated.emplace_back(attributes->modificationDate, name);
        }
    }
    std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> sorted;
    for (auto& entry : dated) {
        sorted.push_back(std::move(entry.second));
    }
    return sorted;
}

std::string YUBOPSCommander::compressLogFiles(uint64_t limit)
{
    ArchiveWriter writer;
    if (!writer.isOpen()) {
        return std::string();
    }
    std::vector<LogFile> files;
    const std::string engine = applicationDocumentsDirectory().value_or(std::string()) + kEngineLogFolder;
    addCandidate(files, engine + "/" + kSpecialLogs + "/CCDStart.log", "CCDStart.log", true);
    addCandidate(files, engine + "/" + kSpecialLogs + "/CCDLogin.log", "CCDLogin.log", true);
    const std::vector<std::string> engineLogs = filesByModDate(engine);
    if (engineLogs.size() >= 2) {
        for (const std::string& name : engineLogs) {
            if (name != kSpecialLogs) {
                addCandidate(files, engine + "/" + name, name, false);
            }
        }
    }
    const std::string temporary = fw::FileManager::temporaryDirectory();
    addFolder(files, temporary + "/aplogs", "");
    addFolder(files, temporary + "/yub_sdk_logs", "yub_sdk_log_");
    for (const LogFile& file : withinLimit(files, limit)) {
        writer.addFile(file.path, file.entry, file.size, file.modified);
    }
    return storeArchive(writer.close());
}

std::string YUBOPSCommander::createEmptyZipFile()
{
    ArchiveWriter writer;
    if (!writer.isOpen()) {
        return std::string();
    }
    return storeArchive(writer.close());
}

std::string YUBOPSCommander::newBoundary()
{
    return "---------------------------" + randomHex(16);
}

bool YUBOPSCommander::logUpload(const std::string& userId, const std::optional<std::string>& email,
                                const std::optional<std::string>& description, bool shareData, bool notifyByMail,
                                bool errorReport)
{
    // The address, the user's text and the logs are personal data: only
    // their lengths and the flags reach the log.
    YUBLOG("userId: %s, email length: %zu, description length: %zu, shareData: %d, notifyMail: %d", userId.c_str(),
           email ? email->size() : size_t{0}, description ? description->size() : size_t{0}, shareData ? 1 : 0,
           notifyByMail ? 1 : 0);
    const auto manager = ClientViews::engineManager();
    const std::optional<std::string> address = manager ? manager->getLogUploadUrlString() : std::nullopt;
    if (!address) {
        YUBLOG("Refused: no upload address.");
        return false;
    }
    if (!isHttpsAddress(*address)) {
        YUBLOG("Refused: the upload address is not https.");
        return false;
    }
    const std::string archivePath = shareData ? compressLogFiles() : createEmptyZipFile();
    if (archivePath.empty()) {
        YUBLOG("Refused: the archive could not be made.");
        return false;
    }

    std::vector<std::string> parts;
    parts.push_back(textPart("userId", userId));
    if (notifyByMail) {
        parts.push_back(textPart("email", email.value_or(std::string())));
    }
    parts.push_back(textPart("description", getLogDescriptionString(description.value_or(std::string()), errorReport)));
    parts.push_back("Content-Disposition: form-data; name=\"Upload\";filename=\"" + baseName(archivePath) +
                    "\"\r\nContent-Type:text/plain\r\n\r\n");
    // The archive is read straight into the body after the parts before it,
    // so its bytes are held once.
    const auto head = [&](const std::string& boundary) {
        std::string text;
        for (const std::string& part : parts) {
            text += "\r\n--" + boundary + "\r\n" + part;
        }
        return text;
    };
    std::string boundary = newBoundary();
    std::string body = head(boundary);
    const size_t archiveAt = body.size();
    const bool read = appendArchive(archivePath, body);
    fw::FileManager::defaultManager()->removeItem(archivePath);
    if (!read) {
        YUBLOG("Refused: the archive could not be read.");
        return false;
    }
    // A boundary that any part holds would cut that part short: drawn again
    // until none does.
    for (int attempt = 0;; ++attempt) {
        if (attempt == 8 || boundary.size() < 16) {
            YUBLOG("Refused: no boundary could be drawn.");
            return false;
        }
        const bool taken =
            std::any_of(parts.begin(), parts.end(),
                        [&](const std::string& part) { return part.find(boundary) != std::string::npos; }) ||
            body.find(boundary, archiveAt) != std::string::npos;
        if (!taken) {
            break;
        }
        const std::string archive = body.substr(archiveAt);
        boundary = newBoundary();
        body = head(boundary) + archive;
    }
    body += "\r\n--" + boundary + "--\r\n";

    const auto url = fw::URL::fromString(*address);
    fw::URLRequest request(*url, 0);
    request.httpMethod = "POST";
    request.httpShouldHandleCookies = false;
    request.cachePolicy = fw::URLRequestCachePolicy::reloadIgnoringLocalCacheData;
    request.setValueForHTTPHeaderField("300", "Keep-Alive");
    request.setValueForHTTPHeaderField("multipart/form-data; boundary=" + boundary, "Content-Type");
    request.setValueForHTTPHeaderField(std::to_string(body.size()), "Content-Length");
    request.httpBody = fw::Data(std::move(body));
    std::shared_ptr<fw::HTTPURLResponse> response;
    fw::ErrorPtr error;
    const auto reply = fw::URLConnection::sendSynchronousRequest(request, &response, &error);
    const int status = response ? response->statusCode() : 0;
    YUBLOG("status: %d, error: %s, reply length: %zu", status, error ? error->localizedDescription().c_str() : "(none)",
           reply ? reply->length() : size_t{0});
    return status == 200 && !error;
}
