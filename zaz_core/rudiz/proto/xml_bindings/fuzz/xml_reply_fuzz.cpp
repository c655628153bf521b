// Feeds arbitrary bytes, as a service reply, to the XML reader alone and to
// the parse state of every answer of the three services, whole and in two
// pieces: the callbacks, the verdict and the filled message must not depend
// on where the transport cut.
#include <cstddef>
#include <cstdint>
#include <string>

#include "rudiz_ias_service_types.xml.h"
#include "rudiz_nus_service_types.xml.h"
#include "rudiz_vs_directory_service_types.xml.h"
#include "zaz_fuzz.h"

namespace {

// Every callback as one line, names and texts included.
struct Events {
    std::string text;
    static void onOpen(const char* name, const char** names, const char** values, void* ctx)
    {
        auto* self = static_cast<Events*>(ctx);
        self->text += std::string("<") + name;
        int i = 0;
        for (; names[i]; ++i)
            self->text += std::string(" ") + names[i] + "=" + values[i];
        ZazFuzz_Require(i <= VPLXMLREADER_MAX_ATTRS);
        self->text += "\n";
    }
    static void onClose(const char* name, void* ctx)
    {
        static_cast<Events*>(ctx)->text += std::string("/") + name + "\n";
    }
    static void onText(const char* text, void* ctx)
    {
        static_cast<Events*>(ctx)->text += std::string("t") + text + "\n";
    }
};

// Returns whether every piece was taken.
bool FeedSplit(VPLXmlReader* reader, const std::string& in, size_t cut)
{
    size_t start = 0;
    for (size_t end : {cut, in.size()}) {
        size_t n = end - start;
        size_t taken = VPLXmlReader_Parse(in.data() + start, n, reader);
        ZazFuzz_Require(taken == 0 || taken == n);
        if (n > 0 && taken == 0)
            return false;
        start = end;
    }
    return true;
}

// The reader works byte by byte, so the pieces change nothing: not the
// callbacks, not where long text is flushed, not where it refuses.
void FuzzReader(const std::string& in, size_t cut)
{
    std::string results[2];
    bool taken[2];
    for (int run = 0; run < 2; ++run) {
        char buffer[512];
        Events events;
        VPLXmlReader reader;
        VPLXmlReader_Init(&reader, buffer, sizeof(buffer), Events::onOpen, Events::onClose, Events::onText, &events);
        taken[run] = FeedSplit(&reader, in, run == 0 ? in.size() : cut);
        results[run] = events.text;
    }
    ZazFuzz_Require(taken[0] == taken[1]);
    ZazFuzz_Require(results[0] == results[1]);
}

template <class State, class Message>
void FuzzParseState(const char* outer, const std::string& in, size_t cut)
{
    std::string verdict[2];
    std::string filled[2];
    for (int run = 0; run < 2; ++run) {
        Message out;
        State state(outer, &out);
        FeedSplit(state.GetReader(), in, run == 0 ? in.size() : cut);
        verdict[run] = state.GetErrorDetail();
        filled[run] = out.SerializePartialAsString();
        // A reply is used only once its own element was read whole, and
        // never from text that a NUL byte could have cut short.
        if (verdict[run].empty()) {
            ZazFuzz_Require(in.find(outer) != std::string::npos);
            ZazFuzz_Require(in.find('\0') == std::string::npos);
        }
    }
    ZazFuzz_Require(verdict[0] == verdict[1]);
    if (verdict[0].empty())
        ZazFuzz_Require(filled[0] == filled[1]);
}

} // namespace

// Damaged input makes the reader complain on every run; the complaints
// themselves are checked by the tests.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    size_t cut = (static_cast<size_t>(data[0]) << 8 | data[1]) % (size - 1);
    std::string in(reinterpret_cast<const char*>(data) + 2, size - 2);
    FuzzReader(in, cut);
    // Every answer of the directory, identity and update services the
    // engine reads: the directory's nested lists, and the identity and
    // update services' headers whose fields stand beside the reply's own.
#define ZAZ_FUZZ_DIRECTORY(name) \
    FuzzParseState<rudiz::vsDirectory::ParseState##name, rudiz::vsDirectory::name>(#name, in, cut)
#define ZAZ_FUZZ_IDENTITY(name) \
    FuzzParseState<rudiz::ias::ParseState##name##Type, rudiz::ias::name##Type>(#name, in, cut)
    ZAZ_FUZZ_DIRECTORY(GetCloudInfoOutput);
    ZAZ_FUZZ_DIRECTORY(AddDataSetOutput);
    ZAZ_FUZZ_DIRECTORY(DeleteDataSetOutput);
    ZAZ_FUZZ_DIRECTORY(LinkDeviceOutput);
    ZAZ_FUZZ_DIRECTORY(ListUserStorageOutput);
    ZAZ_FUZZ_DIRECTORY(SetDeviceNameOutput);
    ZAZ_FUZZ_DIRECTORY(UnlinkDeviceOutput);
    ZAZ_FUZZ_DIRECTORY(UpdateDeviceInfoOutput);
    ZAZ_FUZZ_IDENTITY(LoginResponse);
    ZAZ_FUZZ_IDENTITY(CreateAcceptedPairingTokenResponse);
    ZAZ_FUZZ_IDENTITY(CreateUserAndAccountResponse);
    ZAZ_FUZZ_IDENTITY(ExternalLoginResponse);
    ZAZ_FUZZ_IDENTITY(GetServerKeyResponse);
    ZAZ_FUZZ_IDENTITY(GetSessionKeyResponse);
    ZAZ_FUZZ_IDENTITY(LogoutResponse);
    ZAZ_FUZZ_IDENTITY(RegisterVirtualDeviceResponse);
    ZAZ_FUZZ_IDENTITY(RenewVirtualDeviceCredentialsResponse);
#undef ZAZ_FUZZ_DIRECTORY
#undef ZAZ_FUZZ_IDENTITY
    FuzzParseState<rudiz::nus::ParseStateGetSystemUpdateResponseType, rudiz::nus::GetSystemUpdateResponseType>(
        "GetSystemUpdateResponse", in, cut);
    return 0;
}
