/*
 * Reads the whole number at the start of an answer: blanks and one sign may come first, and text
 * after the digits is ignored, so " -12abc" gives -12.
 */
#include "pc_answer.h"

#include "fw_value.h"

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

std::optional<int32_t> pcAnswerCode(std::string_view data)
{
    // Covers all of the data, including bytes after the number.
    if (!fw::isValidUtf8(data)) {
        return std::nullopt;
    }
    size_t at = 0;
    while (at < data.size() && isBlank(data[at])) {
        ++at;
    }
    bool negative = false;
    if (at < data.size() && (data[at] == '+' || data[at] == '-')) {
        negative = data[at] == '-';
        ++at;
    }
    const size_t first = at;
    // One past the magnitude of INT32_MIN, so the loop stops once a number
    // cannot fit whichever its sign.
    constexpr int64_t kLimit = int64_t{INT32_MAX} + 2;
    int64_t magnitude = 0;
    while (at < data.size() && data[at] >= '0' && data[at] <= '9') {
        magnitude = magnitude * 10 + (data[at] - '0');
        if (magnitude >= kLimit) {
            return std::nullopt;
        }
        ++at;
    }
    if (at == first) {
        return std::nullopt;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    // 2147483648 passes the loop and fits only with a minus sign, as INT32_MIN.
    if (value > INT32_MAX || value < INT32_MIN) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}
