// Arbitrary bytes as the album program's answer. Whatever they hold, a code
// is read only from UTF-8 text that begins, after blanks, with an optional
// sign and digits whose number fits 32 bits, and it is that number; so a
// success (code 0) is only ever an answer that says 0.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fw_value.h"
#include "pc_answer.h"
#include "zaz_fuzz.h"

namespace {

// The number the text leads with, read another way: the digit run without
// its leading zeros, through from_chars; none without digits or past 32 bits.
std::optional<int64_t> leadingNumber(std::string_view text)
{
    const size_t start = text.find_first_not_of(" \t\n\r\f\v");
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    size_t at = start;
    const bool negative = text[at] == '-';
    if (text[at] == '-' || text[at] == '+') {
        ++at;
    }
    const size_t digitsEnd = text.find_first_not_of("0123456789", at);
    const std::string_view digits =
        text.substr(at, digitsEnd == std::string_view::npos ? std::string_view::npos : digitsEnd - at);
    if (digits.empty()) {
        return std::nullopt;
    }
    std::string_view significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    if (significant.size() > 10) {
        return std::nullopt;
    }
    int64_t magnitude = 0;
    if (!significant.empty()) {
        std::from_chars(significant.data(), significant.data() + significant.size(), magnitude);
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) {
        return std::nullopt;
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 16)) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<int32_t> code = pcAnswerCode(text);
    const std::optional<int64_t> expected = fw::isValidUtf8(text) ? leadingNumber(text) : std::nullopt;
    ZazFuzz_Require(code.has_value() == expected.has_value());
    if (code) {
        ZazFuzz_Require(*code == *expected);
        // The code written back reads as itself, whatever text follows it.
        ZazFuzz_Require(pcAnswerCode(std::to_string(*code) + " " + std::string(text)) == code);
    }
    return 0;
}
