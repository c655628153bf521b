#include "client_log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <string_view>

#include "fw_date.h"
#include "fw_file.h"
#include "vpl_fs.h"

namespace client_log {
namespace {

constexpr const char* kFolderName = "yub_sdk_logs";
constexpr size_t kHourPrefix = 13; // "yyyy-MM-dd-HH"

bool makePrivateFolder(const std::string& path)
{
    int rc = VPLDir_Create(path.c_str(), 0700);
    if (rc != VPL_OK && rc != VPL_ERR_EXIST) {
        return false;
    }
    VPLFS_stat__t st;
    return VPLFS_Stat(path.c_str(), &st) == VPL_OK && !st.isSymLink && st.type == VPLFS_TYPE_DIR;
}

// The application's own temporary folder (with its parents on a fresh root),
// then the log's folder, one level: private to the user, and never a link
// planted in their place. The hour's file path, or none.
std::optional<std::string> hourFile(const std::string& folderName, std::string_view hour)
{
    const std::string tmp = fw::FileManager::temporaryDirectory();
    const std::string folder = tmp + "/" + folderName;
    fw::FileManager::defaultManager()->createDirectory(tmp, true, 0700);
    if (!makePrivateFolder(tmp) || !makePrivateFolder(folder)) {
        return std::nullopt;
    }
    return folder + "/" + std::string(hour) + ".log";
}

int openHourFile(const std::string& path)
{
    return VPLFile_Open(path.c_str(),
                        VPLFILE_OPENFLAG_WRITEONLY | VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_APPEND | O_NOFOLLOW,
                        0600);
}

// One write per line; a short write goes on with the rest.
void writeAll(int fd, std::string_view line)
{
    const char* bytes = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = VPLFile_Write(fd, bytes, left);
        if (n == VPL_ERR_INTR) {
            continue;
        }
        if (n <= 0) {
            return; // this line is lost; the file stays open for the next
        }
        bytes += n;
        left -= static_cast<size_t>(n);
    }
}

// How often a handler of the process's end tries the lock before it writes
// on its own.
constexpr int kLockTries = 10000;

Writer& writer()
{
    static Writer* instance = new Writer(kFolderName); // lives until the process ends: lines may come from exit handlers
    return *instance;
}

const fw::DateFormatter& timeFormatter()
{
    // Lives until the process ends, like the writer: a queue's thread may
    // still log while the exit handlers run.
    static const fw::DateFormatter* formatter = new fw::DateFormatter("yyyy-MM-dd-HH:mm:ss");
    return *formatter;
}

// The line's time, formatted once a second on each thread: the text only
// changes when the second does, and the zone's rules are looked up with it.
// The cache is plain bytes: a thread-local with a destructor is gone while
// the exit handlers may still log on the main thread. The view stays valid
// until the thread's next call.
std::string_view timeOfLine()
{
    struct Cached {
        int64_t second;
        size_t length;
        char text[32];
    };
    thread_local Cached cached{INT64_MIN, 0, {}};
    const fw::Date now = fw::Date::now();
    const int64_t second = static_cast<int64_t>(std::floor(now.timeIntervalSince1970()));
    if (second != cached.second || cached.length == 0) {
        const std::string text = timeFormatter().toString(now);
        cached.length = std::min(text.size(), sizeof(cached.text));
        std::memcpy(cached.text, text.data(), cached.length);
        cached.second = second;
    }
    return std::string_view(cached.text, cached.length);
}

// Appends to a line assembled in place; false once it would not fit.
class LineBuffer {
public:
    LineBuffer(char* data, size_t capacity) : data_(data), capacity_(capacity) {}

