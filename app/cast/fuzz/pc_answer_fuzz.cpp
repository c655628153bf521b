// Arbitrary bytes as a PC player's answer: the first byte picks the HTTP
// status, the rest up to a NUL is the body and what follows the result
// data. Whatever they hold, a success is only an answer of status 200 whose
// body and result data are both JSON objects with the number 0 as
// "ErrorCode".
#include <cstddef>
#include <cstdint>
#include <string>

#include "fw_error.h"
#include "fw_json.h"
#include "vq_play_to_manager.h"
#include "zaz_fuzz.h"

namespace {

bool zeroCode(const std::string& text)
{
    std::optional<fw::Value> v = fw::JSON::parse(text);
    const fw::Value* code = v && v->asDictionary() ? v->find("ErrorCode") : nullptr;
    return code && code->isNumber() && code->kind() != fw::Value::Kind::Bool && code->doubleValue() == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    static constexpr int64_t kStatuses[] = {200, 201, 404, 500, 0};
    const int64_t status = kStatuses[data[0] % 5];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = rest.find('\0');
    const std::string body = rest.substr(0, split);
    const std::string result = split == std::string::npos ? body : rest.substr(split + 1);
    const bool called = status == 200 || status == 201;
    fw::ErrorPtr error = fw::Error::make("VQCCDManager", status, body, std::to_string(status));
    const bool ok = VQPlayToManager::isSuccessfulAnswer(called, error, fw::Data(result));
    ZazFuzz_Require(!ok || (status == 200 && zeroCode(body) && zeroCode(result)));
    return 0;
}
