/*
 * Holds the two process-wide views in one slot each, which the install calls replace and the
 * getters read. Each slot is a function-local static, built on first use, so it is ready even
 * while other files' statics are being set up. A getter hands out its own shared pointer, so a
 * view in use outlives its replacement.
 */
#include "client_views.h"

#include "engine_manager_view.h"
#include "fw_value.h"

namespace {

fw::Atomic<std::shared_ptr<EngineManagerView>>& managerSlot()
{
    static fw::Atomic<std::shared_ptr<EngineManagerView>> slot;
    return slot;
}

fw::Atomic<std::shared_ptr<ClientFacadeView>>& facadeSlot()
{
    static fw::Atomic<std::shared_ptr<ClientFacadeView>> slot;
    return slot;
}

} // namespace

std::shared_ptr<EngineManagerView> ClientViews::engineManager()
{
    return managerSlot().get();
}

std::shared_ptr<ClientFacadeView> ClientViews::facade()
{
    return facadeSlot().get();
}

void ClientViews::installEngineManager(std::shared_ptr<EngineManagerView> manager)
{
    managerSlot().set(std::move(manager));
}

void ClientViews::installFacade(std::shared_ptr<ClientFacadeView> facade)
{
    facadeSlot().set(std::move(facade));
}

// The slots are set one after the other, manager first; no lock spans both.
void ClientViews::installForTesting(std::shared_ptr<EngineManagerView> manager,
                                    std::shared_ptr<ClientFacadeView> facade)
{
    installEngineManager(std::move(manager));
    installFacade(std::move(facade));
}
