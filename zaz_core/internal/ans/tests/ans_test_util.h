// What the notification client tests share: packet bytes built by
// hand, a client record without threads, and a log recorder.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "ans_session.h"

namespace ans_test {

inline void Put(std::string& out, uint64_t value, int width)
{
    for (int i = width - 1; i >= 0; i--) {
        out.push_back((char)(uint8_t)(value >> (8 * i)));
    }
}
inline std::string U16(uint64_t v)
{
    std::string s;
    Put(s, v, 2);
    return s;
}
inline std::string U32(uint64_t v)
{
    std::string s;
    Put(s, v, 4);
    return s;
}
inline std::string U64(uint64_t v)
{
    std::string s;
    Put(s, v, 8);
    return s;
}
inline std::string Field(const std::string& bytes)
{
    return U16(bytes.size()) + bytes;
}
inline uint64_t Get(const uint8_t* p, int width)
{
    uint64_t v = 0;
    for (int i = 0; i < width; i++)
        v = (v << 8) | p[i];
    return v;
}

const std::string kKey = "0123456789abcdef0123";

// A packet as the service sends it; a trailer only when signed.
inline std::string Build(int type, uint64_t sequence, uint64_t tag, const std::string& body, bool sign,
                         uint64_t userId = 0, uint64_t asyncId = 0, const std::string& key = kKey)
{
    size_t length = (tag ? 40 : 30) + body.size() + (sign ? 20 : 0);
    std::string out;
    if (tag)
        Put(out, 0xFFFF, 2);
    Put(out, (uint16_t) ~(uint16_t)length, 2);
    Put(out, length, 2);
    Put(out, type, 2);
    Put(out, userId, 8);
    Put(out, asyncId, 8);
    Put(out, sequence, 8);
    if (tag)
        Put(out, tag, 8);
    out += body;
    if (sign) {
        ans_mac mac{(const uint8_t*)key.data(), (int)key.size(), {}};
        std::string padded = out + std::string(20, '\0');
        uint8_t digest[20];
        ans_sign(&mac, (const uint8_t*)padded.data(), (int)padded.size(), digest);
        out.append((const char*)digest, 20);
    }
    return out;
}

// A client record for the packet code alone: no threads, no sockets.
struct BareClient {
    ans_client* c;
    explicit BareClient(const std::string& key = kKey)
    {
        c = new ans_client();
        c->key = (uint8_t*)malloc(key.size());
        memcpy(c->key, key.data(), key.size());
        c->keyLength = (int)key.size();
        c->blob = (uint8_t*)strdup("blob");
        c->blobLength = 4;
        c->clusterName = strdup("cluster");
        c->deviceType = strdup("ios");
        c->application = strdup("ccd");
        c->socket = VPLSOCKET_INVALID;
        c->verbose = 1;
        c->keep.client = c;
        c->keepAliveLock = &c->keep.mutex;
        c->keepPort = 80;
        for (VPLMutex__t* m :
             {&c->queueMutex, &c->foregroundMutex, &c->keep.mutex, &c->event.mutex, &c->keep.event.mutex}) {
            VPLMutex_Init(m);
        }
        ans_make_mac(c);
    }
    ~BareClient()
    {
        for (ans_packet* p = c->queueHead; p != nullptr;) {
            ans_packet* next = p->next;
            ans_free_packet(p);
            p = next;
        }
        for (VPLMutex__t* m :
             {&c->queueMutex, &c->foregroundMutex, &c->keep.mutex, &c->event.mutex, &c->keep.event.mutex}) {
            VPLMutex_Destroy(m);
        }
        ans_free_client(c);
    }
};

// Records the client's log messages while it lives.
class LogRecorder {
public:
    LogRecorder()
    {
        ans_setLogObserver([this](int, const char* message) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(message);
        });
    }
    ~LogRecorder() { ans_setLogObserver(nullptr); }
    bool Has(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& line : lines_) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace ans_test
