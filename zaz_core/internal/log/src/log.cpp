#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log.h"
#include "log_internal.h"
#include "vpl_fs.h"
#include "vpl_th.h"
#include "vpl_trace.h"
#include "vplex_time.h"

// Outside any class so that the macros of log.h read it directly; constant
// initialisation makes it valid before any constructor runs.
std::atomic<bool> LOG_levelOn[LOG_NUM_LEVELS] = {false, false, true, true, true, true, true};

namespace {

constexpr uint64_t kDefaultMaxTotal = 4194304;
constexpr uint64_t kSwitchSize = 1048576;
constexpr int kDefaultMaxFiles = 4;
constexpr size_t kStackLine = 256;
// Lines wait in memory and reach their file in one write per buffer.
constexpr size_t kOutBufSize = 64 * 1024;
// The longest a line below error level waits before it is written.
constexpr VPLTime__t kFlushInterval = 1000000;

const char* const kLevelTags[LOG_NUM_LEVELS] = {
    " TRACE ", " DBG   ", " INFO  ", "!!WRN!!", "##ERR##", "##CRITICAL##", " ALWAYS",
};
constexpr bool kLevelDefaults[LOG_NUM_LEVELS] = {false, false, true, true, true, true, true};

// The logger's one lock. A line is formatted before it is taken, and held
// only to copy the line into a buffer (or to write a full one out), so a
// thread that finds it taken spins briefly instead of sleeping in the kernel,
// which cost writers on several threads more than the copy itself.
class OutLock {
public:
    OutLock()
    {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&m, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    void lock() { pthread_mutex_lock(&m); }
    void unlock() { pthread_mutex_unlock(&m); }

private:
    pthread_mutex_t m;
};

struct SpecialLog {
    int maxSize;
    VPLFile_handle_t fd;
    std::atomic<bool> finished;
    // The bytes handed to the file since it was opened empty: counted here,
    // so that a line costs one write and not a stat of the file as well.
    std::atomic<int64_t> written{0};
    std::string path;
};

struct LogState {
    std::atomic<bool> initialised{false};
    std::string appName = "null";
    std::string logRoot;
    bool writeToStdout = true;
    std::atomic<bool> writeToFile{true};
    uint64_t maxTotal = kDefaultMaxTotal;
    int maxFiles = kDefaultMaxFiles;
    bool sizeLimitSet = false;
    VPLFile_handle_t fd = VPLFILE_INVALID_HANDLE;
    std::string path;
    int day = -1;
    std::vector<std::unique_ptr<SpecialLog>> specials;

    // Raised once the current file has reached the switch size.
    std::atomic<bool> sizeDue{false};

    // Guards everything above and below: the settings, the current file and
    // its switches, the special logs and the lines waiting for the current
    // file and for standard output. One lock per line, where a lock shared
    // by the writers beside one for the buffers cost a line two atomic
    // exchanges on lines every core shares. Switching files and starting
    // special logs hold it across their file calls, as they held the
    // exclusive side of the shared lock before.
    alignas(64) OutLock outMutex;
    // Bytes of the current file, written or waiting: the 1 MiB switch is
    // decided on this instead of asking the file system on every line.
    uint64_t fileBytes = 0;
    size_t fileLen = 0;
    size_t stdoutLen = 0;
    char fileBuf[kOutBufSize];
    char stdoutBuf[kOutBufSize];
    // Second of the day at which the current file was last seen on disk.
    alignas(64) std::atomic<int> seenStamp{-1};
    // After LOGShutdown (and at exit) every line is written at once.
    std::atomic<bool> writeThrough{false};

    // The background writer that empties the buffers at least once a second.
    // It waits on the system's monotonic clock, not on the replaceable
    // platform clock: the logger is not what a test with a clock of its own
    // is about, and a wait on a clock that never moves (or is gone) would
    // keep lines in memory until exit, or hang the exit itself.
    std::atomic<bool> flusherStarted{false};
    bool flusherStop = false;
    VPLThread__t flusher = VPLTHREAD_INVALID;
    pthread_mutex_t flusherMutex;
    pthread_cond_t flusherCond;

    LogState() { initFlusherSync(); }

