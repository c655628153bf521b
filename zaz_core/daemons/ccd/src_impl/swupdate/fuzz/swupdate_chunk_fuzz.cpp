// Feeds a download chunk the pieces of a body, as a server may send them.
// The input is the chunk's offset and size (two bytes each) and then pieces,
// each a length byte and that many bytes. Whatever the pieces: the chunk never
// takes more than it asked for, nothing is written outside it, the bytes it
// holds are the pieces it took in order, and a refused piece ends the
// transfer (as the HTTP client does when its write callback takes less).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "swupdate_internal.h"
#include "zaz_fuzz.h"

namespace {

std::string g_path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    g_path = ZazFuzz_ScratchDir("swupdate_chunk") + "/content.part";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) {
        return 0;
    }
    const uint64_t offset = data[0] | (data[1] << 8);
    const uint64_t chunkSize = data[2] | (data[3] << 8);
    data += 4;
    size -= 4;

    VPLFile_handle_t file = VPLFile_Open(
        g_path.c_str(), VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_READWRITE | VPLFILE_OPENFLAG_TRUNCATE, 0600);
    ZazFuzz_Require(file >= 0);
    SWUpdateChunk chunk;
    chunk.start(offset, chunkSize);
    std::string taken;
    while (size > 0) {
        const uint32_t length = std::min<size_t>(data[0], size - 1);
        const char* piece = reinterpret_cast<const char*>(data + 1);
        const uint64_t before = chunk.received;
        const uint32_t took = chunk.take(file, piece, length);
        ZazFuzz_Require(took == 0 || took == length);
        ZazFuzz_Require(chunk.received == before + took);
        ZazFuzz_Require(chunk.received <= chunk.size);
        if (took != length) {
            // Refused whole: only a piece that would run past the end.
            ZazFuzz_Require(before + length > chunk.size);
            break;
        }
        taken.append(piece, length);
        data += 1 + length;
        size -= 1 + length;
    }
    ZazFuzz_Require(chunk.whole() == (taken.size() == chunkSize));

    VPLFS_stat__t st;
    ZazFuzz_Require(VPLFS_FStat(file, &st) == 0);
    ZazFuzz_Require(uint64_t(st.size) == (taken.empty() ? 0 : offset + taken.size()));
    std::vector<char> held(taken.size());
    ZazFuzz_Require(pread(file, held.data(), held.size(), off_t(offset)) == ssize_t(held.size()));
    ZazFuzz_Require(std::string(held.begin(), held.end()) == taken);
    VPLFile_Close(file);
    return 0;
}
