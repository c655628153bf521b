// The notification stream: 100 MiB of message lines, handed over in chunks
// of random sizes, cut into lines and each line read (its JSON object, the
// sender and the Base64 payload), beside jq -c . reading and printing every
// line's object from the same bytes. Both must count the same lines first.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fw_value.h"
#include "message_line_reader.h"
#include "test_support.h"
#include "zaz_bench_compare.h"

namespace {

constexpr size_t kStreamBytes = 100u << 20;

// Lines as the peer route sends them: most carry a device's own payload,
// some the new-message marker.
std::string stream(std::mt19937_64& random)
{
    std::string text;
    text.reserve(kStreamBytes + 1024);
    std::uniform_int_distribution<int> length(1, 96);
    std::uniform_int_distribution<int> byte(0, 255);
    while (text.size() < kStreamBytes) {
        std::string payload;
        if (random() % 8 == 0) {
            payload = "#MSGv1**********";
        } else {
            payload.resize(static_cast<size_t>(length(random)));
            for (char& c : payload) {
                c = static_cast<char>(byte(random));
            }
        }
        text += "{\"srcDeviceId\":" + std::to_string(random() % 1000000000000ull) + ",\"data\":\"" +
                fw::Data(payload).base64EncodedString() + "\"}\n";
    }
    return text;
}

// Chunk sizes of 1 byte to 64 KiB, as a connection hands data over.
std::vector<size_t> chunks(std::mt19937_64& random, size_t total)
{
    std::vector<size_t> sizes;
    std::uniform_int_distribution<size_t> size(1, 64 * 1024);
    for (size_t at = 0; at < total;) {
        sizes.push_back(std::min(size(random), total - at));
        at += sizes.back();
    }
    return sizes;
}

} // namespace

int main()
{
    std::mt19937_64 random(20261220);
    const std::string text = stream(random);
    const std::vector<size_t> sizes = chunks(random, text.size());
    const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string path = std::string(folder) + "/message_stream_bench.XXXXXX";
    const int fd = mkstemp(path.data());
    zaz_bench::Require(fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()),
                       "stream file");
    close(fd);

    const auto ours = [&] {
        MessageLineReader reader;
        size_t messages = 0;
        size_t payloadBytes = 0;
        std::string_view rest(text);
        for (const size_t size : sizes) {
            reader.feed(
                rest.substr(0, size),
                [&](std::string_view line) {
                    const MessageLine read = MessageLine::parse(line);
                    if (read.kind == MessageLine::Kind::message && read.payload) {
                        ++messages;
                        payloadBytes += read.payload->length();
                    }
                },
                [](size_t) {});
            rest.remove_prefix(size);
        }
        zaz_bench::Require(payloadBytes > 0, "payloads");
        return messages;
    };
    const std::string jq = std::string(JQ_TOOL) + " -c . " + path;
    const size_t lines = ours();
    const std::string counted = zaz::test::CommandOutput(jq + " | wc -l");
    zaz_bench::Require(lines > 0 && std::stoull(counted) == lines, "the same lines");

    zaz_bench::CompareTurns(
        stdout, "client/message-stream jq", 5, static_cast<double>(lines), "lines",
        [&] { zaz_bench::Require(ours() == lines, "lines read"); },
        [&] { zaz_bench::Require(system((jq + " > /dev/null").c_str()) == 0, "jq"); });
    unlink(path.c_str());
    return 0;
}
