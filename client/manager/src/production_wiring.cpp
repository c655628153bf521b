// The wiring of a program: the engine in this process, the operations client,
// the cloud-documents stand-in, and no cloud REST client, which the manager
// makes over itself.
#include "engine_ccdi.h"
#include "not_built_web_services.h"
#include "vq_ccd_manager.h"
#include "yub_ops_commander.h"

void VQCCDManager::useProductionWiring()
{
    installWiring(Wiring{std::make_shared<EngineCcdi>(), std::make_shared<YUBOPSCommander>(),
                         std::make_shared<NotBuiltDocsCommander>(), nullptr});
}
