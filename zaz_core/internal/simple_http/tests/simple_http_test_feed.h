// Feeding a parser the way a connection does, shared by the parser tests.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace simple_http_test {

// Feeds the input in pieces ending at the cut positions; when a piece is not
// used up, the message is over and the rest stays with the caller. Returns
// the bytes used.
template <typename FeedFn>
size_t FeedPieces(const std::string& input, const std::vector<size_t>& cuts, FeedFn feed)
{
    size_t used = 0;
    size_t start = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(input.size());
    for (size_t end : ends) {
        size_t n = feed(input.data() + start, end - start);
        used += n;
        if (n < end - start) {
            break;
        }
        start = end;
    }
    return used;
}

// Calls check(cuts, how) for the input fed whole, byte by byte, and in two
// pieces split at every position.
template <typename CheckFn>
void ForEachFeeding(const std::string& input, CheckFn check)
{
    check(std::vector<size_t>(), std::string("whole"));
    std::vector<size_t> bytes;
    for (size_t i = 1; i < input.size(); i++) {
        bytes.push_back(i);
    }
    check(bytes, std::string("byte by byte"));
    for (size_t i = 0; i <= input.size(); i++) {
        check(std::vector<size_t>{i}, "split at " + std::to_string(i));
    }
}

} // namespace simple_http_test
