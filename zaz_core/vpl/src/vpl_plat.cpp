#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "vpl_internal.h"
#include "vpl_plat.h"
#include "vpl_syscall_internal.h"
#include "vpl_time.h"

namespace {

std::atomic<bool> g_initialised{false};
char g_randomId[33];

std::atomic<VPL_ReportCallback_t> g_reportCallback{nullptr};
std::atomic<VPLPlat_Alloc_t> g_reportAlloc{nullptr};

std::mutex g_homeMutex;
std::string g_configuredHome;
// Every home directory handed out stays readable for the life of the process.
std::set<std::string> g_resolvedHomes;

// Longest text the device-description calls hand out.
constexpr size_t kMaxDeviceText = 255;

int readFirstInterfaceMac(unsigned char mac[6])
{
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return -1;
    }
    int rv = -1;
    for (struct ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_PACKET) {
            continue;
        }
        if (!(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        const struct sockaddr_ll* ll = reinterpret_cast<const struct sockaddr_ll*>(ifa->ifa_addr);
        if (ll->sll_halen != 6) {
            continue; // tunnels and the like carry no hardware address
        }
        memcpy(mac, ll->sll_addr, 6);
        rv = 0;
        break;
    }
    freeifaddrs(list);
    return rv;
}

std::atomic<VPLPlat_MacReader_t> g_macReader{&readFirstInterfaceMac};

char* dupOrNull(const char* s)
{
    return strdup(s);
}

// The common start of the calls that hand out one allocated text: the out
// pointer is checked and cleared before anything can fail.
int startTextOut(char** out)
{
    if (out == nullptr) {
        return VPL_ERR_INVALID;
    }
    *out = nullptr;
    return g_initialised ? VPL_OK : VPL_ERR_NOT_INIT;
}

int handOutCopy(const char* text, char** out)
{
    char* copy = dupOrNull(text);
    if (copy == nullptr) {
        return VPL_ERR_NOMEM;
    }
    *out = copy;
    return VPL_OK;
}

std::string readSmallFile(const char* path)
{
    std::string out;
    int fd = vplsys::open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        return out;
    }
    char buf[256];
    ssize_t n = vplsys::read(fd, buf, sizeof(buf));
    vplsys::close(fd);
    out.assign(buf, n > 0 ? (size_t)n : 0);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\t')) {
        out.pop_back();
    }
    return out;
}

} // namespace

void VPLPlat_SetMacReaderForTest(VPLPlat_MacReader_t reader)
{
    g_macReader = reader ? reader : &readFirstInterfaceMac;
}

void VPLPlat_SetReportAllocForTest(VPLPlat_Alloc_t alloc)
{
    g_reportAlloc = alloc;
}

int VPL_Init(void)
{
    bool expected = false;
    if (!g_initialised.compare_exchange_strong(expected, true)) {
        return VPL_ERR_IS_INIT;
    }
    // The identity only has to tell devices apart when the hardware address
    // is missing; it is not a secret.
    srand((unsigned)(VPLTime_GetWallClockTime() & 0xffffffffu));
    memcpy(g_randomId, "RAND", 4);
    for (int i = 4; i < 32; i++) {
        g_randomId[i] = (char)('2' + rand() % 64);
    }
    g_randomId[32] = '\0';
    return VPL_OK;
}

int VPL_IsInit(void)
{
    return g_initialised ? 1 : 0;
}

int VPL_GetHwUuid(char** hwUuid_out)
{
    int rv = startTextOut(hwUuid_out);
    if (rv != VPL_OK) {
        return rv;
    }
    const char* result = g_randomId;
    std::string formed;
    unsigned char mac[6];
    if (g_macReader.load()(mac) != 0) {
        VPL_Report(VPL_REPORT_WARNING, __FILE__, __LINE__, "%s failed: %d", "getMacAddress", -1);
    } else {
        char digits[13];
        snprintf(digits, sizeof(digits), "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        if (strcmp(digits, "020000000000") == 0) {
            VPL_Report(VPL_REPORT_INFO, __FILE__, __LINE__, "%s returns invalid MAC address: %s", "getMacAddress",
                       digits);
        } else {
            char host[256];
            char domain[256];
            int rc = gethostname(host, sizeof(host));
            if (rc != 0) {
                VPL_Report(VPL_REPORT_WARNING, __FILE__, __LINE__, "%s failed: %d", "gethostname", rc);
            } else {
                host[sizeof(host) - 1] = '\0';
                rc = getdomainname(domain, sizeof(domain));
                if (rc != 0) {
                    VPL_Report(VPL_REPORT_WARNING, __FILE__, __LINE__, "%s failed: %d", "getdomainname", rc);
                } else {
                    domain[sizeof(domain) - 1] = '\0';
                    formed = std::string(digits) + "." + host + "." + domain;
                    result = formed.c_str();
                }
            }
        }
    }
    return handOutCopy(result, hwUuid_out);
}

