// Feeds arbitrary bytes to the request and response parsers, whole and in
// two pieces, and checks that both ways agree and that no parser ever claims
// more bytes than it was given.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http_request.h"
#include "http_response.h"
#include "zaz_fuzz.h"

namespace {

// Feeds in pieces as a connection would; returns the bytes used.
template <typename Feed>
size_t FeedSplit(const std::string& in, size_t cut, Feed feed)
{
    size_t used = 0;
    size_t start = 0;
    for (size_t end : {cut, in.size()}) {
        size_t n = feed(in.data() + start, end - start);
        ZazFuzz_Require(n <= end - start);
        used += n;
        if (n < end - start) {
            break;
        }
        start = end;
    }
    return used;
}

void FuzzRequest(const std::string& in, size_t cut)
{
    http_request whole;
    http_request split;
    size_t a = whole.receive(in.data(), in.size());
    ZazFuzz_Require(a <= in.size());
    size_t b = FeedSplit(in, cut, [&](const char* d, size_t n) { return split.receive(d, n); });
    ZazFuzz_Require(whole.parse_error() == split.parse_error());
    ZazFuzz_Require(whole.header_complete() == split.header_complete());
    ZazFuzz_Require(whole.complete() == split.complete());
    if (whole.parse_error() != 0) {
        ZazFuzz_Require(!whole.header_complete());
        return;
    }
    ZazFuzz_Require(a == b);
    std::string ta;
    std::string tb;
    whole.get_header_text(ta);
    split.get_header_text(tb);
    ZazFuzz_Require(ta == tb);
    if (whole.header_complete()) {
        // Written out, parsed again and written out once more, the header
        // reads the same: what we forward is what the next parser sees.
        std::string block;
        whole.get_header_block(block);
        http_request again;
        again.receive_header(block.data(), block.size());
        if (again.parse_error() == 0 && again.header_complete()) {
            std::string block2;
            again.get_header_block(block2);
            http_request third;
            third.receive_header(block2.data(), block2.size());
            ZazFuzz_Require(third.parse_error() == 0 && third.header_complete());
            std::string block3;
            third.get_header_block(block3);
            ZazFuzz_Require(block2 == block3);
        }
    }
}

void FuzzResponse(const std::string& in, size_t cut)
{
    http_response whole;
    http_response split;
    size_t a = whole.add_input(in.data(), in.size());
    ZazFuzz_Require(a <= in.size());
    size_t b = FeedSplit(in, cut, [&](const char* d, size_t n) { return split.add_input(d, n); });
    ZazFuzz_Require(whole.parse_error() == split.parse_error());
    ZazFuzz_Require(whole.status() == split.status());
    ZazFuzz_Require(whole.header_complete() == split.header_complete());
    if (whole.parse_error() != 0) {
        return;
    }
    ZazFuzz_Require(a == b);
    ZazFuzz_Require(whole.get_body() == split.get_body());
    std::string ta;
    std::string tb;
    whole.get_header_text(ta);
    split.get_header_text(tb);
    ZazFuzz_Require(ta == tb);

    http_response hdr;
    ssize_t h = hdr.receive_header(in.data(), in.size());
    ZazFuzz_Require(h <= static_cast<ssize_t>(in.size()));
    ZazFuzz_Require(hdr.get_body().empty());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    std::string in(reinterpret_cast<const char*>(data) + 2, size - 2);
    size_t cut = (static_cast<size_t>(data[0]) << 8 | data[1]) % (in.size() + 1);
    FuzzRequest(in, cut);
    FuzzResponse(in, cut);
    return 0;
}
