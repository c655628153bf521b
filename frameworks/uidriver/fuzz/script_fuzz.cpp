// Arbitrary bytes as a driver script: the reader ends, and what it answers
// holds its bounds: commands in line order inside the text, waits and scroll
// distances within their limits, snapshot names that are plain file names,
// secrets' names within theirs; a refusal names a line of the text (or 0 for
// the whole of it).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fw_uidriver_script.h"
#include "zaz_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t lines = 1;
    for (const char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    fw::uidriver::ScriptFailure failure;
    const std::optional<fw::uidriver::Script> script = fw::uidriver::Script::parse(text, &failure);
    if (!script) {
        ZazFuzz_Require(failure.line <= lines && !failure.message.empty());
        return 0;
    }
    size_t last = 0;
    for (const auto& command : script->commands()) {
        ZazFuzz_Require(command.line > last && command.line <= lines);
        last = command.line;
        using Kind = fw::uidriver::ScriptCommand::Kind;
        if (command.kind == Kind::wait) {
            ZazFuzz_Require(command.seconds >= 0 && command.seconds <= fw::uidriver::Script::kMaxWaitSeconds);
        }
        if (command.kind == Kind::scroll) {
            ZazFuzz_Require(std::isfinite(command.dx) && std::isfinite(command.dy));
        }
        if (command.kind == Kind::snapshot) {
            ZazFuzz_Require(fw::uidriver::UiDriver::isSafeSnapshotName(command.text));
        }
        if (command.kind == Kind::secret) {
            ZazFuzz_Require(!command.text2.empty() &&
                            command.text2.size() <= fw::uidriver::Script::kMaxSecretNameBytes);
        }
    }
    return 0;
}
