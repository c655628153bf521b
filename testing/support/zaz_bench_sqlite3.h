// The sqlite3 tool as the reference side of a benchmark: a script of
// statements run on a database file, as a user would run it.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "zaz_bench_compare.h"

namespace zaz_bench {

// Runs `tool -batch db < script`. With `keep` answers what the tool printed
// (kept beside the file as "<db>.out"); otherwise the output goes to
// /dev/null and the answer is empty.
inline std::string RunSqlite3(const char* tool, const std::string& db, const std::string& script, bool keep)
{
    const std::string out = db + ".out";
    const std::string cmd = std::string(tool) + " -batch '" + db + "' < '" + script + "' > " +
                            (keep ? "'" + out + "'" : std::string("/dev/null"));
    Require(system(cmd.c_str()) == 0, "the sqlite3 tool ran");
    if (!keep) {
        return std::string();
    }
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace zaz_bench
