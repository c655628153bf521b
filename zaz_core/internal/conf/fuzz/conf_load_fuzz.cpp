// Loads arbitrary bytes as a configuration file (through a file in memory,
// since the reader takes a path) and looks up the names it may have set.
// Whatever the text, the table must stay inside its entries and the
// lookups must return terminated names and values.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "conf_reader.h"
#include "zaz_fuzz.h"

namespace {

std::string g_path;

void CheckEntry(const char* name)
{
    CONFVariable_t v;
    if (CONFGetVariable(&v, name) == 0) {
        if (memchr(v.name, '\0', sizeof(v.name)) == nullptr || memchr(v.value, '\0', sizeof(v.value)) == nullptr) {
            __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    g_path = ZazFuzz_ScratchDir("zaz_conf_fuzz") + "/conf";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536) {
        return 0;
    }
    if (!ZazFuzz_WriteFile(g_path, data, size)) {
        return 0;
    }
    CONFInit();
    CONFLoad(g_path.c_str());
    // Load the same text twice: later loads replace what earlier ones set.
    CONFLoad(g_path.c_str());
    // Ask for each first word of a line, as the engine asks for its names.
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (int asked = 0; start < size && asked < 64; asked++) {
        const char* nl = static_cast<const char*>(memchr(text + start, '\n', size - start));
        const size_t lineEnd = nl != nullptr ? static_cast<size_t>(nl - text) : size;
        size_t wordEnd = start;
        while (wordEnd < lineEnd && text[wordEnd] != ' ' && text[wordEnd] != '\t' && text[wordEnd] != '\0') {
            wordEnd++;
        }
        CheckEntry(std::string(text + start, wordEnd - start).c_str());
        start = lineEnd + 1;
    }
    CheckEntry("");
    CONFQuit();
    unlink(g_path.c_str());
    return 0;
}
