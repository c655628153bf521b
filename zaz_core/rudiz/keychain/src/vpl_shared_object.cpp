#include "vpl_shared_object.h"

#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>

#include "keychain_item_wrapper.h"
#include "vpl_error.h"
#include "vpl_th.h"
#include "keychain_trace.h"
#include "vpl_trace.h"

using rudiz_keychain::KeychainItemWrapper;

namespace {

// Every shared-object call, reads included, runs under this one lock.
VPLMutex__t* StoreMutex()
{
    static VPLMutex__t* mutex = [] {
        static VPLMutex__t m;
        VPLMutex_Init(&m);
        return &m;
    }();
    return mutex;
}

// Objects handed to readers stay alive for the next reads on the same thread,
// so a caller may read a few objects before it copies them. Objects are
// mostly credentials: a slot is wiped before it takes the next one, and every
// slot when the thread ends.
struct ReadPool {
    std::array<std::string, 16> slots;
    size_t next = 0;
    // Copies the object in and wipes the caller's copy.
    const std::string& keep(std::string& value)
    {
        std::string& slot = slots[next];
        next = (next + 1) % slots.size();
        fw::security::WipeSecret(slot);
        if (slot.capacity() < value.size()) {
            std::string sized;
            sized.reserve(value.size());
            slot.swap(sized);
        }
        slot.assign(value);
        fw::security::WipeSecret(value);
        return slot;
    }
    ~ReadPool()
    {
        for (std::string& slot : slots)
            fw::security::WipeSecret(slot);
    }
};
thread_local ReadPool t_readPool;

// The keychain access group of a location, or nothing when the bundle seed id
// cannot be read: objects then go nowhere rather than into a group no other
// program of the family would look in.
std::optional<std::string> AccessGroup(const char* location)
{
    auto seed = SystemInfo::bundleSeedID();
    if (!seed) {
        VPLTRACE_LOG_ERR(VPLTRACE_GRP_VPL, kKeychainTraceSubgroup, "No bundle seed id for location: %s", location);
        return std::nullopt;
    }
    return *seed + "." + location;
}

// Four printable characters show as 'abcd', everything else as a number.
std::string StatusText(fw::security::OSStatus status)
{
    uint32_t v = static_cast<uint32_t>(status);
    char chars[4];
    for (int i = 0; i < 4; ++i) {
        chars[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
        if (!std::isprint(static_cast<unsigned char>(chars[i])))
            return std::to_string(status);
    }
    return "'" + std::string(chars, 4) + "'";
}

void TraceStatus(fw::security::OSStatus status, const char* location, const char* name)
{
    VPLTRACE_LOG_ERR(VPLTRACE_GRP_VPL, kKeychainTraceSubgroup, "failed with OS status: %s location: %s object: %s",
                     StatusText(status).c_str(), location, name);
}

// Runs one keychain operation for the location under the store's lock. A
// keychain status other than "not found" is traced with the location and the
// object's name (never the object).
template <typename Op>
int RunLocked(const char* location, const char* name, Op op)
{
    MutexAutoLock lock(StoreMutex());
    auto group = AccessGroup(location);
    if (!group)
        return VPL_ERR_NOT_INIT;
    KeychainItemWrapper wrapper(*group);
    fw::security::OSStatus status = 0;
    if (op(wrapper, &status))
        return VPL_OK;
    if (status != 0 && status != fw::security::errSecItemNotFound)
        TraceStatus(status, location, name);
    return VPL_ERR_ACCESS;
}

// Takes the caller's copy of the object and wipes it.
int AddObject(const char* location, const char* name, std::string&& object)
{
    int rv = RunLocked(location, name, [&](KeychainItemWrapper& wrapper, fw::security::OSStatus* status) {
        return wrapper.setObject(&object, name, status);
    });
    fw::security::WipeSecret(object);
    return rv;
}

const std::string* ReadObject(const char* location, const char* name)
{
    if (!location || !name)
        return nullptr;
    std::optional<std::string> object;
    int rv = RunLocked(location, name, [&](KeychainItemWrapper& wrapper, fw::security::OSStatus* status) {
        object = wrapper.getObjectWithIdentifier(name, status);
        return object.has_value();
    });
    if (rv != VPL_OK)
        return nullptr;
    return &t_readPool.keep(*object);
}

} // namespace

const char* VPLSharedObject_CredentialsGroup(void)
{
    return "credentials";
}
const char* VPLSharedObject_VqToolGroup(void)
{
    return "vqtool";
}

int VPLSharedObject_AddData(const char* location, const char* name, const void* data, size_t length)
{
    if (!location || !name || !data)
        return VPL_ERR_INVALID;
    return AddObject(location, name, std::string(static_cast<const char*>(data), length));
}

int VPLSharedObject_AddString(const char* location, const char* name, const char* text)
{
    if (!location || !name || !text)
        return VPL_ERR_INVALID;
    return AddObject(location, name, std::string(text));
}

void VPLSharedObject_GetData(const char* location, const char* name, const void** data, size_t* length)
{
    if (!data || !length)
        return;
    const std::string* object = ReadObject(location, name);
    if (!object)
        return;
    *data = object->data();
    *length = object->size();
}

void VPLSharedObject_GetString(const char* location, const char* name, const char** text)
{
    if (!text)
        return;
    const std::string* object = ReadObject(location, name);
    if (!object)
        return;
    *text = object->c_str();
}

int VPLSharedObject_DeleteObject(const char* location, const char* name)
{
    if (!location || !name)
        return VPL_ERR_INVALID;
    return RunLocked(location, name, [&](KeychainItemWrapper& wrapper, fw::security::OSStatus* status) {
        return wrapper.resetKeychainItem(name, status);
    });
}