    void initFlusherSync()
    {
        pthread_mutex_init(&flusherMutex, nullptr);
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&flusherCond, &attr);
        pthread_condattr_destroy(&attr);
    }
};

LogState& state()
{
    // Never destroyed: threads may still log while the process exits.
    static LogState* s = new LogState();
    return *s;
}

std::mutex g_initMutex;

// Set while this thread holds the lock. The file calls made under it
// (status, switching, purging, special logs) report their failures through
// the platform trace, whose sink is this logger: such a line is written at
// once, without taking the lock again, which would deadlock or, worse, start
// another switch from inside the first.
__thread bool t_holdsLock __attribute__((tls_model("initial-exec"))) = false;

void lockLog(LogState& s)
{
    s.outMutex.lock();
    t_holdsLock = true;
}

void unlockLog(LogState& s)
{
    t_holdsLock = false;
    s.outMutex.unlock();
}

void nowFields(VPLTime_CalendarTime_t* f)
{
    VPLTime_NowLocalFields(f);
}

// The last component of path ("*" for null) and its length, for every
// line's header: the length comes from one strlen and the last separator
// from a walk back over the name alone, where a forward walk over the whole
// source path cost a tenth of a line.
const char* baseNameLen(const char* path, size_t* len)
{
    if (path == nullptr) {
        *len = 1;
        return "*";
    }
    size_t n = strlen(path);
    size_t start = n;
    while (start > 0 && path[start - 1] != '/' && path[start - 1] != '\\') {
        start--;
    }
    *len = n - start;
    return path + start;
}

const char* baseName(const char* path)
{
    size_t len;
    return baseNameLen(path, &len);
}

// The operating system's id of the calling thread, asked once per thread.
__thread uint64_t t_threadId __attribute__((tls_model("initial-exec"))) = 0;

uint64_t threadId()
{
    if (t_threadId == 0) {
        t_threadId = VPLThread_GetOSThreadId();
    }
    return t_threadId;
}

void writeAll(int fd, const char* data, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        data += n;
        len -= (size_t)n;
    }
}

char* putDigits(char* p, unsigned value, int width)
{
    for (int i = width - 1; i >= 0; i--) {
        p[i] = (char)('0' + value % 10);
        value /= 10;
    }
    return p + width;
}

char* putDecimal(char* p, unsigned long long value)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) {
        *p++ = digits[--n];
    }
    return p;
}

// The calling thread's id in decimal, made once per thread for the headers.
__thread char t_threadIdText[24] __attribute__((tls_model("initial-exec")));
__thread size_t t_threadIdLen __attribute__((tls_model("initial-exec"))) = 0;

char* putThreadId(char* p)
{
    if (t_threadIdLen == 0) {
        t_threadIdLen = (size_t)(putDecimal(t_threadIdText, (unsigned long long)threadId()) - t_threadIdText);
    }
    memcpy(p, t_threadIdText, t_threadIdLen);
    return p + t_threadIdLen;
}

// The line header "%02d:%02d:%02d.%06u%s|%llu|%s:%d:%s| " built by hand:
// formatting it through printf cost as much as everything else in a line.
// Returns its length, or -1 when a field is out of the range this handles
// or the header does not fit (printf then does it).
int formatHeader(char* dst, size_t cap, int level, const char* file, int line, const char* function,
                 const VPLTime_CalendarTime_t* t)
{
    if (t->hour < 0 || t->hour > 99 || t->min < 0 || t->min > 99 || t->sec < 0 || t->sec > 99 || t->usec < 0 ||
        t->usec > 999999) {
        return -1;
    }
    size_t baseLen;
    const char* base = baseNameLen(file, &baseLen);
    const char* fn = function ? function : "<n/a>";
    size_t tagLen = strlen(kLevelTags[level]);
    size_t fnLen = strlen(fn);
    // Time 15, tag, two ids of at most 20 digits and a sign, separators 6.
    if (15 + tagLen + 20 + baseLen + 12 + fnLen + 6 >= cap) {
        return -1;
    }
    char* p = dst;
    p = putDigits(p, (unsigned)t->hour, 2);
    *p++ = ':';
    p = putDigits(p, (unsigned)t->min, 2);
    *p++ = ':';
    p = putDigits(p, (unsigned)t->sec, 2);
    *p++ = '.';
    p = putDigits(p, (unsigned)t->usec, 6);
    memcpy(p, kLevelTags[level], tagLen);
    p += tagLen;
    *p++ = '|';
    p = putThreadId(p);
    *p++ = '|';
    memcpy(p, base, baseLen);
    p += baseLen;
    *p++ = ':';
    if (line < 0) {
        *p++ = '-';
        p = putDecimal(p, 0ull - (unsigned long long)(long long)line);
    } else {
        p = putDecimal(p, (unsigned long long)line);
    }
    *p++ = ':';
    memcpy(p, fn, fnLen);
    p += fnLen;
    *p++ = '|';
    *p++ = ' ';
    *p = '\0';
    return (int)(p - dst);
}

// Bytes kept up to the capacity (one place left for the NUL), all counted.
struct FormatOut {
    char* buf;
    size_t cap;
    size_t len = 0;

    void put(const char* text, size_t n)
    {
        if (len + 1 < cap) {
            size_t room = cap - 1 - len;
            memcpy(buf + len, text, n < room ? n : room);
        }
        len += n;
    }
    void putUnsigned(unsigned long long value, unsigned base, bool upper)
    {
        const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        char text[24];
        int n = 0;
        do {
            text[sizeof(text) - 1 - n++] = digits[value % base];
            value /= base;
        } while (value != 0);
        put(text + sizeof(text) - n, (size_t)n);
    }
    void putSigned(long long value)
    {
        if (value < 0) {
            put("-", 1);
            putUnsigned(0ull - (unsigned long long)value, 10, false);
        } else {
            putUnsigned((unsigned long long)value, 10, false);
        }
    }
};

