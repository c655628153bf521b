// The contacts database's writes in a process of its own, for the
// crash-point sweep: three recipients stored, then the first of them again.
// Argument: the application root. Exits 0 when both were stored.
#include <string>

#include "crash_runner.h"
#include "fw_file.h"
#include "vql_orvo_share_manager.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        return 2;
    }
    fw::FileManager::setApplicationRootForTesting(argv[1]);
    const int result = zaz::faults::RunHelperScenario([] {
        auto manager = VQLOrvoShareManager::sharedInstance();
        int stored = 0;
        auto count = [&](const VQLOrvoShareManager::Contacts&) { ++stored; };
        manager->addContactToDB(VQLOrvoShareManager::Contacts{VQLOrvoShareContact::initWithEmail("a@y.example"),
                                                              VQLOrvoShareContact::initWithEmail("b@y.example"),
                                                              VQLOrvoShareContact::initWithEmail("c@y.example")},
                                count);
        manager->addContactToDB(VQLOrvoShareManager::Contacts{VQLOrvoShareContact::initWithEmail("a@y.example")},
                                count);
        return stored == 2 ? 0 : 1;
    });
    std::_Exit(result);
}
