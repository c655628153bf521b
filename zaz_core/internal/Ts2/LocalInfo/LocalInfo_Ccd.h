// The tunnel layer's information about the local device that the engine
// keeps for the signed-in user: incoming clients announced by the
// notification service reach the tunnel through it.
#pragma once

#include <cstddef>

namespace Ts2 {

class LocalInfo_Ccd {
public:
    virtual ~LocalInfo_Ccd() = default;
    // Passes the body of a client-connect notification to the incoming-client
    // handler the tunnel registered (an error is logged when none is).
    virtual void AnsNotifyIncomingClient(const char* bytes, size_t length) = 0;
};

} // namespace Ts2
