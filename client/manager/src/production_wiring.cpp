// The wiring of a program: the engine in this process, the operations and
// cloud-documents clients, and no cloud REST client, which the manager makes
// over itself.
#include "engine_ccdi.h"
#include "vq_ccd_manager.h"
#include "yub_docs_commander.h"
#include "yub_ops_commander.h"

void VQCCDManager::useProductionWiring()
{
    installWiring(Wiring{std::make_shared<EngineCcdi>(), std::make_shared<YUBOPSCommander>(),
                         std::make_shared<YUBDocsCommander>(), nullptr});
}
