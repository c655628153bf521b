/*
 * Reads the process's resident memory from /proc and turns an uncaught exception into a record for
 * an installed handler. Installing a handler also hooks std::terminate; on termination the active
 * exception is described with its call stack, the handler gets that record, and the process aborts
 * whether or not the handler returns.
 */
#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "fw_file.h"
#include "fw_process.h"

namespace fw {

std::optional<uint64_t> ProcessInfo::residentMemoryBytes(std::string* errorText)
{
    // Each failure leaves through here, so errorText may be null and is written on failure alone.
    auto fail = [errorText](std::string why) -> std::optional<uint64_t> {
        if (errorText) {
            *errorText = std::move(why);
        }
        return std::nullopt;
    };
    ErrorPtr error;
    auto data = readFile("/proc/self/statm", 4096, &error);
    if (!data) {
        return fail("/proc/self/statm: " + (error ? error->localizedDescription() : std::string("not readable")));
    }
    // "size resident shared text lib data dt", in pages.
    const std::string& text = data->bytes();
    size_t at = text.find(' ');
    if (at == std::string::npos) {
        return fail("/proc/self/statm has no resident field");
    }
    uint64_t pages = 0;
    size_t digits = 0;
    // Nineteen digits is the most that cannot overflow 64 bits. "5000 1200 ..." yields 1200 pages,
    // which at 4096 bytes a page is 4915200.
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 19; ++at, ++digits) {
        pages = pages * 10 + uint64_t(text[at] - '0');
    }
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (digits == 0 || pageSize <= 0) {
        return fail("/proc/self/statm has no resident field");
    }
    return pages * uint64_t(pageSize);
}

Exception::Exception(std::string name, std::string reason, Dictionary userInfo)
    : std::runtime_error(reason), name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo))
{
}

namespace {

std::mutex g_handlerMutex;
std::function<void(const UncaughtException&)> g_handler; // guarded by g_handlerMutex
std::atomic<bool> g_terminating{false};

std::string demangled(const char* name)
{
    int status = 0;
    // __cxa_demangle allocates with malloc, hence std::free as the deleter. A name it cannot
    // decode is returned as it came.
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

UncaughtException describeCurrent()
{
    UncaughtException record;
    std::exception_ptr current = std::current_exception();
    if (!current) {
        record.name = "std::terminate";
        record.reason = "no active exception";
    } else {
        // Rethrowing is how the type is found out. Exception derives from std::runtime_error, so
        // its clause has to come before std::exception or its name and userInfo would be lost.
        try {
            std::rethrow_exception(current);
        } catch (const Exception& e) {
            record.name = e.name();
            record.reason = e.reason();
            record.userInfo = e.userInfo();
        } catch (const std::exception& e) {
            record.name = demangled(typeid(e).name());
            record.reason = e.what();
        } catch (...) {
            // The thrown object is not a std::exception, so it offers no what(); its type name is
            // all that is recorded.
            const std::type_info* type = abi::__cxa_current_exception_type();
            record.name = type ? demangled(type->name()) : std::string("unknown");
        }
    }
    void* frames[128];
    const int count = backtrace(frames, 128);
    if (char** symbols = backtrace_symbols(frames, count)) {
        for (int i = 0; i < count; ++i) {
            record.callStackSymbols.emplace_back(symbols[i]);
        }
        // backtrace_symbols makes one allocation for the array and its strings, so a single free
        // releases both, after the strings are copied.
        std::free(symbols);
    }
    return record;
}

[[noreturn]] void onTerminate()
{
    // Only the first terminate records anything: a second one (from another
    // thread, or from inside the handler) must not loop.
    if (g_terminating.exchange(true)) {
        std::abort();
    }
    std::function<void(const UncaughtException&)> handler;
    {
        std::lock_guard<std::mutex> lock(g_handlerMutex);
        // The handler is copied and run unlocked, so it can call setUncaughtExceptionHandler()
        // without deadlock.
        handler = g_handler;
    }
    if (handler) {
        try {
            handler(describeCurrent());
        } catch (...) {
            std::abort();
        }
    }
    std::abort();
}

} // namespace

void setUncaughtExceptionHandler(std::function<void(const UncaughtException&)> handler)
{
    {
        std::lock_guard<std::mutex> lock(g_handlerMutex);
        // An empty handler is allowed: onTerminate() then goes straight to abort.
        g_handler = std::move(handler);
    }
    std::set_terminate(onTerminate);
}

} // namespace fw
