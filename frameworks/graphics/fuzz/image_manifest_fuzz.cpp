// The image manifest from a bundle: any text gives only entries that pass
// the checks (sizes 1-4096, insets inside the size, one plain ".png" file
// name), and never stops the program.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fw_ui_drawing.h"
#include "zaz_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& [name, e] : fw::ui::parseImageManifest(text)) {
        ZazFuzz_Require(!name.empty());
        ZazFuzz_Require(e.size.width >= 1 && e.size.width <= 4096 && e.size.height >= 1 && e.size.height <= 4096);
        ZazFuzz_Require(e.capInsets.left >= 0 && e.capInsets.right >= 0 && e.capInsets.top >= 0 &&
                        e.capInsets.bottom >= 0);
        ZazFuzz_Require(e.capInsets.left + e.capInsets.right <= e.size.width);
        ZazFuzz_Require(e.capInsets.top + e.capInsets.bottom <= e.size.height);
        ZazFuzz_Require(e.file.empty() || (e.file.find('/') == std::string::npos && e.file[0] != '.' &&
                                           e.file.size() > 4 && e.file.substr(e.file.size() - 4) == ".png"));
    }
    return 0;
}
