// Whether the cloud-document module is set up (one flag per process).
#pragma once

bool AdoDocPondra_IsInitialised(void);
void AdoDocPondra_SetInitialised(bool initialised);