// vsnprintf's result (the same bytes, the same count) for the formats nearly
// every line uses: conversions without flags, width or precision. The C
// library's general formatter cost a third of a short line. At any other
// conversion this gives up (false) before taking its argument, and the
// caller hands the whole format to the C library from the start; the one
// pass over the format both decides and formats.
bool formatPlain(char* buf, size_t cap, const char* fmt, va_list ap, int* result)
{
    FormatOut out{buf, cap};
    const char* p = fmt;
    while (*p != '\0') {
        const char* run = p;
        while (*p != '\0' && *p != '%') {
            p++;
        }
        out.put(run, (size_t)(p - run));
        if (*p == '\0') {
            break;
        }
        p++;
        int longs = 0;
        bool size = false;
        if (*p == 'l') {
            longs = 1;
            p++;
            if (*p == 'l') {
                longs = 2;
                p++;
            }
        } else if (*p == 'z') {
            size = true;
            p++;
        }
        const char c = *p++;
        const bool sized = longs > 0 || size;
        if (sized && (c == 's' || c == 'p' || c == 'c' || c == '%')) {
            return false;
        }
        switch (c) {
        case 'd':
        case 'i':
            if (size) {
                out.putSigned((long long)va_arg(ap, ssize_t));
            } else if (longs == 2) {
                out.putSigned(va_arg(ap, long long));
            } else if (longs == 1) {
                out.putSigned(va_arg(ap, long));
            } else {
                out.putSigned(va_arg(ap, int));
            }
            break;
        case 'u':
        case 'x':
        case 'X': {
            unsigned long long value;
            if (size) {
                value = va_arg(ap, size_t);
            } else if (longs == 2) {
                value = va_arg(ap, unsigned long long);
            } else if (longs == 1) {
                value = va_arg(ap, unsigned long);
            } else {
                value = va_arg(ap, unsigned);
            }
            out.putUnsigned(value, c == 'u' ? 10 : 16, c == 'X');
            break;
        }
        case 's': {
            const char* text = va_arg(ap, const char*);
            if (text == nullptr) {
                text = "(null)";
            }
            out.put(text, strlen(text));
            break;
        }
        case 'p': {
            void* pointer = va_arg(ap, void*);
            if (pointer == nullptr) {
                out.put("(nil)", 5);
            } else {
                out.put("0x", 2);
                out.putUnsigned((unsigned long long)(uintptr_t)pointer, 16, false);
            }
            break;
        }
        case 'c': {
            const char ch = (char)(unsigned char)va_arg(ap, int);
            out.put(&ch, 1);
            break;
        }
        case '%':
            out.put("%", 1);
            break;
        default:
            return false;
        }
    }
    if (cap > 0) {
        buf[out.len < cap ? out.len : cap - 1] = '\0';
    }
    *result = out.len > (size_t)INT_MAX ? -1 : (int)out.len;
    return true;
}

// vsnprintf, by the quick way when the format allows it.
int formatMessage(char* buf, size_t cap, const char* fmt, va_list ap)
{
    if (fmt != nullptr) {
        va_list plain;
        va_copy(plain, ap);
        int n = 0;
        bool done = formatPlain(buf, cap, fmt, plain, &n);
        va_end(plain);
        if (done) {
            return n;
        }
    }
    return vsnprintf(buf, cap, fmt, ap);
}

// Writes out both buffers; outMutex held.
void flushLocked(LogState& s)
{
    if (s.fileLen > 0) {
        if (VPLFile_IsValidHandle(s.fd)) {
            writeAll(s.fd, s.fileBuf, s.fileLen);
        }
        s.fileLen = 0;
    }
    if (s.stdoutLen > 0) {
        writeAll(STDOUT_FILENO, s.stdoutBuf, s.stdoutLen);
        s.stdoutLen = 0;
    }
}

void flushAll(LogState& s)
{
    std::lock_guard<OutLock> guard(s.outMutex);
    flushLocked(s);
}

// Adds a line to a buffer, writing the buffer out first when the line does
// not fit and the line itself at once when it is larger than the buffer.
void bufferLine(char* buf, size_t& used, int fd, const char* line, size_t len)
{
    if (used + len > kOutBufSize) {
        writeAll(fd, buf, used);
        used = 0;
    }
    if (len >= kOutBufSize) {
        writeAll(fd, line, len);
        return;
    }
    memcpy(buf + used, line, len);
    used += len;
}

// The moment `micros` from now on the system's monotonic clock.
struct timespec monotonicAfter(VPLTime__t micros)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += (time_t)(micros / 1000000u);
    t.tv_nsec += (long)(micros % 1000000u) * 1000;
    if (t.tv_nsec >= 1000000000) {
        t.tv_nsec -= 1000000000;
        t.tv_sec++;
    }
    return t;
}

