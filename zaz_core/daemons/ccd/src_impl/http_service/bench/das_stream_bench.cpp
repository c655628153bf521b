// A signed-in engine's local service against the stand-in: a 64 MiB
// data-access GET relayed to a local client beside libcurl fetching the same
// object from the stand-in directly (both sides read with libcurl, counting
// the bytes), and app messages from the notification
// server to one open message stream (unicast to line) beside a bare loopback
// round trip, and dataset-content events through one open notification
// stream beside draining the same events from an event queue directly. One
// line per comparison (testing/support/zaz_bench_compare.h).
//
//     ccd_das_stream_bench [MiB]
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "EventManagerPb.h"
#include "ccdi_rpc.pb.h"
#include "signed_in_engine.h"
#include "virtual_device.h"

namespace {

void Require(bool ok, const char* what)
{
    zaz_bench::Require(ok, what);
}

size_t CountBytes(char*, size_t size, size_t n, void* ctx)
{
    *static_cast<size_t*>(ctx) += size * n;
    return size * n;
}

size_t Append(char* data, size_t size, size_t n, void* ctx)
{
    static_cast<std::string*>(ctx)->append(data, size * n);
    return size * n;
}

// Reads from fd until text holds count more "\r\n" than before. What was
// read is added at once and searched for line ends: a copy and a test per
// byte cost the client here about 100 ns a line, which was timed as ours.
void ReadLines(int fd, std::string& text, size_t& seen, int64_t count)
{
    size_t want = seen + (size_t)count;
    char buf[65536];
    while (seen < want) {
        ssize_t n = read(fd, buf, sizeof(buf));
        Require(n > 0, "message stream ended");
        const size_t start = text.size();
        text.append(buf, (size_t)n);
        // A line's end may come split between two reads.
        for (size_t at = text.find('\n', start); at != std::string::npos; at = text.find('\n', at + 1)) {
            if (at > 0 && text[at - 1] == '\r') {
                seen++;
            }
        }
        if (text.size() > 4096) {
            text.erase(0, text.size() - 2);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const size_t mib = argc > 1 ? (size_t)atoi(argv[1]) : 64;
    // One buffer served by every reply (no copy per reply), so the turns
    // measure the relay and curl, not the stand-in building its answers.
    const auto shared = std::make_shared<const std::string>(mib << 20, 'd');
    const std::string& object = *shared;
    bench_engine::SignedInEngine e([shared](familysvc::IdentityStandIn& standIn) {
        standIn.server.HandlePrefix("GET", "/das/cloud/", [shared](const familysvc::Request&) {
            familysvc::Reply r;
            r.contentType = "application/octet-stream";
            r.sharedBody = shared;
            return r;
        });
    });
    const uint16_t port = e.port;
    const std::string& local = e.local;
    const std::string& yub = e.yub;
    zaz::test::AnsTestServer& ans = e.ans;
    zaz::test::TempDir& dir = e.dir;
    familysvc::IdentityStandIn& standIn = e.standIn;

    // Both sides read through libcurl the same way: a connection of their
    // own each time (a /das reply closes its connection), the body counted,
    // not kept. The bytes are compared once before the turns.
    const std::string path = "/das/cloud/v1/stores/42/big";
    const std::string oursUrl = "http://127.0.0.1:" + std::to_string(port) + path;
    const std::string url = "https://127.0.0.1:" + std::to_string(standIn.server.port()) + path;
    const std::string caFile = dir.file("ca.pem");
    curl_slist* dasHeaders = nullptr;
    dasHeaders = curl_slist_append(dasHeaders, local.substr(0, local.find("\r\n")).c_str());
    dasHeaders = curl_slist_append(dasHeaders, "x-das-userId: 42");
    CURL* curl = curl_easy_init();
    auto fetch = [&](bool relayed, curl_write_callback sink, void* into) {
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_URL, relayed ? oursUrl.c_str() : url.c_str());
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        if (relayed) {
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, dasHeaders);
        } else {
            curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        }
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, sink);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, into);
        long status = 0;
        return curl_easy_perform(curl) == CURLE_OK &&
               curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    };
    {
        std::string relayedBody;
        std::string directBody;
        Require(fetch(true, &Append, &relayedBody) && fetch(false, &Append, &directBody) &&
                    relayedBody == object && directBody == object,
                "relayed object and curl object");
    }
    auto ours = [&](int64_t n) {
        for (int64_t i = 0; i < n; i++) {
            size_t got = 0;
            Require(fetch(true, &CountBytes, &got) && got == object.size(), "relayed object");
        }
    };
    auto reference = [&](int64_t n) {
        for (int64_t i = 0; i < n; i++) {
            size_t got = 0;
            Require(fetch(false, &CountBytes, &got) && got == object.size(), "curl object");
        }
    };
    zaz_bench::Options big;
    big.rounds = 5;
    big.roundSeconds = 0.5;
    big.unitsPerOp = (double)object.size();
    big.unit = "B";
    big.out = e.out;
    zaz_bench::Compare("local service /das GET vs curl", ours, reference, big);
    curl_easy_cleanup(curl);
    curl_slist_free_all(dasHeaders);

    // Unicast to line on one open stream.
    int stream = http_test::ConnectLoopback(port);
    const std::string open = http_test::Request("GET", "/peer/v1/messages", local + yub);
    Require(write(stream, open.data(), open.size()) == (ssize_t)open.size(), "open stream");
    std::string text;
    size_t lines = 0;
    ReadLines(stream, text, lines, 1); // the end of the header's last line
    while (text.find("\r\n\r\n") == std::string::npos) {
        ReadLines(stream, text, lines, 1);
    }
    const uint64_t self = VirtualDevice_GetDeviceId();
    const std::string message = zaz::test::AnsAppMessage(1234, std::string(16, 'm'));
    auto unicastToLine = [&](int64_t n) {
        for (int64_t i = 0; i < n; i++) {
            Require(ans.SendUnicast(42, self, message) == 0, "unicast");
            ReadLines(stream, text, lines, 1);
        }
    };
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    Require(bind(listener, (sockaddr*)&addr, sizeof(addr)) == 0 && listen(listener, 1) == 0 &&
                getsockname(listener, (sockaddr*)&addr, &len) == 0,
            "listener");
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    Require(connect(tcp, (sockaddr*)&addr, sizeof(addr)) == 0, "connect");
    int echo = accept(listener, nullptr, nullptr);
    int one = 1;
    setsockopt(tcp, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    setsockopt(echo, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::thread echoer([echo] {
        char b;
        while (read(echo, &b, 1) == 1 && write(echo, &b, 1) == 1) {
        }
    });
    auto roundTrip = [&](int64_t n) {
        char b = 'x';
        for (int64_t i = 0; i < n; i++) {
            Require(write(tcp, &b, 1) == 1 && read(tcp, &b, 1) == 1, "round trip");
        }
    };
    zaz_bench::Options msgs;
    msgs.unit = "msg";
    msgs.out = e.out;
    zaz_bench::Compare("local service app message unicast to line vs TCP round trip", unicastToLine, roundTrip, msgs);
    close(tcp);
    echoer.join();
    close(echo);
    close(listener);
    close(stream);

    // Dataset-content events to lines of a notification stream, in batches
    // the event ring holds (a queue 1023 events behind is dropped). Each
    // call opens its own stream, so that no stream falls behind while the
    // queue side runs.
    constexpr int64_t kBatch = 500;
    auto postBatch = [] {
        for (int64_t i = 0; i < kBatch; i++) {
            auto* event = new ccd::CcdiEvent();
            event->mutable_dataset_content_change()->set_dataset_id(1000 + (uint64_t)i);
            EventManagerPb_AddEvent(event);
        }
    };
    const std::string openNotifications = http_test::Request("GET", "/self/v1/notifications", local + yub);
    auto eventsToLines = [&](int64_t n) {
        int notifications = http_test::ConnectLoopback(port);
        Require(write(notifications, openNotifications.data(), openNotifications.size()) ==
                    (ssize_t)openNotifications.size(),
                "open notification stream");
        std::string got;
        size_t seen = 0;
        while (got.find("\r\n\r\n") == std::string::npos) {
            ReadLines(notifications, got, seen, 1);
        }
        for (int64_t i = 0; i < n; i++) {
            postBatch();
            ReadLines(notifications, got, seen, kBatch);
        }
        close(notifications);
    };
    auto drainQueue = [&](int64_t n) {
        uint64_t queue = 0;
        Require(EventManagerPb_CreateQueue(&queue) == 0, "event queue");
        google::protobuf::RepeatedPtrField<ccd::CcdiEvent> events;
        for (int64_t i = 0; i < n; i++) {
            postBatch();
            for (int64_t got = 0; got < kBatch;) {
                events.Clear();
                Require(EventManagerPb_GetEvents(queue, 1, -1, &events) == 0, "queued event");
                got += events.size();
            }
        }
        EventManagerPb_DestroyQueue(queue);
    };
    zaz_bench::Options events;
    events.rounds = 5;
    events.roundSeconds = 0.5;
    events.unitsPerOp = (double)kBatch;
    events.unit = "line";
    events.out = e.out;
    zaz_bench::Compare("local service dataset events to notification lines vs event queue drain", eventsToLines,
                       drainQueue, events);
    return 0;
}
