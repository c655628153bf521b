// Helpers shared by the tests: a temporary folder that cleans up after itself,
// whole-file reads and writes, hex views of bytes for wire-form tables, and a
// local HTTP request sent by curl.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zaz::test {

// Whether this program runs under the thread checker. It takes a signal
// only where the thread next passes through one of its wrappers of the C
// library, on leaving a raw block or after taking a lock: a case cannot hold a
// thread by a signal where it sleeps.
#if defined(__SANITIZE_THREAD__)
#define ZAZ_TEST_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZAZ_TEST_THREAD_CHECKER 1
#endif
#endif
#ifdef ZAZ_TEST_THREAD_CHECKER
inline constexpr bool kThreadChecker = true;
#else
inline constexpr bool kThreadChecker = false;
#endif

// A fresh folder under the system's temporary directory, removed with all its
// contents when the object goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes a whole file, replacing it; returns false on failure.
bool WriteFile(const std::string& path, const std::string& content);
// The names in a folder, sorted (empty when it cannot be read): shows that a
// transfer left nothing behind.
std::vector<std::string> ListFolder(const std::string& path);
// What a shell command writes to its standard output (empty when it cannot
// run).
std::string CommandOutput(const std::string& command);
// The threads of this process now: shows that a module left none running.
size_t ThreadCount();
// Whether the thread of this process with the system id `tid` sleeps now
// (state S in the kernel's list; false for an id it does not list).
bool ThreadAsleep(long tid);
// Whether the process comes down to at most `most` threads within a minute:
// a thread that was joined can still stand in the kernel's list for a moment
// on a busy machine, while one left running never goes.
bool ThreadCountFallsTo(size_t most);
// For a death test's child: plays the process's exit while one of its
// threads is still ending. `request` runs on a thread of its own; OpenSSL's
// clean-up at exit comes while that thread still lives; then the thread ends
// and the process exits with 0, or with 2 when the request failed. What the
// request left of OpenSSL's per-thread state is then never freed, which the
// leak checker reports.
[[noreturn]] void ExitWhileAWorkerEnds(const std::function<bool()>& request);
// How often what stands in text, overlapping places included: a log line
// written once, not twice.
size_t Count(const std::string& text, const std::string& what);

// Bytes from hex digits of either case; every other character (blanks,
// line breaks) is skipped, so a table can group the bytes by field.
std::string Bytes(const std::string& hex);
// Upper-case hex with a blank between bytes ("08 0A"), readable in a failure.
std::string Hex(const std::string& bytes);

// A request to a service on the loopback address sent by curl, as another
// process sends it: headers are "Name: value" lines, and a JSON body is sent
// from bodyFile when one is named. The answer's body goes through outFile,
// which is removed afterwards. Status 0: curl got no answer.
struct CurlAnswer {
    int status = 0;
    std::string body;
};
CurlAnswer Curl(const std::string& method, uint16_t port, const std::string& path,
                const std::vector<std::string>& headers, const std::string& bodyFile, const std::string& outFile);

// A TCP port on 127.0.0.1 that refuses every connection at once (bound,
// never listening) while the object lives: where a test sends a host that
// no case of it may reach.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

} // namespace zaz::test