void* flusherMain(void*)
{
    LogState& s = state();
    pthread_mutex_lock(&s.flusherMutex);
    while (!s.flusherStop) {
        const struct timespec due = monotonicAfter(kFlushInterval);
        // A wake-up before the second is over (spurious or not) waits on
        // for the rest of it, unless it is the stop.
        while (!s.flusherStop && pthread_cond_timedwait(&s.flusherCond, &s.flusherMutex, &due) != ETIMEDOUT) {
        }
        if (s.flusherStop) {
            break;
        }
        pthread_mutex_unlock(&s.flusherMutex);
        flushAll(s);
        pthread_mutex_lock(&s.flusherMutex);
    }
    pthread_mutex_unlock(&s.flusherMutex);
    return nullptr;
}

void stopFlusher(LogState& s)
{
    VPLThread__t thread = VPLTHREAD_INVALID;
    pthread_mutex_lock(&s.flusherMutex);
    if (s.flusherStarted.load()) {
        s.flusherStop = true;
        pthread_cond_signal(&s.flusherCond);
        thread = s.flusher;
        s.flusher = VPLTHREAD_INVALID;
    }
    pthread_mutex_unlock(&s.flusherMutex);
    if (thread != VPLTHREAD_INVALID) {
        VPLThread_Join(&thread, nullptr);
    }
    // A later line starts a new one (unless writing through).
    s.flusherStarted = false;
}

void atExit()
{
    LOGShutdown();
}

void startFlusher(LogState& s)
{
    pthread_mutex_lock(&s.flusherMutex);
    if (!s.flusherStarted.load() && !s.writeThrough.load()) {
        // Marked first: a failure below is reported through this logger,
        // which must not try again from inside.
        s.flusherStarted = true;
        s.flusherStop = false;
        VPLThread__attr_t attr;
        VPLThread_AttrInit(&attr);
        VPLThread_AttrSetStackSize(&attr, 64 * 1024);
        if (VPLThread_Create(&s.flusher, flusherMain, nullptr, &attr) != VPL_OK) {
            // Without the writer nothing would empty the buffers on time.
            s.flusher = VPLTHREAD_INVALID;
            s.writeThrough = true;
        }
        VPLThread_AttrDestroy(&attr);
    }
    pthread_mutex_unlock(&s.flusherMutex);
}

// A forked child has only the thread that forked: no background writer, and
// the lines waiting in the buffers are the parent's to write.
void forkPrepare()
{
    state().outMutex.lock();
}

void forkParent()
{
    state().outMutex.unlock();
}

void forkChild()
{
    LogState& s = state();
    s.fileLen = 0;
    s.stdoutLen = 0;
    s.outMutex.unlock();
    s.flusherStarted = false;
    s.flusher = VPLTHREAD_INVALID;
    s.initFlusherSync();
    t_threadId = 0;
    t_threadIdLen = 0;
}

// Counts bytes for the current file; outMutex held.
void addFileBytes(LogState& s, size_t len)
{
    s.fileBytes += len;
    if (s.fileBytes >= kSwitchSize && !s.sizeDue.load(std::memory_order_relaxed)) {
        s.sizeDue = true;
    }
}

// Hands a finished line to the special logs, the current file and standard
// output; the lock held.
void emitLocked(LogState& s, int level, const char* line, size_t len)
{
    bool toFile = s.writeToFile.load();
    if (toFile) {
        for (auto& sp : s.specials) {
            if (sp->finished.load()) {
                continue;
            }
            if (sp->written.fetch_add((int64_t)len) >= (int64_t)sp->maxSize) {
                sp->finished = true;
                continue;
            }
            writeAll(sp->fd, line, len);
        }
    }
    toFile = toFile && VPLFile_IsValidHandle(s.fd);
    // With a file to write, standard output gets the file's buffering;
    // without one, it is the only record and gets every line at once.
    bool buffered = toFile && !s.writeThrough.load(std::memory_order_relaxed);
    if (!buffered) {
        // Lines still waiting from before go first, to keep the order.
        flushLocked(s);
        if (s.writeToStdout) {
            writeAll(STDOUT_FILENO, line, len);
        }
        if (toFile) {
            writeAll(s.fd, line, len);
            addFileBytes(s, len);
        }
        return;
    }
    bufferLine(s.fileBuf, s.fileLen, s.fd, line, len);
    addFileBytes(s, len);
    if (s.writeToStdout) {
        bufferLine(s.stdoutBuf, s.stdoutLen, STDOUT_FILENO, line, len);
    }
    // Errors go out at once: they are what a crash must not lose.
    if (level >= LOG_LEVEL_ERROR) {
        flushLocked(s);
        return;
    }
    if (!s.flusherStarted.load(std::memory_order_relaxed)) {
        // A failure to start it is reported through this logger, which
        // then writes at once: flusherStarted is raised first.
        startFlusher(s);
    }
}

