// Stores outside bytes as the shared credential objects, the two current
// records and the items of the older layout, then reads and migrates them as
// the engine does at start. The input is cut at each 0xFF byte: the user
// record, the device record, then the old username, identity output, device
// id and renewal token. A record that reads must write back and read equal.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fw_security.h"
#include "rudiz_shared_credential_util.h"
#include "vpl_error.h"
#include "vpl_shared_object.h"
#include "zaz_fuzz.h"

using rudiz::sharedCredential::DeviceCredential;
using rudiz::sharedCredential::UserCredential;

namespace {

const char* const kObjects[] = {"user_credential", "device_credential", "username",
                                "user_iasoutput",  "device_id",         "device_renewal_token"};
std::string g_root;

template <typename Message>
void CheckReadsBack(int (*get)(const char*, Message&), int (*put)(const char*, const Message&))
{
    Message read;
    if (get(nullptr, read) != VPL_OK) {
        return;
    }
    Message again;
    if (put(nullptr, read) != VPL_OK || get(nullptr, again) != VPL_OK ||
        again.SerializeAsString() != read.SerializeAsString()) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    g_root = ZazFuzz_ScratchDir("rudiz_credential_fuzz");
    fw::security::Keychain_Configure({g_root + "/kc", "ZAZSEED001", "fuzz"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* group = VPLSharedObject_CredentialsGroup();
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0xFF && parts.size() < sizeof(kObjects) / sizeof(kObjects[0])) {
            parts.emplace_back();
        } else {
            parts.back().push_back(static_cast<char>(data[i]));
        }
    }
    for (size_t i = 0; i < parts.size(); i++) {
        if (!parts[i].empty()) {
            VPLSharedObject_AddData(group, kObjects[i], parts[i].data(), parts[i].size());
        }
    }
    CheckReadsBack<UserCredential>(&GetUserCredential, &WriteUserCredential);
    CheckReadsBack<DeviceCredential>(&GetDeviceCredential, &WriteDeviceCredential);
    MigrateCredential();
    UserCredential user;
    GetUserCredential(nullptr, user);
    DeviceCredential device;
    GetDeviceCredential(nullptr, device);
    for (const char* name : kObjects) {
        VPLSharedObject_DeleteObject(group, name);
    }
    return 0;
}
