/*
 * Gives tests scratch folders, whole-file and hex helpers, a view of the process's own threads
 * through /proc, commands run through popen, and a loopback port that accepts nothing. The TempDir
 * and RefusingPort constructors throw on failure, so a test never goes on without its folder or
 * port. The helpers build on each other: ThreadCountFallsTo polls ThreadCount, which counts
 * ListFolder's names, and Curl gets its body through ReadFile. ExitWhileAWorkerEnds stands apart,
 * since it ends the process.
 */
#include "test_support.h"
#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vpl_types.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace zaz::test {

TempDir::TempDir()
{
    std::string base = std::filesystem::temp_directory_path().string() + "/zaz-test-XXXXXX";
    std::vector<char> buf(base.begin(), base.end());
    // mkdtemp replaces the X's in place, so it needs a writable buffer with its own terminator,
    // which the copied range lacks.
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = buf.data();
}

TempDir::~TempDir()
{
    // With ec a failed removal is not thrown; an exception leaving a destructor would end the
    // program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const
{
    return path_ + "/" + name;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

std::vector<std::string> ListFolder(const std::string& path)
{
    std::vector<std::string> names;
    std::error_code ec;
    // With ec a folder that cannot be opened gives the end iterator at once, so names stays empty.
    for (const auto& e : std::filesystem::directory_iterator(path, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

size_t ThreadCount()
{
    return ListFolder("/proc/self/task").size();
}

bool ThreadAsleep(long tid)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/task/%ld/stat", tid);
    FILE* f = fopen(path, "r");
    if (f == nullptr) {
        return false;
    }
    char line[512] = {};
    const bool read = fgets(line, sizeof(line), f) != nullptr;
    fclose(f);
    // The state follows the name, which is in parentheses and may hold any
    // byte.
    const char* end = read ? strrchr(line, ')') : nullptr;
    // For "7 (a) R) S 1" the last parenthesis leads to S, where the first would lead to R.
    return end != nullptr && end[1] == ' ' && end[2] == 'S';
}

bool ThreadCountFallsTo(size_t most)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (ThreadCount() > most) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string Bytes(const std::string& hex)
{
    std::string out;
    // Holds the first digit of a pair, or -1 between pairs. Skipped characters leave it alone, so
    // "0 A" still gives byte 10; an unpaired last digit is dropped.
    int high = -1;
    for (char c : hex) {
        int v = VPL_HexDigitValue(c);
        if (v < 0) {
            continue;
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>((high << 4) | v));
            high = -1;
        }
    }
    return out;
}

void ExitWhileAWorkerEnds(const std::function<bool()>& request)
{
    std::mutex m;
    std::condition_variable cv;
    int step = 0;
    std::thread worker([&] {
        if (!request()) {
            // Ends the whole process from the worker, as the main thread would otherwise wait for
            // step 1 forever.
            _exit(2);
        }
        std::unique_lock<std::mutex> lock(m);
        step = 1;
        cv.notify_all();
        // Waiting releases m, so the main thread can see step 1, and keeps this thread alive
        // through OPENSSL_cleanup.
        cv.wait(lock, [&] { return step == 2; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return step == 1; });
    }
    OPENSSL_cleanup();
    {
        std::lock_guard<std::mutex> lock(m);
        step = 2;
    }
    cv.notify_all();
    worker.join();
    exit(0);
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Moving on by one finds overlapping places: "aa" stands twice in "aaa", at 0 and 1.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that c >> 4 stays within 0 to 15; a negative char would index before the table.
    for (unsigned char c : bytes) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string CommandOutput(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) {
        out.append(buffer, n);
    }
    pclose(p);
    return out;
}

CurlAnswer Curl(const std::string& method, uint16_t port, const std::string& path,
                const std::vector<std::string>& headers, const std::string& bodyFile, const std::string& outFile)
{
    // The body goes to outFile, which leaves only the status code on the pipe. Values are quoted
    // as they stand, so none may hold a single quote.
    std::string cmd = "curl -s -X " + method + " -o '" + outFile + "' -w '%{http_code}'";
    for (const std::string& h : headers) {
        cmd += " -H '" + h + "'";
    }
    if (!bodyFile.empty()) {
        cmd += " -H 'Content-Type: application/json' --data-binary '@" + bodyFile + "'";
    }
    cmd += " 'http://127.0.0.1:" + std::to_string(port) + path + "'";
    CurlAnswer a;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return a;
    }
    char buf[64] = {0};
    size_t n = fread(buf, 1, sizeof(buf) - 1, p);
    buf[n] = '\0';
    pclose(p);
    a.status = atoi(buf);
    a.body = ReadFile(outFile);
    std::error_code ec;
    std::filesystem::remove(outFile, ec);
    return a;
}

RefusingPort::RefusingPort()
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname then
    // writes into a.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<struct sockaddr*>(&a), len) != 0 ||
        getsockname(fd_, reinterpret_cast<struct sockaddr*>(&a), &len) != 0) {
        if (fd_ >= 0) {
            // The destructor does not run when the constructor throws, so the socket is closed
            // here.
            close(fd_);
        }
        throw std::runtime_error("no loopback port to refuse connections on");
    }
    port_ = ntohs(a.sin_port);
}

RefusingPort::~RefusingPort()
{
    close(fd_);
}

} // namespace zaz::test
