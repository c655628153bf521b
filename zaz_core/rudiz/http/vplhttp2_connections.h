// Connections, TLS sessions and name look-ups kept between the transfers of
// the process, so that requests to one server do not each pay a new TCP
// connection and a full TLS handshake.
//
// Name look-ups and TLS sessions live in one process-wide libcurl share that
// every easy handle joins (VPLHttp2_ApplyTransportSettings sets it), with one
// lock per kind of shared data. Open connections live in the cache of a
// libcurl multi handle: a transfer borrows a multi handle for the server of
// its URL (scheme, host and port) and drives it alone, so no two threads ever
// touch one cache at once; when the transfer has ended cleanly the handle,
// with the connection libcurl kept, goes back for the next transfer to that
// server. libcurl itself only reuses a connection whose TLS settings (CA
// file, verification, client identity), proxy and connect-to target match
// the new transfer's, and never one that was closed or cut.
#ifndef VPLHTTP2_CONNECTIONS_H
#define VPLHTTP2_CONNECTIONS_H

#include <string>

// The process-wide libcurl share (CURLSH*) of TLS sessions and name
// look-ups.
void* VPLHttp2_SharedCache();

// A multi handle (CURLM*) borrowed for one transfer to the server of a URL.
class VPLHttp2_PooledMulti {
public:
    explicit VPLHttp2_PooledMulti(const std::string& url);
    // Hands the handle back when keep() was called, closes it (and every
    // connection in it) otherwise.
    ~VPLHttp2_PooledMulti();
    VPLHttp2_PooledMulti(const VPLHttp2_PooledMulti&) = delete;
    VPLHttp2_PooledMulti& operator=(const VPLHttp2_PooledMulti&) = delete;

    // Null when none could be made.
    void* get() const { return multi; }
    // The transfer ended cleanly, its easy handle removed: the connection
    // libcurl kept may carry a later transfer.
    void keep() { reusable = true; }

private:
    std::string server;
    void* multi;
    bool reusable = false;
};

#endif