// One line formatted, header and message, ending with a newline.
struct FormattedLine {
    char stackBuf[kStackLine + 1];
    char* heapBuf = nullptr;
    const char* text = nullptr;
    size_t len = 0;

    FormattedLine() = default;
    FormattedLine(const FormattedLine&) = delete;
    FormattedLine& operator=(const FormattedLine&) = delete;
    ~FormattedLine() { free(heapBuf); }
};

// Formats one line; takes no lock and touches no shared state.
void formatLine(FormattedLine* fl, int level, const char* file, int line, const char* function,
                const VPLTime_CalendarTime_t* t, const char* fmt, va_list ap)
{
    char* out = fl->stackBuf;
    // The header is made in place, at the start of the line's buffer.
    char* header = fl->stackBuf;
    int hlen = formatHeader(header, kStackLine, level, file, line, function, t);
    if (hlen < 0) {
        hlen = snprintf(header, kStackLine, "%02d:%02d:%02d.%06u%s|%llu|%s:%d:%s| ", t->hour, t->min, t->sec,
                        (unsigned)t->usec, kLevelTags[level], (unsigned long long)threadId(), baseName(file), line,
                        function ? function : "<n/a>");
    }
    std::string longHeader;
    if (hlen < 0) {
        hlen = 0;
        header[0] = '\0';
    } else if ((size_t)hlen >= kStackLine) {
        // Only an absurd file or function name gets here.
        longHeader.resize((size_t)hlen + 1);
        snprintf(longHeader.data(), longHeader.size(), "%02d:%02d:%02d.%06u%s|%llu|%s:%d:%s| ", t->hour, t->min, t->sec,
                 (unsigned)t->usec, kLevelTags[level], (unsigned long long)threadId(), baseName(file), line,
                 function ? function : "<n/a>");
        longHeader.resize((size_t)hlen);
    }
    const char* hdr = longHeader.empty() ? header : longHeader.c_str();

    // One formatting pass when the line fits the stack buffer, the usual
    // case; a second one into an exact allocation when it does not.
    va_list ap2;
    int mlen = -1;
    if ((size_t)hlen < kStackLine) {
        va_copy(ap2, ap);
        mlen = formatMessage(out + hlen, kStackLine - (size_t)hlen, fmt, ap2);
        va_end(ap2);
    } else {
        va_copy(ap2, ap);
        mlen = formatMessage(nullptr, 0, fmt, ap2);
        va_end(ap2);
    }
    if (mlen < 0) {
        mlen = 0;
        out[hlen < (int)kStackLine ? hlen : 0] = '\0';
    }
    size_t total = (size_t)hlen + (size_t)mlen;
    size_t len;
    if (total < kStackLine) {
        len = total;
    } else {
        fl->heapBuf = static_cast<char*>(malloc(total + 2));
        if (fl->heapBuf != nullptr) {
            out = fl->heapBuf;
            memcpy(out, hdr, (size_t)hlen);
            va_copy(ap2, ap);
            formatMessage(out + hlen, (size_t)mlen + 1, fmt, ap2);
            va_end(ap2);
            len = total;
        } else {
            // Out of memory: the first 252 bytes and "...".
            size_t keep = 252;
            size_t hcopy = std::min((size_t)hlen, keep);
            if (hdr != out) {
                memcpy(out, hdr, hcopy);
            }
            if (hcopy < keep) {
                va_copy(ap2, ap);
                formatMessage(out + hcopy, keep - hcopy + 1, fmt, ap2);
                va_end(ap2);
            }
            memcpy(out + keep, "...", 3);
            len = 255;
        }
    }
    if (len == 0 || out[len - 1] != '\n') {
        out[len++] = '\n';
    }

    fl->text = out;
    fl->len = len;
}

// Formats one line and writes it to every output; the lock held.
void log_vprint(int level, const char* file, int line, const char* function, const VPLTime_CalendarTime_t* t,
                const char* fmt, va_list ap)
{
    FormattedLine fl;
    formatLine(&fl, level, file, line, function, t, fmt, ap);
    emitLocked(state(), level, fl.text, fl.len);
}

void log_print(int level, const char* function, const VPLTime_CalendarTime_t* t, const char* fmt, ...)
    VPL_PRINTF_LIKE(4, 5);
void log_print(int level, const char* function, const VPLTime_CalendarTime_t* t, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_vprint(level, __FILE__, __LINE__, function, t, fmt, ap);
    va_end(ap);
}

bool switchDue(const LogState& s, int today, int64_t size)
{
    return today != s.day || ((uint64_t)size >= kSwitchSize && s.maxTotal != 0);
}

