#include "soak.h"

namespace zaz::soak {

World* MakeBackupWorld()
{
    return nullptr;
}

} // namespace zaz::soak
