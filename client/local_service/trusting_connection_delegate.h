// A connection delegate that answers authentication challenges itself: a
// server-trust challenge with the standard evaluation against the
// challenge's host (cancelled when the trust is not valid), any other method
// continued without a credential; one answer per challenge.
#pragma once

#include <memory>

#include "fw_urlloading.h"

class TrustingConnectionDelegate : public fw::URLConnectionDelegate {
public:
    bool canAuthenticateAgainstProtectionSpace(fw::URLConnection&, const fw::ProtectionSpace& space) override
    {
        return space.authenticationMethod == fw::kAuthenticationMethodServerTrust;
    }
    void didReceiveAuthenticationChallenge(fw::URLConnection&,
                                           const std::shared_ptr<fw::AuthenticationChallenge>& challenge) override
    {
        const fw::ProtectionSpace& space = challenge->protectionSpace();
        if (space.authenticationMethod != fw::kAuthenticationMethodServerTrust) {
            challenge->continueWithoutCredential();
        } else if (space.serverTrust && space.serverTrust->evaluate()) {
            challenge->useCredential(fw::URLCredential::forTrust(space.serverTrust));
        } else {
            challenge->cancel();
        }
    }
};