void purgeOldLogs(LogState& s, const VPLTime_CalendarTime_t* t)
{
    std::string dir = s.logRoot + "/" + s.appName;
    log_print(LOG_LEVEL_ALWAYS, "log_redirect", t, "Purging old logs \"%s\"", dir.c_str());
    VPLFS_stat__t st;
    if (!VPLFile_IsValidHandle(s.fd) || VPLFS_Stat(s.path.c_str(), &st) != VPL_OK) {
        return;
    }
    VPLFS_dir__t d = nullptr;
    if (VPLFS_Opendir(dir.c_str(), &d) != VPL_OK) {
        return;
    }
    std::vector<std::string> paths;
    uint64_t total = 0;
    bool passed = false;
    VPLFS_dirent__t entry;
    while (VPLFS_Readdir(&d, &entry) == VPL_OK) {
        if (strncmp(entry.filename, s.appName.c_str(), s.appName.size()) != 0) {
            continue;
        }
        std::string full = dir + "/" + entry.filename;
        if (entry.type != VPLFS_TYPE_FILE) {
            // Some file systems do not tell entry types in listings; ask the
            // file itself so that old logs there are purged too.
            VPLFS_stat__t est;
            if (entry.type == VPLFS_TYPE_DIR || VPLFS_Stat(full.c_str(), &est) != VPL_OK ||
                est.type != VPLFS_TYPE_FILE) {
                continue;
            }
        }
        if (!passed) {
            VPLFS_stat__t fst;
            if (VPLFS_Stat(full.c_str(), &fst) == VPL_OK) {
                total += (uint64_t)fst.size;
            }
            passed = s.maxTotal != 0 && total > s.maxTotal;
        }
        paths.push_back(std::move(full));
    }
    VPLFS_Closedir(&d);
    std::sort(paths.begin(), paths.end(), std::greater<std::string>());
    size_t counted = paths.size();
    for (size_t i = paths.size(); i > 0 && counted > (size_t)s.maxFiles; i--) {
        // The file just opened is never purged, even when a clock set back
        // gave it a name that sorts before the older ones: deleting it would
        // lose every line until the next switch.
        if (paths[i - 1] == s.path) {
            continue;
        }
        int rc = VPLFile_Delete(paths[i - 1].c_str());
        log_print(LOG_LEVEL_ALWAYS, "log_redirect", t, "Delete \"%s\": %d", paths[i - 1].c_str(), rc);
        counted--;
        if (!(s.sizeLimitSet || passed)) {
            break;
        }
    }
}

// Switches to a new log file; the lock held.
void log_redirect(LogState& s, const VPLTime_CalendarTime_t* t)
{
    int64_t size = 0;
    bool gone = false;
    if (VPLFile_IsValidHandle(s.fd)) {
        size = (int64_t)s.fileBytes;
        VPLFS_stat__t st;
        int rc = VPLFS_Stat(s.path.c_str(), &st);
        if (rc != VPL_OK) {
            log_print(LOG_LEVEL_WARN, "log_redirect", t, "Failed to stat (%s).", s.path.c_str());
            // Lines written to a file someone deleted are lost to everyone:
            // start a new one.
            gone = rc == VPL_ERR_NOENT;
        }
    }
    if (gone || switchDue(s, t->day, size)) {
        char newPath[1024];
        snprintf(newPath, sizeof(newPath), "%s/%s/%s.%d%02d%02d_%02d%02d%02d_%06d.log", s.logRoot.c_str(),
                 s.appName.c_str(), s.appName.c_str(), t->year, t->month, t->day, t->hour, t->min, t->sec, t->usec);
        if (LOG_CreateParentDirs(newPath) != 0) {
            fprintf(stderr, "\nERROR: Failed to create parent dir for \"%s\"\n", newPath);
        }
        if (VPLFile_IsValidHandle(s.fd)) {
            log_print(LOG_LEVEL_ALWAYS, "log_redirect", t, "Time to switch to new log file (%s); closing this log.",
                      newPath);
            // Everything for the old file goes there before it closes.
            flushLocked(s);
            VPLFile_Close(s.fd);
            s.fd = VPLFILE_INVALID_HANDLE;
        }
        VPLFile_handle_t fd =
            VPLFile_Open(newPath, VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_APPEND | VPLFILE_OPENFLAG_READWRITE, 0600);
        flushLocked(s);
        s.fd = fd;
        s.fileBytes = 0;
        s.sizeDue = false;
        s.seenStamp = t->hour * 3600 + t->min * 60 + t->sec;
        s.day = t->day;
        if (VPLFile_IsValidHandle(s.fd)) {
            s.path = newPath;
            log_print(LOG_LEVEL_ALWAYS, "log_redirect", t, "Now writing to log file \"%s\"", newPath);
        } else {
            s.path.clear();
            fprintf(stderr, "\nERROR: Failed to open log file \"%s\"\n", newPath);
            log_print(LOG_LEVEL_ERROR, "log_redirect", t, "Failed to open log file \"%s\"", newPath);
        }
        purgeOldLogs(s, t);
    }
}

