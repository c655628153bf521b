// The engine log of a benchmark program set up as the product has it: lines
// go to a log file below a scratch root, batched as the logger batches them,
// so that a line costs what it costs in the engine. The log's copy on
// standard output goes to /dev/null; the figures go to the stream returned,
// the program's original standard output. The program links zaz_log.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "log.h"

namespace zaz_bench {

class ProductLog {
public:
    explicit ProductLog(const char* program)
    {
        char root[] = "/tmp/zaz-bench-log-XXXXXX";
        if (mkdtemp(root) == nullptr) {
            perror("bench: log root");
            exit(1);
        }
        root_ = root;
        fflush(stdout);
        report_ = fdopen(dup(STDOUT_FILENO), "w");
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        close(devNull);
        LOGInit(program, root_.c_str());
    }
    ~ProductLog()
    {
        LOGShutdown();
        fflush(report_);
        const std::string remove = "rm -rf '" + root_ + "'";
        if (system(remove.c_str()) != 0) {
            fprintf(stderr, "bench: %s left behind\n", root_.c_str());
        }
    }
    ProductLog(const ProductLog&) = delete;
    ProductLog& operator=(const ProductLog&) = delete;

    // Where the figures go.
    FILE* report() const { return report_; }

private:
    std::string root_;
    FILE* report_ = nullptr;
};

} // namespace zaz_bench
