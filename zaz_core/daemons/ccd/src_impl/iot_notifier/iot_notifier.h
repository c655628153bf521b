// Pushes short JSON notices (a peer device's connection state changed, a
// dataset's content changed) to the IoT notification servers configured for
// the signed-in user: producers queue them from any thread, one sending thread
// of the notifier posts each to every recipient in turn.
#pragma once

#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "vpl_th.h"
#include "vpl_types.h"

class VPLHttp2;

class IotNotifier {
public:
    struct Recipient {
        std::string host;
        uint16_t port;
    };

    class IotNotice {
    public:
        virtual ~IotNotice() = default;
        // The notice's JSON body, one line without blanks.
        virtual void FormatMessage(std::string& out) const = 0;
    };

    class IotDeviceStatusNotice : public IotNotice {
    public:
        IotDeviceStatusNotice(uint64_t deviceId, uint32_t state) : deviceId(deviceId), state(state) {}
        void FormatMessage(std::string& out) const override;
        uint64_t deviceId;
        uint32_t state; // a ccd::DeviceConnectionState_t value
    };

    class IotDatasetContentChangeNotice : public IotNotice {
    public:
        explicit IotDatasetContentChangeNotice(uint64_t datasetId) : datasetId(datasetId) {}
        void FormatMessage(std::string& out) const override;
        uint64_t datasetId;
    };

    // How long a POST may stay without progress before it is given up.
    static constexpr VPLTime__t kDefaultRequestTimeout = 30 * 1000000ull;

    IotNotifier();
    // Stops and joins a thread still running, so it never outlives the object.
    ~IotNotifier();
    IotNotifier(const IotNotifier&) = delete;
    IotNotifier& operator=(const IotNotifier&) = delete;

    // Replaces where notices go; 0.
    int SetRecipients(const std::vector<Recipient>& recipients);
    // Idle limit of each POST, microseconds (whole seconds are used).
    void SetRequestTimeout(VPLTime__t timeout);

    // Starts the sending thread: 0 (also when it runs already), the spawn's
    // error, or -14128 when the thread has ended but was not yet waited for.
    int Start();
    // Asks the thread to end, cancels the POST in flight and drops the queued
    // notices unsent; 0. Never blocks on the network.
    int Stop();
    // After Stop: joins the thread, after which Start may be called again
    // (next user). -14128 without Stop (the thread keeps running), or the
    // join's error.
    int WaitStopped();

    // Queue one notice. 0 also when it is dropped (no recipient, no thread,
    // stopping); -14126 when it cannot be allocated.
    int AddNotice_DeviceStatus(uint64_t deviceId, uint32_t state);
    int AddNotice_DatasetContentChange(uint64_t datasetId);

private:
    static void* thread_mainFunc(void* arg);
    void threadMain();
    int addNotice(std::unique_ptr<IotNotice> notice, const char* what, const std::string& args);
    // False when the notice may not be queued now (logged).
    bool mayQueueLocked();
    void send(const std::string& message, const Recipient& recipient);

    // Everything below is guarded by mutex_; cond_ is signalled under it.
    VPLMutex__t mutex_;
    VPLCond__t cond_;
    std::deque<std::unique_ptr<IotNotice>> queue_;
    std::vector<Recipient> recipients_;
    VPLDetachableThreadHandle_t thread_;
    bool threadSpawned_;
    // The spawn failed: the state says "spawning" until WaitStopped, but no
    // thread will ever take a notice.
    bool spawnFailed_ = false;
    int threadState_;
    int stopState_;
    VPLTime__t requestTimeout_;
    VPLHttp2* inFlight_; // the sending thread's request while it runs
};

// The engine's one notifier, started and stopped with the user's modules.
IotNotifier& IotNotifier_Get();
