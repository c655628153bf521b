// The handlers that only route a request elsewhere: cmd and rexe through the
// tunnel to another device's engine, ds to the storage cluster.
#pragma once

#include "http_svc.h"

namespace HttpSvc {
namespace Ccd {

class Handler_cmd : public Handler {
public:
    explicit Handler_cmd(HttpStream* hs);
    ~Handler_cmd() override;

protected:
    int _Run() override;
};

class Handler_ds : public Handler {
public:
    explicit Handler_ds(HttpStream* hs);
    ~Handler_ds() override;

protected:
    int _Run() override;
};

class Handler_rexe : public Handler {
public:
    explicit Handler_rexe(HttpStream* hs);
    ~Handler_rexe() override;

protected:
    int _Run() override;
};

} // namespace Ccd
} // namespace HttpSvc
