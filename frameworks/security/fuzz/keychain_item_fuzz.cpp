// Puts outside bytes in the store as the file of one item, then searches,
// updates and deletes through the keychain calls. Any content must come back
// as the item it encodes or as errSecDecode, never as a crash or a read past
// the file; an update of an item that decodes must read back as written.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fw_security.h"
#include "zaz_fuzz.h"

namespace fs = fw::security;

namespace {

const char kGroup[] = "ZAZSEED001.fuzz";
// "acct" in hex, as the store names an item file after its account.
const char kItemName[] = "61636374.item";
std::string g_root;

void WriteItem(const uint8_t* data, size_t size)
{
    std::string dir = g_root + "/" + kGroup;
    mkdir(dir.c_str(), 0700);
    std::string path = dir + "/" + kItemName;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        abort();
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            abort();
        }
        done += (size_t)n;
    }
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    g_root = ZazFuzz_ScratchDir("fw_keychain_fuzz");
    fs::Keychain_Configure({g_root, "ZAZSEED001", "fuzz"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteItem(data, size);
    fs::Query all;
    fs::GenericPassword found;
    fs::OSStatus rc = fs::Keychain_CopyMatching(all, &found);
    if (rc != fs::errSecSuccess && rc != fs::errSecDecode && rc != fs::errSecItemNotFound) {
        abort();
    }
    fs::Query byAccount;
    byAccount.accessGroup = kGroup;
    byAccount.account = "acct";
    fs::GenericPassword one;
    fs::OSStatus direct = fs::Keychain_CopyMatching(byAccount, &one);
    if (direct == fs::errSecSuccess && one.account == "acct" && one.accessGroup == kGroup) {
        fs::GenericPassword changed = one;
        changed.valueData += "x";
        fs::GenericPassword back;
        if (fs::Keychain_Update(byAccount, changed) == fs::errSecSuccess &&
            (fs::Keychain_CopyMatching(byAccount, &back) != fs::errSecSuccess || back.valueData != changed.valueData)) {
            abort();
        }
    }
    fs::Keychain_Delete(all);
    return 0;
}
