// The answers of the operations and registration services: any bytes give a
// registration result from the known set (always -1 without HTTP 200), a
// SOAP result from the known codes, and a redirect endpoint only as the text
// that stands between the last version marker and the last double quote.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fw_value.h"
#include "yub_ops_commander.h"
#include "yub_soap.h"
#include "zaz_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const fw::Data body{std::string(text)};

    ZazFuzz_Require(YUBOPSCommander::registrationResult(500, body) == -1);
    ZazFuzz_Require(YUBOPSCommander::registrationResult(200, std::nullopt) == -1);
    const int32_t registered = YUBOPSCommander::registrationResult(200, body);
    if (registered == 0) {
        // Registered only on an answer that names its status.
        ZazFuzz_Require(text.find("statusCode") != std::string::npos);
    }

    const int32_t code = YUBSoap::parseSoapResponse(text);
    ZazFuzz_Require(code == -1 || code == 0 || (code >= 2 && code <= 5));
    if (code >= 0) {
        ZazFuzz_Require(text.find("<tns:Code>" + std::to_string(code) + "</tns:Code>") != std::string::npos);
    }

    if (const auto endpoint = YUBSoap::endpointOfRedirectAnswer(text)) {
        const std::string tail = "7.0.0.0\" url=\"" + *endpoint + "\"";
        ZazFuzz_Require(text.size() >= tail.size());
        ZazFuzz_Require(text.rfind(tail) != std::string::npos);
        ZazFuzz_Require(text.find('"', text.rfind(tail) + tail.size()) == std::string::npos);
    }
    return 0;
}
