// Reads outside bytes as the engine reads its cache files at start-up: a file
// opened through the protobuf file reader and parsed as the per-user record
// and as the machine-wide record. A record that parses must write and read
// back to the same bytes, so that a cache that loads also saves.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "ccd_types.pb.h"
#include "protobuf_file_reader.h"
#include "zaz_fuzz.h"

namespace {

std::string g_path;

template <typename Record>
void ReadRecord()
{
    ProtobufFileReader reader;
    if (reader.open(g_path.c_str(), false) != 0) {
        abort();
    }
    Record record;
    if (!record.ParsePartialFromZeroCopyStream(reader.getInputStream())) {
        return;
    }
    std::string bytes = record.SerializePartialAsString();
    Record again;
    if (!again.ParsePartialFromString(bytes) || again.SerializePartialAsString() != bytes) {
        abort();
    }
    record.IsInitialized();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    g_path = ZazFuzz_ScratchDir("ccd_cache_file_fuzz") + "/cache";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        std::ofstream out(g_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    ReadRecord<ccd::CachedUserData>();
    ReadRecord<ccd::CCDMainState>();
    unlink(g_path.c_str());
    return 0;
}
