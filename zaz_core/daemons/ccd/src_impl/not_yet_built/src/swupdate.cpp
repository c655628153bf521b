#include "not_yet_built.h"
#include "swupdate.h"

void SWUpdate_Quit(void) {}
