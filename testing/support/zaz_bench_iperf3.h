// iperf3 beside a benchmark on loopback: its server on a free port, ended
// however the program ends, and client runs that move a given byte count
// in 16 KiB writes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "zaz_bench_compare.h"

extern char** environ;

namespace zaz_bench {

class Iperf3 {
public:
    // Starts the server and waits until a client run of `bytes` gets
    // through; the program stops when it never does.
    Iperf3(const char* path, uint64_t bytes) : path_(path)
    {
        port_ = freePort();
        const std::string portText = std::to_string(port_);
        const char* argv[] = {path, "-s", "-B", "127.0.0.1", "-p", portText.c_str(), nullptr};
        // The server's report would bury the result lines.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&server(), path, &quiet, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&quiet);
        Require(spawned == 0, "iperf3 server start");
        KillOnEarlyEnd(server());
        atexit(&Iperf3::endServer);
        uint64_t moved = 0;
        for (int i = 0; i < 50 && moved == 0; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            moved = Send(bytes);
        }
        Require(moved == bytes, "iperf3 moves the bytes");
    }
    ~Iperf3() { endServer(); }
    Iperf3(const Iperf3&) = delete;
    Iperf3& operator=(const Iperf3&) = delete;

    // Bytes iperf3 reports as sent (all of them once the run ended) over
    // the given number of parallel streams, or 0 when it failed.
    uint64_t Send(uint64_t bytes, int streams = 1)
    {
        std::string cmd = std::string(path_) + " -J -c 127.0.0.1 -p " + std::to_string(port_) + " -l 16K -n " +
                          std::to_string(bytes) + " -P " + std::to_string(streams) + " 2>/dev/null";
        FILE* f = popen(cmd.c_str(), "r");
        if (f == nullptr) {
            return 0;
        }
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
            out.append(buf, n);
        }
        if (pclose(f) != 0) {
            return 0;
        }
        size_t at = out.find("\"sum_sent\"");
        at = at == std::string::npos ? at : out.find("\"bytes\":", at);
        return at == std::string::npos ? 0 : std::stoull(out.substr(at + 8));
    }

    // CPU seconds (user and system) iperf3 has used so far: its server, read
    // from the kernel's account of it, and every client run already ended.
    double CpuSeconds() const
    {
        double server = 0;
        const std::string stat = "/proc/" + std::to_string(serverPid()) + "/stat";
        if (FILE* f = fopen(stat.c_str(), "r")) {
            char text[1024];
            const size_t n = fread(text, 1, sizeof(text) - 1, f);
            fclose(f);
            text[n] = '\0';
            // Fields after the command's closing parenthesis; utime and
            // stime are the 12th and 13th of them.
            const char* at = strrchr(text, ')');
            unsigned long long utime = 0;
            unsigned long long stime = 0;
            if (at != nullptr &&
                sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) == 2) {
                server = (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
            }
        }
        rusage clients{};
        getrusage(RUSAGE_CHILDREN, &clients);
        return server + Seconds(clients.ru_utime) + Seconds(clients.ru_stime);
    }

    // CPU seconds (user and system) this process has used so far.
    static double OwnCpuSeconds()
    {
        rusage own{};
        getrusage(RUSAGE_SELF, &own);
        return Seconds(own.ru_utime) + Seconds(own.ru_stime);
    }

private:
    static double Seconds(const timeval& t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; }
    static pid_t serverPid() { return server(); }
    static pid_t& server()
    {
        static pid_t pid = 0;
        return pid;
    }
    static void endServer()
    {
        if (server() > 0) {
            kill(server(), SIGTERM);
            waitpid(server(), nullptr, 0);
            Forget(server());
            server() = 0;
        }
    }
    static int freePort()
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr;
        memset(&addr, 0, sizeof(addr));
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        bind(s, (sockaddr*)&addr, sizeof(addr));
        getsockname(s, (sockaddr*)&addr, &len);
        close(s);
        return ntohs(addr.sin_port);
    }

    const char* const path_;
    int port_ = 0;
};

} // namespace zaz_bench
