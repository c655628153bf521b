// The cloud-document module's set-up flag (one per process); read through
// AdoDocPondra_IsInitialised.
#pragma once

void AdoDocPondra_SetInitialised(bool initialised);
