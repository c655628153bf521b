// What the local-service layer reads of the client facade, and the
// process-wide views of the facade and the engine manager. The facade and
// the manager install themselves when they are created; until then the
// views are empty, and an empty facade reads as not started.
#pragma once

#include <memory>

class EngineManagerView;
class YUBFileShare;

class ClientFacadeView {
public:
    virtual ~ClientFacadeView() = default;
    virtual bool isStarted() const = 0;
    virtual bool isLoggedIn() const = 0;
    // The facade's file-share object (none until the facade makes one).
    virtual std::shared_ptr<YUBFileShare> getFileShare() const { return nullptr; }
};

class ClientViews {
public:
    ClientViews() = delete;

    static std::shared_ptr<EngineManagerView> engineManager();
    static std::shared_ptr<ClientFacadeView> facade();
    static void installEngineManager(std::shared_ptr<EngineManagerView> manager);
    static void installFacade(std::shared_ptr<ClientFacadeView> facade);
    // Both at once (empty pointers put the empty views back).
    static void installForTesting(std::shared_ptr<EngineManagerView> manager,
                                  std::shared_ptr<ClientFacadeView> facade);
};
