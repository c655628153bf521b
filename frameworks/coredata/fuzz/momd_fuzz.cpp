// Model files from outside: a text is either refused with an error or gives
// a model whose canonical form reads back as the same model.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fw_coredata.h"
#include "zaz_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    fw::ErrorPtr error;
    auto model = fw::coredata::ManagedObjectModel::fromJSON(text, &error);
    if (!model) {
        ZazFuzz_Require(error != nullptr);
        return 0;
    }
    ZazFuzz_Require(model->versionHash().size() == 64);
    auto again = fw::coredata::ManagedObjectModel::fromJSON(model->canonicalText());
    ZazFuzz_Require(again && again->versionHash() == model->versionHash());
    return 0;
}