void VPL_ReleaseHwUuid(char* hwUuid)
{
    free(hwUuid);
}

int VPL_GetOSUserId(char** osUserId_out)
{
    int rv = startTextOut(osUserId_out);
    if (rv != VPL_OK) {
        return rv;
    }
    char buf[32];
    snprintf(buf, sizeof(buf), "%u", (unsigned)getuid());
    return handOutCopy(buf, osUserId_out);
}

void VPL_ReleaseOSUserId(char* osUserId)
{
    free(osUserId);
}

int VPL_GetDeviceInfo(char** manufacturer_out, char** model_out)
{
    if (manufacturer_out != nullptr) {
        *manufacturer_out = nullptr;
    }
    if (model_out != nullptr) {
        *model_out = nullptr;
    }
    if (manufacturer_out == nullptr || model_out == nullptr) {
        return VPL_ERR_INVALID;
    }
    if (!g_initialised) {
        return VPL_ERR_NOT_INIT;
    }
    struct utsname uts;
    if (uname(&uts) != 0) {
        return VPL_ERR_FAIL;
    }
    // The machine's maker as the firmware tells it; a machine that does not
    // tell is described by its platform's name.
    std::string maker = readSmallFile("/sys/devices/virtual/dmi/id/sys_vendor");
    if (maker.empty()) {
        maker = "Linux";
    }
    if (maker.size() > kMaxDeviceText || strlen(uts.machine) > kMaxDeviceText) {
        return VPL_ERR_FAIL;
    }
    char* m = dupOrNull(maker.c_str());
    char* model = dupOrNull(uts.machine);
    if (m == nullptr || model == nullptr) {
        free(m);
        free(model);
        return VPL_ERR_NOMEM;
    }
    *manufacturer_out = m;
    *model_out = model;
    return VPL_OK;
}

void VPL_ReleaseDeviceInfo(char* manufacturer, char* model)
{
    free(manufacturer);
    free(model);
}

int VPL_GetOSVersion(char** osVersion_out)
{
    int rv = startTextOut(osVersion_out);
    if (rv != VPL_OK) {
        return rv;
    }
    struct utsname uts;
    if (uname(&uts) != 0) {
        return VPL_ERR_FAIL;
    }
    std::string text = std::string("Linux ") + uts.release;
    if (text.size() > kMaxDeviceText) {
        return VPL_ERR_FAIL;
    }
    return handOutCopy(text.c_str(), osVersion_out);
}

void VPL_ReleaseOSVersion(char* osVersion)
{
    free(osVersion);
}

int VPL_SetHomeDirectory(const char* homeDir)
{
    std::lock_guard<std::mutex> lock(g_homeMutex);
    g_configuredHome = homeDir ? homeDir : "";
    return VPL_OK;
}

int VPL_GetHomeDirectory(const char** homeDir_out)
{
    if (homeDir_out == nullptr) {
        return VPL_ERR_FAULT;
    }
    std::lock_guard<std::mutex> lock(g_homeMutex);
    std::string home;
    const char* env = nullptr;
    if (!g_configuredHome.empty()) {
        home = g_configuredHome;
    } else if ((env = getenv("ZAZ_HOME")) != nullptr && env[0] != '\0') {
        home = env;
    } else if ((env = getenv("XDG_DATA_HOME")) != nullptr && env[0] == '/') {
        home = std::string(env) + "/zaz";
    } else if ((env = getenv("HOME")) != nullptr && env[0] == '/') {
        home = std::string(env) + "/.local/share/zaz";
    } else {
        *homeDir_out = nullptr;
        return VPL_ERR_NOENT;
    }
    *homeDir_out = g_resolvedHomes.insert(home).first->c_str();
    return VPL_OK;
}

void VPL_SetReportCallback(VPL_ReportCallback_t callback)
{
    g_reportCallback = callback;
}

void VPL_Report(int level, const char* file, int line, const char* fmt, ...)
{
    VPL_ReportCallback_t callback = g_reportCallback.load();
    if (callback == nullptr) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    int needed = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    VPLPlat_Alloc_t alloc = g_reportAlloc.load();
    char* buf = nullptr;
    if (needed >= 0) {
        buf = static_cast<char*>(alloc ? alloc((size_t)needed + 1) : malloc((size_t)needed + 1));
    }
    const char* msg = "Alloc failed while reporting!";
    if (buf != nullptr) {
        vsnprintf(buf, (size_t)needed + 1, fmt, ap2);
        msg = buf;
    }
    va_end(ap2);
    VPL_ReportEntry__t entry = {msg, pthread_self(), file, line, level};
    callback(&entry);
    free(buf);
}