    bool append(std::string_view text)
    {
        if (text.size() > capacity_ - length_) {
            return false;
        }
        std::memcpy(data_ + length_, text.data(), text.size());
        length_ += text.size();
        return true;
    }
    bool append(int number)
    {
        const std::to_chars_result r = std::to_chars(data_ + length_, data_ + capacity_, number);
        if (r.ec != std::errc()) {
            return false;
        }
        length_ = static_cast<size_t>(r.ptr - data_);
        return true;
    }
    // The formatted text, when all of it fits.
    bool appendFormatted(const char* format, va_list args)
    {
        const size_t room = capacity_ - length_;
        const int n = std::vsnprintf(data_ + length_, room, format, args);
        if (n < 0 || static_cast<size_t>(n) >= room) {
            return false;
        }
        length_ += static_cast<size_t>(n);
        return true;
    }
    std::string_view text() const { return std::string_view(data_, length_); }

private:
    char* data_;
    size_t capacity_;
    size_t length_ = 0;
};

std::string formatText(const char* format, va_list args)
{
    std::array<char, 512> small;
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small.data(), small.size(), format, copy);
    va_end(copy);
    if (n < 0) {
        return {};
    }
    if (static_cast<size_t>(n) < small.size()) {
        return std::string(small.data(), static_cast<size_t>(n));
    }
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

} // namespace

Writer::Writer(std::string folderName) : folderName_(std::move(folderName)) {}

Writer::~Writer()
{
    close();
}

void Writer::writeLine(std::string_view time, std::string_view line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    writeLocked(time, line);
}

void Writer::writeLineWithoutWaiting(std::string_view time, std::string_view line)
{
    for (int i = 0; i < kLockTries; ++i) {
        if (mutex_.try_lock()) {
            std::lock_guard<std::mutex> lock(mutex_, std::adopt_lock);
            writeLocked(time, line);
            return;
        }
        std::this_thread::yield();
    }
    if (time.size() < kHourPrefix) {
        return;
    }
    std::optional<std::string> path = hourFile(folderName_, time.substr(0, kHourPrefix));
    if (!path) {
        return;
    }
    int fd = openHourFile(*path);
    if (fd < 0) {
        return;
    }
    writeAll(fd, line);
    VPLFile_Close(fd);
}

void Writer::writeLocked(std::string_view time, std::string_view line)
{
    if (time.size() < kHourPrefix) {
        return;
    }
    std::string_view hour = time.substr(0, kHourPrefix);
    if (fd_ >= 0 && hour == hour_ && !stillInPlaceLocked(time)) {
        closeLocked(); // the folder or the file was removed or replaced: start them again
    }
    if (fd_ < 0 || hour != hour_) {
        closeLocked();
        if (!openLocked(std::string(hour))) {
            return;
        }
        checkedTime_.assign(time); // the path has just been seen naming the file
    }
    writeAll(fd_, line);
}

bool Writer::openLocked(const std::string& hour)
{
    std::optional<std::string> path = hourFile(folderName_, hour);
    if (!path) {
        return false;
    }
    int fd = openHourFile(*path);
    if (fd < 0) {
        return false;
    }
    VPLFS_stat__t st;
    if (VPLFS_FStat(fd, &st) != VPL_OK || st.type != VPLFS_TYPE_FILE) {
        VPLFile_Close(fd);
        return false;
    }
    fd_ = fd;
    hour_ = hour;
    path_ = *path;
    device_ = st.device;
    inode_ = st.inode;
    return true;
}

bool Writer::stillInPlaceLocked(std::string_view time)
{
    // The open file itself says when it was removed (the folder with it, or
    // a file or link put in its place by a rename): no path to walk on each
    // line. A rename of the file or its folder leaves it a name elsewhere;
    // the path is looked at for that once in each second of line times.
    if (VPLFile_IsLinked(fd_) != 1) {
        return false;
    }
    if (time == checkedTime_) {
        return true;
    }
    VPLFS_stat__t st;
    if (VPLFS_Stat(path_.c_str(), &st) != VPL_OK || st.isSymLink || st.device != device_ || st.inode != inode_) {
        return false;
    }
    checkedTime_.assign(time);
    return true;
}

