// The engine running in this process, behind the command layer's port.
#pragma once

#include "engine_port.h"

// Forwards each call unchanged to the engine function of the same name.
class EngineCcdi final : public EnginePort {
public:
#define YUB_ENGINE_CCDI_DECLARE(name, In, Out) int32_t name(const In& input, Out* output) override;
    YUB_ENGINE_CALLS(YUB_ENGINE_CCDI_DECLARE)
#undef YUB_ENGINE_CCDI_DECLARE
};
