// The client facade's view for tests: started and signed in as set.
#pragma once

#include <atomic>

#include "client_views.h"

class FakeClientFacadeView final : public ClientFacadeView {
public:
    bool isStarted() const override { return started_.load(); }
    bool isLoggedIn() const override { return loggedIn_.load(); }
    void setStarted(bool started) { started_.store(started); }
    void setLoggedIn(bool loggedIn) { loggedIn_.store(loggedIn); }

private:
    std::atomic<bool> started_{false};
    std::atomic<bool> loggedIn_{false};
};