// Initialises once; true when this call did it.
bool doInit(const char* appPath, const char* rootDir)
{
    std::lock_guard<std::mutex> guard(g_initMutex);
    LogState& s = state();
    if (s.initialised.load()) {
        return false;
    }
    lockLog(s);
    std::string name = "null";
    if (appPath != nullptr) {
        name = baseName(appPath);
        if (name.empty()) {
            name = "null";
        }
        if (name.size() > 63) {
            name.resize(63);
        }
    }
    s.appName = name;
    s.logRoot.clear();
    if (rootDir != nullptr) {
        std::string root(rootDir);
        if (root.size() > 517) {
            root.resize(517);
        }
        s.logRoot = root + "/logs";
    }
    s.day = -1;
    s.initialised = true;
    unlockLog(s);
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        pthread_atfork(forkPrepare, forkParent, forkChild);
        atexit(atExit);
    }
    // Outside the lock: starting the trace writes lines through this logger.
    VPLTrace_Init(LOG_VPLTraceCallback);
    return true;
}

void checkInit()
{
    if (state().initialised.load()) {
        return;
    }
    if (doInit(nullptr, nullptr)) {
        LOGWrite(LOG_LEVEL_WARN, __FILE__, __LINE__, __func__,
                 "NOTE: Please call LOGInit() before other any log functions to avoid race conditions!");
    }
}

} // namespace

void LOGInit(const char* appPath, const char* rootDir)
{
    if (!doInit(appPath, rootDir)) {
        LOGWrite(LOG_LEVEL_WARN, __FILE__, __LINE__, __func__,
                 "LOGInit() was called more than once; ignoring new values");
    }
}

void LOGWrite(int level, const char* file, int line, const char* function, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    LOGWriteV(level, file, line, function, fmt, ap);
    va_end(ap);
}

void LOGWriteV(int level, const char* file, int line, const char* function, const char* fmt, va_list ap)
{
    if (level < 0 || level >= LOG_NUM_LEVELS || !LOG_levelOn[level].load(std::memory_order_relaxed)) {
        return;
    }
    LogState& s = state();
    VPLTime_CalendarTime_t t;
    if (t_holdsLock) {
        nowFields(&t);
        log_vprint(level, file, line, function, &t, fmt, ap);
        return;
    }
    checkInit();
    nowFields(&t);
    FormattedLine fl;
    formatLine(&fl, level, file, line, function, &t, fmt, ap);
    lockLog(s);
    if (!s.logRoot.empty()) {
        int64_t size = s.sizeDue.load(std::memory_order_relaxed) ? (int64_t)kSwitchSize : 0;
        // Once a second one line checks that the file is still there.
        int stamp = t.hour * 3600 + t.min * 60 + t.sec;
        bool check = VPLFile_IsValidHandle(s.fd) && s.seenStamp.load(std::memory_order_relaxed) != stamp;
        if (check) {
            s.seenStamp.store(stamp, std::memory_order_relaxed);
        }
        VPLFS_stat__t st;
        if (switchDue(s, t.day, size) || (check && VPLFS_Stat(s.path.c_str(), &st) != VPL_OK)) {
            // This line's time was read before the lock, and another thread
            // may have opened the next day's file since: whether a switch is
            // due, and the new file's name, go by the time now.
            VPLTime_CalendarTime_t now;
            nowFields(&now);
            log_redirect(s, &now);
        }
    }
    emitLocked(s, level, fl.text, fl.len);
    unlockLog(s);
}

void LOGEnableLevel(int level, bool enable)
{
    checkInit();
    if (level < 0 || level >= LOG_NUM_LEVELS) {
        return;
    }
    LogState& s = state();
    lockLog(s);
    LOG_levelOn[level] = enable;
    unlockLog(s);
}

void LOGSetMaxTotalLogSize(uint64_t maxTotalSize)
{
    LogState& s = state();
    if (!s.initialised.load()) {
        return;
    }
    lockLog(s);
    if (maxTotalSize == 0) {
        s.maxTotal = 0;
        s.maxFiles = 3;
    } else {
        if (maxTotalSize < kDefaultMaxTotal) {
            maxTotalSize = kDefaultMaxTotal;
        }
        s.maxTotal = maxTotalSize;
        uint64_t files = maxTotalSize / kSwitchSize;
        s.maxFiles = files > (uint64_t)INT32_MAX ? INT32_MAX : (int)files;
        s.sizeLimitSet = true;
    }
    unlockLog(s);
}

bool LOGSetWriteToFile(bool writeToFile)
{
    return state().writeToFile.exchange(writeToFile);
}

