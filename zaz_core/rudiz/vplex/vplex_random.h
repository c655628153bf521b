// The engine's non-cryptographic random numbers (never for secrets); they
// live in the platform layer with the secret ones.
#pragma once

#include "vpl_random.h"