void Writer::closeLocked()
{
    if (fd_ >= 0) {
        VPLFile_Close(fd_);
    }
    fd_ = -1;
    hour_.clear();
    checkedTime_.clear();
}

void Writer::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    closeLocked();
}

std::string Writer::directory() const
{
    return fw::FileManager::temporaryDirectory() + "/" + folderName_;
}

std::string Writer::textForTesting() const
{
    std::string all;
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator(directory(), failure)) {
        std::ifstream in(entry.path(), std::ios::binary);
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
}

std::string formatLine(const std::string& time, const std::string& writerName, int line, const std::string& text)
{
    std::string out;
    out.reserve(time.size() + writerName.size() + text.size() + 24);
    out += time;
    out += ' ';
    out += writerName;
    out += " [Line ";
    out += std::to_string(line);
    out += "]:";
    out += text;
    out += '\n';
    return out;
}

std::string timeStamp()
{
    return std::string(timeOfLine());
}

void write(const char* logClass, const char* function, int line, const char* format, ...)
{
    const std::string_view time = timeOfLine();
    if (time.size() < kHourPrefix) {
        return;
    }
    const std::string_view logClassName = logClass != nullptr ? logClass : "";
    const std::string_view functionName = function != nullptr ? function : "";
    // The usual line is put together on the stack, in the form formatLine
    // gives it, and written from there: no allocation on the way to the
    // file. A longer one takes the general path.
    char bytes[1024];
    LineBuffer out(bytes, sizeof(bytes));
    va_list args;
    va_start(args, format);
    const bool fits = out.append(time) && out.append(" -[") && out.append(logClassName) && out.append(" ") &&
                      out.append(functionName) && out.append("] [Line ") && out.append(line) && out.append("]:") &&
                      out.appendFormatted(format, args) && out.append("\n");
    va_end(args);
    if (fits) {
        writer().writeLine(time, out.text());
        return;
    }
    va_start(args, format);
    std::string text = formatText(format, args);
    va_end(args);
    std::string name = "-[";
    name += logClassName;
    name += ' ';
    name += functionName;
    name += ']';
    const std::string timeText(time);
    writer().writeLine(timeText, formatLine(timeText, name, line, text));
}

std::string logDirectory()
{
    return writer().directory();
}

void resetForTesting()
{
    writer().close();
}

std::string textForTesting()
{
    return writer().textForTesting();
}

} // namespace client_log

namespace {

bool isSecretKey(const std::string& key)
{
    static constexpr std::string_view kSecretKeys[] = {"password",           "serviceTicket", "sessionHandle",
                                                       "YubCredential",      "pairingtoken",  "accessToken",
                                                       "vqlCredentialHeader"};
    for (std::string_view secret : kSecretKeys) {
        if (key == secret) {
            return true;
        }
    }
    return false;
}

void describe(const fw::Value& value, std::string& out);

void describeDictionary(const fw::Dictionary& dictionary, std::string& out)
{
    out += '{';
    for (const auto& [key, value] : dictionary) {
        out += key;
        out += " = ";
        if (isSecretKey(key)) {
            out += kYUBLogMask;
        } else {
            describe(value, out);
        }
        out += "; ";
    }
    out += '}';
}

void describe(const fw::Value& value, std::string& out)
{
    if (const fw::Dictionary* dictionary = value.asDictionary()) {
        describeDictionary(*dictionary, out);
    } else if (const fw::Array* array = value.asArray()) {
        out += '(';
        for (size_t i = 0; i < array->size(); ++i) {
            if (i > 0) {
                out += ", ";
            }
            describe((*array)[i], out);
        }
        out += ')';
    } else if (value.kind() == fw::Value::Kind::Data) {
        out += "<" + std::to_string(value.asData()->length()) + " bytes>";
    } else {
        out += value.stringValue();
    }
}

} // namespace

std::string yubMaskedDescription(const fw::Dictionary& dictionary)
{
    std::string out;
    describeDictionary(dictionary, out);
    return out;
}
