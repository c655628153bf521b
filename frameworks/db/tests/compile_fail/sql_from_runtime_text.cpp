// Must not compile: statement text from a run-time string.
#include <string>

#include "fw_db.h"

int main(int argc, char** argv)
{
    std::string text = argc > 1 ? argv[1] : "SELECT 1";
    fw::db::Sql sql(text.c_str());
    return static_cast<int>(sql.text().size());
}
