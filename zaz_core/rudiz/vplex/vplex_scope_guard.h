// Calls a cleanup function with its argument at the end of the scope unless
// dismissed.
#pragma once

class ScopeGuard {
public:
    typedef void (*Cleanup)(void* arg);
    ScopeGuard(Cleanup cleanup, void* arg) : cleanup_(cleanup), arg_(arg) {}
    ~ScopeGuard();
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

    void Dismiss() { dismissed_ = true; }

private:
    bool dismissed_ = false;
    Cleanup cleanup_;
    void* arg_;
};
