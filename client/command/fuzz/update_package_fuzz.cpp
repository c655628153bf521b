// Downloaded update packages: any bytes either give an https URL on the
// allowed host or are refused, and reading one writes nothing to disk.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "update_package.h"
#include "zaz_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char folder[] = "/tmp/update_package_fuzz.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 0;
    }
    const std::string path = std::string(folder) + "/package.zip";
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
        std::optional<fw::URL> url;
        const int32_t code = readUpdateInstallUrl(path, {"updates.example"}, &url);
        if (code == 0) {
            ZazFuzz_Require(url && url->scheme() == "https");
            ZazFuzz_Require(isAllowedUpdateHost(url->host(), {"updates.example"}));
        } else {
            ZazFuzz_Require(code == kUpdatePackageRefused && !url);
        }
    }
    std::remove(path.c_str());
    ZazFuzz_Require(rmdir(folder) == 0);
    return 0;
}
