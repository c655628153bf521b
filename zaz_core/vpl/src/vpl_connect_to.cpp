/*
 * Keeps a process-wide table that sends a host and port to another address and port, and an
 * optional hook that decides whether a host may be looked up. SetConnectTo parses into a local
 * list and swaps it in under g_mutex; the functions that read the table take the same lock. The
 * hook is a separate atomic pointer and needs no lock.
 */
#include "vpl_connect_to.h"

#include <stdlib.h>
#include <strings.h>

#include <atomic>
#include <mutex>

#include "vpl_error.h"

namespace {

// host and port are what the caller asks for, address and toPort where the connection goes
// instead. Duplicates are kept and the first match wins, so order matters.
struct Entry {
    std::string host;
    uint16_t port;
    std::string address;
    uint16_t toPort;
};

std::mutex g_mutex;
std::vector<Entry> g_entries;
std::atomic<VPLNet_LookupCheck_t> g_lookupCheck{nullptr};

// Accepts 1 to 65535 in decimal digits alone, with no sign or space. Five digits at most keep
// strtoul from overflowing: "99999" gets that far and is refused by the range check. port is
// written only on success.
bool parsePort(const std::string& text, uint16_t& port)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    unsigned long v = strtoul(text.c_str(), nullptr, 10);
    if (v == 0 || v > 65535) {
        return false;
    }
    port = (uint16_t)v;
    return true;
}

// "name:port" with a name free of ':' (no IPv6 literals).
bool parseEndpoint(const std::string& text, std::string& name, uint16_t& port)
{
    // There must be exactly one colon and something before it: "a:80" gives "a" and 80. name may
    // already be set when the port turns out bad, so callers must drop both on failure.
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || text.find(':', colon + 1) != std::string::npos) {
        return false;
    }
    name = text.substr(0, colon);
    return parsePort(text.substr(colon + 1), port);
}

} // namespace

// All or nothing: one bad item returns before the lock is taken, and the old table stays in force.
// A null or empty list clears the table.
int VPLNet_SetConnectTo(const char* list)
{
    std::vector<Entry> entries;
    std::string text = list != nullptr ? list : "";
    size_t pos = 0;
    while (pos < text.size()) {
        // Two separators in a row, as in "a:1=b:2, c:3=d:4", give an empty item, which is skipped.
        // After the last item pos passes the end and the loop stops.
        size_t end = text.find_first_of(", \t\n", pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string item = text.substr(pos, end - pos);
        pos = end + 1;
        if (item.empty()) {
            continue;
        }
        size_t eq = item.find('=');
        Entry e;
        if (eq == std::string::npos || !parseEndpoint(item.substr(0, eq), e.host, e.port) ||
            !parseEndpoint(item.substr(eq + 1), e.address, e.toPort)) {
            return VPL_ERR_INVALID;
        }
        entries.push_back(e);
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // The old entries end up in the local vector, which is destroyed after the lock is released.
    g_entries.swap(entries);
    return 0;
}

// Each string has the form host:port:address:toPort, which libcurl takes for CURLOPT_CONNECT_TO.
// The result is a copy, so later changes to the table do not touch it.
std::vector<std::string> VPLNet_GetConnectToCurlList(void)
{
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const Entry& e : g_entries) {
        out.push_back(e.host + ":" + std::to_string(e.port) + ":" + e.address + ":" + std::to_string(e.toPort));
    }
    return out;
}

// On false, address and toPort are left as they were.
bool VPLNet_MapConnectTo(const std::string& host, uint16_t port, std::string& address, uint16_t& toPort)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const Entry& e : g_entries) {
        // Host names compare without regard to case, as DNS does.
        if (e.port == port && strcasecmp(e.host.c_str(), host.c_str()) == 0) {
            address = e.address;
            toPort = e.toPort;
            return true;
        }
    }
    return false;
}

// Returns the previous hook so that a caller can put it back; null removes the hook.
VPLNet_LookupCheck_t VPLNet_SetLookupCheck(VPLNet_LookupCheck_t check)
{
    return g_lookupCheck.exchange(check);
}

bool VPLNet_HasLookupCheck(void)
{
    return g_lookupCheck.load() != nullptr;
}

bool VPLNet_MayLookUp(const char* host)
{
    // Loaded once, so the pointer tested is the pointer called even if another thread swaps the
    // hook in between. With no hook, every host is allowed.
    VPLNet_LookupCheck_t check = g_lookupCheck.load();
    return check == nullptr || check(host != nullptr ? host : "");
}
