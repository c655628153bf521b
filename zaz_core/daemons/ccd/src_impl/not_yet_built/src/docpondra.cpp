#include "ado_docpondra.h"
#include "not_yet_built.h"

void ADO_Release_DocPondra(void) {}
