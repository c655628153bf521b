// A program the daemon tests start as a child, its standard output on a pipe
// the test reads line by line (or whole), its standard error in a file.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace ccd_daemon_test {

// Only a guard against a hung child: every wait ends on a line or an exit.
constexpr auto kPatience = std::chrono::seconds(120);

// A program run with its standard output on a pipe the test reads line by
// line, and its standard error in a file (the engine's log copy goes there).
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::string& errFile)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<std::string> argStore = {program};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argStore) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> envStore = env;
        for (char** e = environ; *e != nullptr; e++) {
            envStore.push_back(*e); // ours first: the first of a name wins
        }
        std::vector<char*> envp;
        for (std::string& e : envStore) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            if (err >= 0) {
                dup2(err, STDERR_FILENO);
            }
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        close(fds[1]);
        if (err >= 0) {
            close(err);
        }
        out_ = fds[0];
    }

    ~Child()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            close(out_);
        }
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0 && out_ >= 0; }

    // The next line of standard output without its newline; empty at the end
    // of the output.
    // With a patience of the caller's, a quiet child is not the end of the
    // output: the empty answer then only means that nothing came in time.
    std::string NextLine(std::chrono::milliseconds patience = kPatience)
    {
        const bool guard = patience == std::chrono::milliseconds(kPatience);
        auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, (int)left.count()) <= 0) {
                ended_ = ended_ || guard;
                return "";
            }
            char buf[4096];
            ssize_t n = read(out_, buf, sizeof(buf));
            if (n <= 0) {
                ended_ = true;
                return "";
            }
            pending_.append(buf, (size_t)n);
        }
    }

    // The next line that does not start with prefix (the daemon's progress
    // lines come whenever the engine gets on).
    std::string NextLineWithout(const std::string& prefix)
    {
        std::string line = NextLine();
        while (!line.empty() && line.compare(0, prefix.size(), prefix) == 0) {
            line = NextLine();
        }
        return line;
    }

    // The first line from here on that starts with prefix, without the
    // prefix; empty when the output ends first.
    std::string LineAfter(const std::string& prefix)
    {
        for (std::string line = NextLine(); !line.empty(); line = NextLine()) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                return line.substr(prefix.size());
            }
        }
        return "";
    }

    // Everything the child writes to its standard output until it closes it.
    std::string ReadAll()
    {
        std::string all = pending_;
        pending_.clear();
        char buf[4096];
        for (ssize_t n; (n = read(out_, buf, sizeof(buf))) != 0;) {
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            all.append(buf, (size_t)n);
        }
        return all;
    }

    // The output ended (or stayed silent past the guard): an empty line
    // from NextLine was not a line.
    bool ended() const { return ended_; }

    void Signal(int sig) { kill(pid_, sig); }
    pid_t pid() const { return pid_; }

    // The exit code, or -1 when the child ended on a signal.
    int Wait()
    {
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) {
            return -1;
        }
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    bool ended_ = false;
    std::string pending_;
};

} // namespace ccd_daemon_test
