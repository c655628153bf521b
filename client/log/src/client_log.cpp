#include "client_log.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <climits>
#include <concepts>
#include <cmath>
#include <condition_variable>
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
#include <vector>

#include "fw_date.h"
#include "fw_file.h"
#include "vpl_fs.h"
#include "vpl_syscall.h"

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
// How often a line's writer tries the taken lock before it sleeps for it.
constexpr int kSpinTries = 200;

Writer& writer()
{
    static Writer* instance =
        new Writer(kFolderName); // lives until the process ends: lines may come from exit handlers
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
    template <std::integral Number>
    bool append(Number number)
    {
        const std::to_chars_result r = std::to_chars(data_ + length_, data_ + capacity_, number);
        if (r.ec != std::errc()) {
            return false;
        }
        length_ = static_cast<size_t>(r.ptr - data_);
        return true;
    }
    // The formatted text, when all of it fits. The conversions the log's
    // lines use nearly always (texts and whole numbers without flags, width
    // or precision) are put in directly: vsnprintf sets up a stream for each
    // call, which cost about as much as the rest of the line. A format with
    // any other conversion goes to vsnprintf whole.
    bool appendFormatted(const char* format, va_list args)
    {
        const size_t start = length_;
        va_list plain;
        va_copy(plain, args);
        const Plain result = appendPlain(format, &plain);
        va_end(plain);
        if (result != Plain::Other) {
            return result == Plain::Done;
        }
        length_ = start;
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
    enum class Plain { Done, Full, Other };

    // The text of `format` with its arguments, as vsnprintf gives it, while
    // every conversion is %s, %d, %i, %u (with l, ll or z) or %%.
    Plain appendPlain(const char* format, va_list* args)
    {
        const char* p = format;
        for (;;) {
            const char* percent = std::strchr(p, '%');
            if (!append(std::string_view(p, percent != nullptr ? static_cast<size_t>(percent - p) : std::strlen(p)))) {
                return Plain::Full;
            }
            if (percent == nullptr) {
                return Plain::Done;
            }
            p = percent + 1;
            int longs = 0;
            bool size = false;
            if (*p == 'z') {
                size = true;
                ++p;
            } else {
                for (; *p == 'l' && longs < 2; ++p) {
                    ++longs;
                }
            }
            const char conversion = *p++;
            bool fits = true;
            if (conversion == '%' && !size && longs == 0) {
                fits = append(std::string_view("%"));
            } else if (conversion == 's' && !size && longs == 0) {
                const char* text = va_arg(*args, const char*);
                fits = append(std::string_view(text != nullptr ? text : "(null)"));
            } else if (conversion == 'd' || conversion == 'i') {
                fits = size         ? append(va_arg(*args, ssize_t))
                       : longs == 2 ? append(va_arg(*args, long long))
                       : longs == 1 ? append(va_arg(*args, long))
                                    : append(va_arg(*args, int));
            } else if (conversion == 'u') {
                fits = size         ? append(va_arg(*args, size_t))
                       : longs == 2 ? append(va_arg(*args, unsigned long long))
                       : longs == 1 ? append(va_arg(*args, unsigned long))
                                    : append(va_arg(*args, unsigned));
            } else {
                return Plain::Other;
            }
            if (!fits) {
                return Plain::Full;
            }
        }
    }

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

// Waits on its own thread for the system's news of the open file (its last
// name removed, the file renamed, its watch gone, events lost) and raises a
// flag that the next line reads: a line costs a load of it instead of asking
// the file on every write. The news only says "look": the writer then asks
// the file and its path, so a change that leaves the file in place (its mode,
// say) costs one look and keeps the file.
class Writer::Watch {
public:
    // The watch with its thread running, or none.
    static std::unique_ptr<Watch> start()
    {
        std::unique_ptr<Watch> watch(new Watch);
        watch->events_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch->events_ < 0 || ::pipe2(watch->wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
            return nullptr;
        }
        // A bare thread, made through the platform layer's table of calls (a
        // test can refuse it): it keeps no thread state that needs an exit
        // handler, so a child forked while it runs ends as cleanly as before.
        auto create = reinterpret_cast<VPLSyscall_pthread_create_t>(VPLSyscall_Get("pthread_create"));
        static std::once_flag forkHandlers;
        std::call_once(forkHandlers, [] { ::pthread_atfork(&beforeFork, &afterForkInParent, &afterForkInChild); });
        // Started and listed under the list's lock, so that a child forked
        // meanwhile knows of every watch whose thread it lacks.
        std::lock_guard<std::mutex> listed(list().mutex);
        if (create == nullptr || create(&watch->thread_, nullptr, &Watch::main, watch.get()) != 0) {
            return nullptr;
        }
        watch->started_ = true;
        list().watches.push_back(watch.get());
        return watch;
    }

    ~Watch()
    {
        {
            std::lock_guard<std::mutex> listed(list().mutex);
            auto& watches = list().watches;
            watches.erase(std::remove(watches.begin(), watches.end(), this), watches.end());
        }
        if (started_) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                stop_ = true;
            }
            poke();
            pthread_join(thread_, nullptr);
        }
        for (int fd : {events_, wake_[0], wake_[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // Watches the open file itself (through its descriptor, never a path
    // that may name another file by now). False when it cannot be watched.
    bool watch(int fd)
    {
        unwatch();
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const int wd = ::inotify_add_watch(events_, self.c_str(), IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
        if (wd < 0) {
            return false;
        }
        watched_.store(wd);
        return true;
    }

    // Makes the next line look at the file.
    void raise() { news_.store(true); }

    void unwatch()
    {
        const int wd = watched_.exchange(-1);
        if (wd >= 0) {
            ::inotify_rm_watch(events_, wd);
        }
    }

    // News came since the last call. Once the watch has stopped reading,
    // there is news for every line: each asks the file, as without a watch.
    bool takeNews()
    {
        if (!news_.load(std::memory_order_relaxed)) {
            return false;
        }
        return broken_.load() || news_.exchange(false);
    }

    void settle()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t ticket = ++asked_;
        poke();
        answered_changed_.wait(lock, [&] { return answered_ >= ticket || finished_; });
    }

private:
    Watch() = default;

    // The watches whose threads run, for the fork handlers.
    struct List {
        std::mutex mutex;
        std::vector<Watch*> watches;
    };
    static List& list()
    {
        static List* watches = new List; // fork handlers may run until the process ends
        return *watches;
    }

    // A child has no watch thread, while its copy of the events descriptor
    // still names the parent's watches: a child's unwatch would take the
    // parent's news away, and its lines would wait for news no thread
    // reads. The child lets go of its copies and asks the file on every
    // line, as without a watch (its writer drops the watch at its next
    // file). The locks are held across the fork, so the child's are free.
    static void beforeFork()
    {
        list().mutex.lock();
        for (Watch* watch : list().watches) {
            watch->mutex_.lock();
        }
    }
    static void afterForkInParent()
    {
        for (Watch* watch : list().watches) {
            watch->mutex_.unlock();
        }
        list().mutex.unlock();
    }
    static void afterForkInChild()
    {
        for (Watch* watch : list().watches) {
            for (int* fd : {&watch->events_, &watch->wake_[0], &watch->wake_[1]}) {
                ::close(*fd);
                *fd = -1;
            }
            watch->started_ = false;
            watch->finished_ = true;
            watch->watched_.store(-1);
            watch->broken_.store(true);
            watch->news_.store(true);
            watch->mutex_.unlock();
        }
        list().watches.clear();
        list().mutex.unlock();
    }

    static void* main(void* self)
    {
        static_cast<Watch*>(self)->run();
        return nullptr;
    }

    void poke()
    {
        const char byte = 0;
        while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }

    void run()
    {
        for (;;) {
            struct pollfd fds[2] = {{events_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                break;
            }
            uint64_t asked = 0;
            if (fds[1].revents != 0) {
                char bytes[64];
                while (::read(wake_[0], bytes, sizeof(bytes)) > 0) {
                }
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_) {
                    break;
                }
                asked = asked_; // news queued before these asks is read below
            }
            if (!drain()) {
                break;
            }
            if (asked != 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                answered_ = std::max(answered_, asked);
                answered_changed_.notify_all();
            }
        }
        broken_.store(true);
        news_.store(true);
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        answered_changed_.notify_all();
    }

    // Reads every event queued now; false once the events cannot be read.
    bool drain()
    {
        alignas(struct inotify_event) char buffer[16 * (sizeof(struct inotify_event) + NAME_MAX + 1)];
        for (;;) {
            const ssize_t got = ::read(events_, buffer, sizeof(buffer));
            if (got < 0) {
                return errno == EAGAIN || errno == EINTR;
            }
            size_t pos = 0;
            while (pos + sizeof(struct inotify_event) <= static_cast<size_t>(got)) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + pos);
                // Lost events may have been about the open file.
                if (event->wd == watched_.load() || (event->mask & IN_Q_OVERFLOW) != 0) {
                    news_.store(true);
                }
                pos += sizeof(struct inotify_event) + event->len;
            }
        }
    }

    int events_ = -1;
    int wake_[2] = {-1, -1};
    pthread_t thread_{};
    bool started_ = false;
    std::atomic<int> watched_{-1};
    std::atomic<bool> news_{false};
    std::atomic<bool> broken_{false};
    std::mutex mutex_;
    std::condition_variable answered_changed_;
    bool stop_ = false;
    bool finished_ = false;
    uint64_t asked_ = 0;
    uint64_t answered_ = 0;
};

Writer::Writer(std::string folderName) : folderName_(std::move(folderName)) {}

Writer::~Writer()
{
    close();
    watch_.reset();
}

void Writer::settleForTesting()
{
    // The watch's thread never takes the writer's lock: holding it keeps the
    // watch in place meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    if (watch_) {
        watch_->settle();
    }
}

bool Writer::watchesForTesting()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return watch_ != nullptr;
}