void LOGStartSpecialLog(const char* name, int maxSize)
{
    LogState& s = state();
    if (!s.initialised.load() || name == nullptr) {
        return;
    }
    lockLog(s);
    // Without a log root there is no place for it (not the file-system root).
    if (s.logRoot.empty()) {
        unlockLog(s);
        return;
    }
    VPLTime_CalendarTime_t t;
    nowFields(&t);
    std::string path = s.logRoot + "/" + s.appName + "/special_logs/" + name;
    if (path.size() > 1023) {
        path.resize(1023);
    }
    auto gone = [&](const std::unique_ptr<SpecialLog>& sp) {
        if (sp->finished.load() || sp->path == path) {
            VPLFile_Close(sp->fd);
            return true;
        }
        return false;
    };
    s.specials.erase(std::remove_if(s.specials.begin(), s.specials.end(), gone), s.specials.end());
    if (LOG_CreateParentDirs(path.c_str()) != 0) {
        fprintf(stderr, "\nERROR: Failed to create dir \"%s\"\n", name);
    }
    VPLFile_handle_t fd = VPLFile_Open(
        path.c_str(), VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_TRUNCATE | VPLFILE_OPENFLAG_READWRITE, 0600);
    if (!VPLFile_IsValidHandle(fd)) {
        fprintf(stderr, "\nERROR: Failed to open special log file \"%s\"\n", path.c_str());
        log_print(LOG_LEVEL_ERROR, "LOGStartSpecialLog", &t, "Failed to open special log file \"%s\": %d", path.c_str(),
                  fd);
        unlockLog(s);
        return;
    }
    log_print(LOG_LEVEL_ALWAYS, "LOGStartSpecialLog", &t, "Now start writing to special log file \"%s\"", path.c_str());
    std::unique_ptr<SpecialLog> sp(new (std::nothrow) SpecialLog);
    if (!sp) {
        log_print(LOG_LEVEL_ERROR, "LOGStartSpecialLog", &t, "Failed to allocate memory");
        VPLFile_Close(fd);
    } else {
        sp->maxSize = maxSize;
        sp->fd = fd;
        sp->finished = false;
        sp->path = path;
        s.specials.push_back(std::move(sp));
    }
    unlockLog(s);
}

void LOGStopSpecialLogs(void)
{
    LogState& s = state();
    if (!s.initialised.load()) {
        return;
    }
    lockLog(s);
    for (auto& sp : s.specials) {
        VPLFile_Close(sp->fd);
    }
    s.specials.clear();
    unlockLog(s);
}

void LOG_VPLTraceCallback(int level, const char* file, int line, const char* function, int /*newline*/, int /*grp*/,
                          int /*subgrp*/, const char* fmt, va_list ap)
{
    static const int kMap[] = {6, 5, 4, 3, 2, 1, 1, 0}; // trace levels -1 .. 6
    int logLevel = (level >= -1 && level <= 6) ? kMap[level + 1] : LOG_LEVEL_CRITICAL;
    LOGWriteV(logLevel, file, line, function, fmt, ap);
}

int LOG_CreateParentDirs(const char* path)
{
    if (path == nullptr) {
        return -1;
    }
    char* copy = strdup(path);
    if (copy == nullptr) {
        return -1;
    }
    int rv = 0;
    for (char* p = copy + 1; *p; p++) {
        if (*p != '/') {
            continue;
        }
        *p = '\0';
        int rc = VPLDir_Create(copy, 0700);
        *p = '/';
        if (rc != VPL_OK && rc != VPL_ERR_EXIST) {
            rv = rc;
            break;
        }
    }
    free(copy);
    return rv;
}

void LOGShutdown(void)
{
    LogState& s = state();
    s.writeThrough = true;
    stopFlusher(s);
    flushAll(s);
}

int LOG_FormatForTest(char* buf, size_t cap, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = formatMessage(buf, cap, fmt, ap);
    va_end(ap);
    return n;
}

void LOG_FlushForTest(void)
{
    flushAll(state());
}

void LOG_ResetForTest(void)
{
    // A later line starts a fresh background writer.
    stopFlusher(state());
    std::lock_guard<std::mutex> guard(g_initMutex);
    LogState& s = state();
    lockLog(s);
    for (auto& sp : s.specials) {
        VPLFile_Close(sp->fd);
    }
    s.specials.clear();
    VPLFile_handle_t fd;
    flushLocked(s);
    fd = s.fd;
    s.fd = VPLFILE_INVALID_HANDLE;
    s.fileBytes = 0;
    s.sizeDue = false;
    if (VPLFile_IsValidHandle(fd)) {
        VPLFile_Close(fd);
    }
    s.path.clear();
    s.seenStamp = -1;
    s.day = -1;
    s.appName = "null";
    s.logRoot.clear();
    for (int i = 0; i < LOG_NUM_LEVELS; i++) {
        LOG_levelOn[i] = kLevelDefaults[i];
    }
    s.writeToFile = true;
    s.maxTotal = kDefaultMaxTotal;
    s.maxFiles = kDefaultMaxFiles;
    s.sizeLimitSet = false;
    s.initialised = false;
    unlockLog(s);
}

void LOG_GetLimitsForTest(uint64_t* maxTotal, int* maxFiles, bool* sizeLimitSet)
{
    LogState& s = state();
    lockLog(s);
    *maxTotal = s.maxTotal;
    *maxFiles = s.maxFiles;
    *sizeLimitSet = s.sizeLimitSet;
    unlockLog(s);
}
