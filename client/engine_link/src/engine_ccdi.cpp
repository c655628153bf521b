#include "engine_ccdi.h"

#include "ccd_core.h"
#include "ccdi.h"
#include "log.h"

namespace {

const char* textOrNull(const std::optional<std::string>& text)
{
    return text ? text->c_str() : nullptr;
}

// One adapter per shape of engine function; the port's signature picks it.
template <class In, class Out>
int32_t callEngine(int (*fn)(const In&, Out*), const In& input, Out* output)
{
    Out unused;
    return fn(input, output != nullptr ? output : &unused);
}

template <class In>
int32_t callEngine(int (*fn)(const In&), const In& input, EngineNone*)
{
    return fn(input);
}

int32_t callEngine(int (*fn)(), const EngineNone&, EngineNone*)
{
    return fn();
}

int32_t callEngine(void (*fn)(), const EngineNone&, EngineNone*)
{
    fn();
    return 0;
}

int32_t callEngine(const char* (*fn)(), const EngineNone&, std::string* output)
{
    const char* text = fn();
    if (output != nullptr) {
        *output = text != nullptr ? text : "";
    }
    return 0;
}

int32_t callEngine(int (*fn)(const char*, const char*, const char*, const char*, const char*, int),
                   const EngineStartInput& input, EngineNone*)
{
    return fn(input.processName.c_str(), textOrNull(input.localAppDataPath), textOrNull(input.osUserId),
              textOrNull(input.titleId), textOrNull(input.partnerId), input.stop);
}

int32_t callEngine(void (*fn)(const char*, const char*), const EngineLogInitInput& input, EngineNone*)
{
    fn(textOrNull(input.appPath), textOrNull(input.rootDir));
    return 0;
}

int32_t callEngine(void (*fn)(int, bool), const EngineLogLevelInput& input, EngineNone*)
{
    fn(input.level, input.enable);
    return 0;
}

int32_t callEngine(void (*fn)(const char*, int), const EngineSpecialLogInput& input, EngineNone*)
{
    fn(input.name.c_str(), input.maxSize);
    return 0;
}

} // namespace

#define YUB_ENGINE_CCDI_DEFINE(name, In, Out)                                                                         \
    int32_t EngineCcdi::name(const In& input, Out* output)                                                            \
    {                                                                                                                 \
        return callEngine(&::name, input, output);                                                                    \
    }
YUB_ENGINE_CALLS(YUB_ENGINE_CCDI_DEFINE)
#undef YUB_ENGINE_CCDI_DEFINE
