// The cancel actions of handlers blocked outside the service, run by a stop.
#include "http_svc.h"

namespace {

thread_local HttpSvc_StopHooks* t_hooks = nullptr;

} // namespace

HttpSvc_StopHook::HttpSvc_StopHook(std::function<void()> cancelAction) : cancel(std::move(cancelAction))
{
    if (t_hooks == nullptr) {
        return;
    }
    if (t_hooks->add(this)) {
        registeredWith = t_hooks;
    } else {
        cancel();
    }
}

HttpSvc_StopHook::~HttpSvc_StopHook()
{
    // Through the set the hook was added to, whether or not its action has
    // run: the set's mutex holds this destructor while the action runs.
    if (registeredWith != nullptr) {
        registeredWith->remove(this);
    }
}

HttpSvc_StopHooks::Scope::Scope(HttpSvc_StopHooks* hooks) : previous(t_hooks)
{
    t_hooks = hooks;
}

HttpSvc_StopHooks::Scope::~Scope()
{
    t_hooks = previous;
}

bool HttpSvc_StopHooks::add(HttpSvc_StopHook* hook)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (ran) {
        return false;
    }
    hooks.insert(hook);
    return true;
}

void HttpSvc_StopHooks::remove(HttpSvc_StopHook* hook)
{
    // Waits here while RunAll runs the hook's action.
    std::lock_guard<std::mutex> lock(mutex);
    hooks.erase(hook);
}

void HttpSvc_StopHooks::RunAll()
{
    std::lock_guard<std::mutex> lock(mutex);
    ran = true;
    for (HttpSvc_StopHook* hook : hooks) {
        hook->cancel();
    }
    hooks.clear();
}
