/*
 * Keeps libcurl multi handles between requests, so that a later request to the same server can
 * reuse the open connections they hold. A VPLHttp2_PooledMulti borrows a handle under its server's
 * key when made and returns or closes it when destroyed. DNS results and TLS sessions are shared
 * more widely, through one process-wide share object with its own locks.
 */
#include "vplhttp2_connections.h"

#include <curl/curl.h>

#include <list>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Idle multi handles kept for one server, and for the whole process.
const size_t kIdlePerServer = 8;
const size_t kIdleTotal = 64;

// One mutex for each kind of shared data, indexed by libcurl's own constant, so that a DNS look-up
// does not wait for a TLS session.
std::mutex g_shareLocks[CURL_LOCK_DATA_LAST];

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*)
{
    // The access kind is ignored: readers take the lock exclusively too.
    g_shareLocks[data].lock();
}

void unlockShare(CURL*, curl_lock_data data, void*)
{
    g_shareLocks[data].unlock();
}

// scheme://host:port of a URL, lower-cased, the default port filled in; the
// URL itself when it does not parse (its transfer fails anyway).
std::string serverOf(const std::string& url)
{
    std::string server = url;
    CURLU* u = curl_url();
    if (u == nullptr)
        return server;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        server = std::string(scheme) + "://" + host + ":" + port;
        for (char& c : server) {
            if (c >= 'A' && c <= 'Z')
                c = (char)(c - 'A' + 'a');
        }
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return server;
}

// Idle multi handles, the most recently returned first.
struct Pool {
    std::mutex mutex;
    std::list<std::pair<std::string, CURLM*>> idle;

    // Removing the handle from the list gives it to one borrower alone, as a multi handle must not
    // be used by two threads at once. Without a match a new one is made, which is null if libcurl
    // fails.
    CURLM* borrow(const std::string& server)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto it = idle.begin(); it != idle.end(); ++it) {
                if (it->first == server) {
                    CURLM* multi = it->second;
                    idle.erase(it);
                    return multi;
                }
            }
        }
        return curl_multi_init();
    }

    void giveBack(const std::string& server, CURLM* multi)
    {
        std::vector<CURLM*> closing;
        {
            std::lock_guard<std::mutex> lock(mutex);
            idle.emplace_front(server, multi);
            size_t forServer = 0;
            for (auto it = idle.begin(); it != idle.end();) {
                // Counting starts at the newest, so a ninth idle handle for a server pushes out
                // that server's oldest. The loop below then drops the oldest of any server beyond
                // 64.
                if (it->first == server && ++forServer > kIdlePerServer) {
                    closing.push_back(it->second);
                    it = idle.erase(it);
                } else {
                    ++it;
                }
            }
            while (idle.size() > kIdleTotal) {
                closing.push_back(idle.back().second);
                idle.pop_back();
            }
        }
        // Closed after the lock is released, since shutting connections down can take time and
        // would hold up other threads.
        for (CURLM* m : closing)
            curl_multi_cleanup(m);
    }
};

// Made once and kept for the life of the process: transfer threads may
// still run while it exits.
Pool& pool()
{
    static Pool* p = new Pool;
    return *p;
}

} // namespace

void* VPLHttp2_SharedCache()
{
    // The static initialiser runs once even when several threads arrive together, and sets libcurl
    // up before the share is made.
    static CURLSH* share = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        CURLSH* s = curl_share_init();
        curl_share_setopt(s, CURLSHOPT_LOCKFUNC, lockShare);
        curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, unlockShare);
        curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        return s;
    }();
    return share;
}

VPLHttp2_PooledMulti::VPLHttp2_PooledMulti(const std::string& url) : server(serverOf(url))
{
    VPLHttp2_SharedCache(); // libcurl set up once
    multi = pool().borrow(server);
}

VPLHttp2_PooledMulti::~VPLHttp2_PooledMulti()
{
    if (multi == nullptr)
        return;
    // A handle not marked reusable is closed with its connections instead of going to a later
    // request.
    if (reusable) {
        pool().giveBack(server, static_cast<CURLM*>(multi));
    } else {
        curl_multi_cleanup(static_cast<CURLM*>(multi));
    }
}
