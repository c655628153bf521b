// The HTTP Range value of a file request, reduced to one inclusive byte range.
#include <stdlib.h>
#include <strings.h>

#include "ccd_util.h"
#include "log.h"

namespace {

// A number is present only when its text starts with a digit; strtoull stops
// at the first non-digit (so a "," and what follows it are ignored) and gives
// all bits set for a number past 2^64 - 1.
bool readNumber(const std::string& text, size_t pos, uint64_t* value)
{
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') {
        return false;
    }
    *value = strtoull(text.c_str() + pos, nullptr, 10);
    return true;
}

} // namespace

int Util_ParseRange(const std::string* range, uint64_t fileSize, uint64_t* first, uint64_t* last)
{
    if (range == nullptr) {
        *first = 0;
        *last = fileSize - 1;
        return 0;
    }
    const std::string& value = *range;
    size_t from = 0;
    size_t eq = value.find('=');
    if (eq != std::string::npos) {
        // The unit compares without regard to case, blanks around it allowed.
        std::string unit = value.substr(0, eq);
        const size_t b = unit.find_first_not_of(" \t");
        const size_t e = unit.find_last_not_of(" \t");
        unit = b == std::string::npos ? std::string() : unit.substr(b, e - b + 1);
        if (strcasecmp(unit.c_str(), "bytes") != 0) {
            return -1;
        }
        from = eq + 1;
    }
    if (value.find_first_not_of("0123456789-, \t", from) != std::string::npos) {
        return -1;
    }
    // The first range of the list, with the blanks a list allows around it;
    // none may stand inside it.
    const size_t comma = value.find(',', from);
    std::string text = value.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    const size_t b = text.find_first_not_of(" \t");
    text = b == std::string::npos ? std::string() : text.substr(b, text.find_last_not_of(" \t") - b + 1);
    if (text.find_first_of(" \t") != std::string::npos) {
        return -1;
    }
    const size_t start = 0;
    size_t dash = text.find('-', start);
    if (dash == std::string::npos) {
        return -1;
    }
    // No byte of an empty file can be served: without this, "bytes=0-" would
    // come out as 0..2^64-1, the last byte wrapping below zero.
    if (fileSize == 0) {
        return -1;
    }
    const uint64_t max = fileSize - 1;
    uint64_t firstNum = 0;
    uint64_t secondNum = 0;
    bool hasFirst = readNumber(text, start, &firstNum);
    bool hasSecond = readNumber(text, dash + 1, &secondNum);

    if (dash > start) {
        if (!hasFirst) {
            return -1; // a "," before the first number
        }
        if (firstNum > max) {
            LOG_ERROR("Range \"%s\" starts past EOF(%llu)", value.c_str(), static_cast<unsigned long long>(fileSize));
            return -1;
        }
        uint64_t lastNum = hasSecond && secondNum < max ? secondNum : max;
        if (lastNum < firstNum) {
            // A reversed range is read as a request for the whole file.
            *first = 0;
            *last = max;
        } else {
            *first = firstNum;
            *last = lastNum;
        }
        return 0;
    }
    if (!hasSecond) {
        return -1;
    }
    // A suffix of zero bytes asks for nothing; it would otherwise come out as
    // first = fileSize > last.
    if (secondNum == 0) {
        return -1;
    }
    *first = secondNum < fileSize ? fileSize - secondNum : 0;
    *last = max;
    return 0;
}
