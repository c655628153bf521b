// Cloud documents: the save queue and its request processing.
#pragma once

// Releases the cloud-document subsystem at engine stop.
void ADO_Release_DocPondra(void);
