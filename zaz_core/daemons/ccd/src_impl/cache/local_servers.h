// The process-wide record of the engine's local servers. The local HTTP
// service is its first member; the modules that add servers extend it.
#pragma once

struct HttpService;

struct LocalServers {
    // Owned; null while the service is not constructed.
    HttpService* httpService = nullptr;
};

// The one record of the process; never null.
LocalServers* LocalServers_Get(void);
