// HTTP load beside a benchmark on loopback: nginx serving a folder from a
// configuration of its own on a free port (ended however the program ends),
// wrk runs against any base URL with a Lua script, and the side-by-side line
// for two rates measured in turns.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zaz_bench_compare.h"

extern char** environ;

namespace zaz_bench {

// A free loopback port (the listener is closed again at once).
inline int FreeLoopbackPort()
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

// Whether a loopback port accepts connections.
inline bool PortAccepts(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((uint16_t)port);
    bool ok = connect(s, (sockaddr*)&addr, sizeof(addr)) == 0;
    close(s);
    return ok;
}

// nginx as its package configures it for static files (sendfile, every
// core), serving `root` on a loopback port, with its own prefix folder.
class Nginx {
public:
    Nginx(const char* path, const std::string& root, const std::string& prefix)
    {
        port_ = FreeLoopbackPort();
        const std::string conf = prefix + "/nginx.conf";
        std::ofstream(conf) << "daemon off;\nuser root;\nworker_processes auto;\npid " << prefix
                            << "/nginx.pid;\nerror_log " << prefix << "/error.log;\n"
                            << "events { worker_connections 1024; }\n"
                            << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
                            << "  keepalive_requests 1000000;\n  default_type application/octet-stream;\n"
                            << "  client_body_temp_path " << prefix << "/body;\n  proxy_temp_path " << prefix
                            << "/proxy;\n  fastcgi_temp_path " << prefix << "/fastcgi;\n  uwsgi_temp_path "
                            << prefix << "/uwsgi;\n  scgi_temp_path " << prefix << "/scgi;\n"
                            << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << root
                            << ";\n    location / { }\n  }\n}\n";
        const char* argv[] = {path, "-e", "stderr", "-p", prefix.c_str(), "-c", conf.c_str(), nullptr};
        // Its own process group, so that an early end kills its workers
        // with it (KillOnEarlyEnd).
        posix_spawnattr_t group;
        posix_spawnattr_init(&group);
        posix_spawnattr_setflags(&group, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&group, 0);
        const int spawned = posix_spawn(&server(), path, nullptr, &group, const_cast<char**>(argv), environ);
        posix_spawnattr_destroy(&group);
        Require(spawned == 0, "nginx start");
        KillOnEarlyEnd(server());
        atexit(&Nginx::endServer);
        for (int i = 0; i < 100 && !PortAccepts(port_); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Require(PortAccepts(port_), "nginx listens");
    }
    ~Nginx() { endServer(); }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    int port() const { return port_; }

    // The CPU seconds (user and system) that nginx's processes, its master
    // and workers (one process group), have used so far.
    double cpuSeconds() const
    {
        double ticks = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream in(entry.path() / "stat");
            std::string stat;
            if (!std::getline(in, stat)) {
                continue;
            }
            // After the name in parentheses: state, ppid, pgrp, ... utime is
            // the 14th field, stime the 15th.
            const size_t close = stat.rfind(')');
            if (close == std::string::npos) {
                continue;
            }
            std::istringstream fields(stat.substr(close + 2));
            std::string state;
            long ppid = 0, pgrp = 0, skip = 0;
            unsigned long long utime = 0, stime = 0;
            fields >> state >> ppid >> pgrp;
            for (int i = 0; i < 8; i++) {
                fields >> skip;
            }
            fields >> utime >> stime;
            if (fields && pgrp == server()) {
                ticks += (double)(utime + stime);
            }
        }
        return ticks / (double)sysconf(_SC_CLK_TCK);
    }

private:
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

    int port_ = 0;
};

// What one wrk run measured.
struct WrkResult {
    double requestsPerSecond = 0;
    double bytesPerSecond = 0;
    uint64_t requests = 0;
    uint64_t errors = 0;
};

// Runs wrk against baseUrl for the given seconds with the Lua script (which
// may set request(); its done() is added here), or stops the program when
// it fails or saw an error (a failed request proves nothing).
inline WrkResult RunWrk(const std::string& baseUrl, const std::string& script, int connections, int threads,
                        int seconds)
{
    char scriptPath[] = "/tmp/zaz_bench_wrk_XXXXXX";
    int fd = mkstemp(scriptPath);
    Require(fd >= 0, "wrk script");
    const std::string lua =
        script +
        "\nfunction done(summary, latency, requests)\n"
        "  local e = summary.errors\n"
        "  io.write(string.format(\"ZAZ %d %d %d %d\\n\", summary.requests, summary.bytes, summary.duration,\n"
        "    e.connect + e.read + e.write + e.status + e.timeout))\n"
        "end\n";
    Require(write(fd, lua.data(), lua.size()) == (ssize_t)lua.size(), "wrk script");
    close(fd);
    // A whole large file under 64 connections takes seconds per request.
    const std::string cmd = "wrk --timeout 120s -t" + std::to_string(threads) + " -c" + std::to_string(connections) + " -d" +
                            std::to_string(seconds) + "s -s " + scriptPath + " " + baseUrl + " 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    Require(f != nullptr, "wrk start");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        out.append(buf, n);
    }
    int status = pclose(f);
    unlink(scriptPath);
    size_t at = out.find("ZAZ ");
    unsigned long long requests = 0, bytes = 0, micros = 0, errors = 0;
    if (status != 0 || at == std::string::npos ||
        sscanf(out.c_str() + at, "ZAZ %llu %llu %llu %llu", &requests, &bytes, &micros, &errors) != 4 ||
        micros == 0) {
        fprintf(stderr, "%s\n", out.c_str());
        Require(false, "wrk run");
    }
    if (errors != 0) {
        fprintf(stderr, "%s\n", out.c_str());
        Require(false, "wrk saw failed requests");
    }
    WrkResult r;
    r.requests = requests;
    r.errors = errors;
    r.requestsPerSecond = (double)requests * 1e6 / (double)micros;
    r.bytesPerSecond = (double)bytes * 1e6 / (double)micros;
    return r;
}

// The program's standard output for its result lines, while the engine's
// log copy that goes to standard output is sent to /dev/null.
inline FILE* ResultsOnlyOnStdout()
{
    fflush(stdout);
    FILE* out = fdopen(dup(STDOUT_FILENO), "w");
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    return out;
}

} // namespace zaz_bench
