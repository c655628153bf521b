#include "mca_logout.h"
#include "not_yet_built.h"

void MCALogout(void) {}
