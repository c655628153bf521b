// URL texts and escapes from outside: an accepted URL's own text is accepted
// again as the same URL; a decoded escape is UTF-8, never NUL, and encodes
// back to text that decodes to it again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fw_url.h"
#include "fw_value.h"
#include "zaz_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    static const auto base = fw::URL::fromString("http://a/b/c/d;p?q");
    for (const auto& b : {std::optional<fw::URL>(), base}) {
        if (auto url = fw::URL::fromString(text, b)) {
            auto again = fw::URL::fromString(url->absoluteString());
            ZazFuzz_Require(again && *again == *url);
            (void)url->path();
            (void)url->lastPathComponent();
            (void)url->appendingPathComponent(text).absoluteString();
        }
    }
    if (auto decoded = fw::percentDecode(text)) {
        // No escape yields a NUL; one written plainly passes through.
        ZazFuzz_Require(fw::isValidUtf8(*decoded) &&
                        (decoded->find('\0') == std::string::npos || text.find('\0') != std::string::npos));
        if (decoded->find('\0') == std::string::npos) {
            std::string encoded = fw::percentEncode(*decoded, fw::CharacterSet::urlQueryComponent());
            ZazFuzz_Require(fw::percentDecode(encoded) == decoded);
        }
    }
    (void)fw::path::standardizingPath(text);
    return 0;
}
