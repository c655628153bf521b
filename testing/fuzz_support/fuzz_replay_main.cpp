// Replays inputs through a fuzz target without libFuzzer, so the normal test
// run checks every seed and every crash input ever found under the
// sanitizers of its build. Arguments are files or folders (every regular
// file inside, in name order); an input that breaks the target ends the
// process through the sanitizer or the crash itself.
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

void Collect(const std::string& path, std::vector<std::string>& inputs)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fprintf(stderr, "fuzz replay: no corpus at %s yet\n", path.c_str());
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        inputs.push_back(path);
        return;
    }
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> found;
    for (struct dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        std::string name = entry->d_name;
        std::string full = path + "/" + name;
        if (name[0] != '.' && stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            found.push_back(full);
        }
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    inputs.insert(inputs.end(), found.begin(), found.end());
}

// The bytes go to the target in a buffer of exactly their size (never a
// null one, even when empty), so a read one past the end is caught as it is
// under libFuzzer.
int Run(const std::vector<uint8_t>& bytes)
{
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    return LLVMFuzzerTestOneInput(exact.get(), bytes.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; i++) {
        Collect(argv[i], inputs);
    }
    // Always the empty input too: it costs nothing and a target without
    // seeds yet is still run once.
    Run({});
    for (const std::string& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            fprintf(stderr, "fuzz replay: cannot read %s\n", path.c_str());
            return 1;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fprintf(stderr, "fuzz replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
        Run(bytes);
    }
    fprintf(stderr, "fuzz replay: %zu inputs\n", inputs.size() + 1);
    return 0;
}
