// The mini media server ("minidms"): pins of local files as copies of media
// objects of the user's media-server devices, their content URLs, the
// protocol information, and the device information of a cloud PC.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "http_svc.h"

namespace HttpSvc {
namespace Ccd {

class Handler_minidms : public Handler {
public:
    explicit Handler_minidms(HttpStream* hs);
    ~Handler_minidms() override;

    // Run by the dispatcher before the handler of a "minidms" request is
    // made: starts the pinned-media manager. 0 to go on; otherwise the
    // request has been answered (503).
    static int PreStep(HttpStream* hs);

protected:
    int _Run() override;

private:
    using Operation = int (Handler_minidms::*)();
    static const std::map<std::string, Operation>& ResourceTable();
    static const std::map<std::string, Operation>& PinMethodTable();

    int process_protocolinfo();
    int process_pin();
    int process_pin_get();
    int process_pin_put();
    int process_pin_delete();
    int process_deviceinfo();
    // The local path a pin request names; false after answering 400.
    bool pinnedPath(std::string& path);
    // Whether the object is in the source device's photo, music or video
    // catalogue; a negative code when a query failed.
    int findObject(uint64_t deviceId, const std::string& objectId);

    std::vector<std::string> segments;
};

} // namespace Ccd
} // namespace HttpSvc
