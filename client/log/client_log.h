// The client layer's diagnostic log. Every line reads
//   "<yyyy-MM-dd-HH:mm:ss> -[<class> <function>] [Line <n>]:<text>\n"
// in local time, and goes to "<application root>/tmp/yub_sdk_logs/
// <yyyy-MM-dd-HH>.log" (folder 0700, files 0600): one file per hour, kept open
// while the hour lasts, one write per line, so a crash loses no logged line.
// A line that cannot be written is lost; the caller never notices.
//
// A class that logs declares `static constexpr const char* kLogClass =
// "ClassName";` and writes `YUBLOG("text %d", value);` in its methods; free
// functions find the global kLogClass below.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "fw_value.h"

// The class name of lines written outside any class that logs.
inline constexpr const char* kLogClass = "";

// What stands in a logged description in place of a secret value.
inline constexpr const char* kYUBLogMask = "<masked>";

namespace client_log {

// One folder of hourly files below the application's private temporary
// folder ("<application root>/tmp/<folder>", 0700; files 0600, never through
// a link). The hour's file stays open behind one lock, and each line goes
// out in one unbuffered write, so a crash loses no line written before it.
// A file removed, replaced or renamed while open is made again for the first
// line after the system tells the writer so (a thread of the writer's own
// waits for that news); one whose folder was renamed, for the first line of
// the next second. Without that thread (the system would not start it) each
// line asks the open file whether it still has a name.
class Writer {
public:
    explicit Writer(std::string folderName);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Writes one finished line (its own "\n" included) to the file named
    // after the first 13 characters ("yyyy-MM-dd-HH") of `time`, the line's
    // own time stamp, so a line and its file agree about the hour. A line
    // that cannot be written is lost; the caller never notices.
    void writeLine(std::string_view time, std::string_view line);
    // The same for a handler that runs while the process ends: it waits for
    // the lock only a bounded number of tries (a crash inside a write may
    // hold it for ever) and, failing that, appends the line with its own
    // open, write and close.
    void writeLineWithoutWaiting(std::string_view time, std::string_view line);

    // "<application root in force>/tmp/<folder>".
    std::string directory() const;
    // Closes the hour's file, so the next line goes below the application
    // root in force then.
    void close();
    // Everything the folder holds now.
    std::string textForTesting() const;
    // Holds the writer's lock, as a thread stopped inside a write would.
    std::unique_lock<std::mutex> lockForTesting() { return std::unique_lock<std::mutex>(mutex_); }
    // Returns once the writer has taken in the news the system had for its
    // open file before the call (at once when no thread waits for news).
    void settleForTesting();
    // The system tells this writer when its open file loses its name.
    bool watchesForTesting();

    class Watch;

private:
    // The open file is still the one at its path, for a line of `time`.
    bool stillInPlaceLocked(std::string_view time);
    bool openLocked(const std::string& hour);
    void closeLocked();
    void writeLocked(std::string_view time, std::string_view line);

    const std::string folderName_;
    std::mutex mutex_;
    int fd_ = -1;
    std::string hour_;
    std::string path_;
    uint64_t device_ = 0;
    uint64_t inode_ = 0;
    // The line time at which the path was last seen naming the open file.
    std::string checkedTime_;
    // Started with the first file; none when the system would not start it.
    std::unique_ptr<Watch> watch_;
    bool watchTried_ = false;
};

// "<time> <writer> [Line <n>]:<text>\n", the form of every line.
std::string formatLine(const std::string& time, const std::string& writerName, int line, const std::string& text);

// The time stamp of a line written now: local time, "yyyy-MM-dd-HH:mm:ss".
std::string timeStamp();

// Formats and writes one line (see above). Thread-safe.
void write(const char* logClass, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The folder that holds the hourly files.
std::string logDirectory();

// Closes the open hour's file, so the next line goes below the application
// root in force then (a test's fresh root).
void resetForTesting();

// Everything the log's folder holds now.
std::string textForTesting();

// The log's writer has taken in the news the system had for its open file
// before the call (see Writer::settleForTesting).
void settleForTesting();
// The system tells the log's writer when its open file loses its name.
bool watchesForTesting();

} // namespace client_log

#define YUBLOG(format, ...) ::client_log::write(kLogClass, __func__, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

// The dictionary as text ("{key = value; ...}", nested dictionaries and
// arrays too) with the values of the keys that carry secrets ("password",
// "serviceTicket", "sessionHandle", "YubCredential", "pairingtoken",
// "accessToken", "vqlCredentialHeader") replaced by kYUBLogMask.
std::string yubMaskedDescription(const fw::Dictionary& dictionary);
