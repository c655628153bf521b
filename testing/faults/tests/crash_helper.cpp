// A scenario for the crash-point runner's own test: one thread writes three
// rows in one transaction to the database named by the first argument.
#include <sqlite3.h>

#include <thread>

#include "crash_runner.h"
#include "db_utils.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        return 2;
    }
    const std::string path = argv[1];
    return zaz::faults::RunHelperScenario([&] {
        int result = 0;
        std::thread writer([&] {
            sqlite3* db = nullptr;
            if (Util_OpenDbHandle(path, 1, 0, &db) != 0) {
                result = 3;
                return;
            }
            if (sqlite3_exec(db,
                             "BEGIN IMMEDIATE;INSERT INTO t VALUES (1);INSERT INTO t VALUES (2);"
                             "INSERT INTO t VALUES (3);COMMIT;",
                             nullptr, nullptr, nullptr) != SQLITE_OK) {
                result = 4;
            }
            sqlite3_close(db);
        });
        writer.join();
        return result;
    });
}