void Writer::writeLine(std::string_view time, std::string_view line)
{
    // The lock is held for one write of one line: a thread that finds it
    // taken tries again for about that long before it sleeps, since the
    // sleep and the wake-up cost more than the write it waits for.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    for (int i = 0; i < kSpinTries && !lock.owns_lock(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        lock.try_lock();
    }
    if (!lock.owns_lock()) {
        lock.lock();
    }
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
    if (!watchTried_) {
        watchTried_ = true;
        watch_ = Watch::start();
    }
    if (watch_ && !watch_->watch(fd_)) {
        watch_.reset(); // no news of this file: each line asks it
    }
    if (watch_ && VPLFile_IsLinked(fd_) != 1) {
        watch_->raise(); // removed before the watch began: no news will come
    }
    return true;
}

bool Writer::stillInPlaceLocked(std::string_view time)
{
    // With news of the file from the system, or without a watch, the open
    // file itself says whether it was removed (the folder with it, or a file
    // or link put in its place by a rename), and its path whether it was
    // renamed. A rename of its folder brings no news of the file: the path
    // is looked at for that once in each second of line times.
    const bool news = !watch_ || watch_->takeNews();
    if (news && VPLFile_IsLinked(fd_) != 1) {
        return false;
    }
    if (time == checkedTime_ && (!news || !watch_)) {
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
    if (watch_) {
        watch_->unwatch();
    }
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

void settleForTesting()
{
    writer().settleForTesting();
}

bool watchesForTesting()
{
    return writer().watchesForTesting();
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
