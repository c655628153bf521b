/*
 * Saves and restores device and dataset records as keyed archives. What a device archives is fixed
 * by its stored form: the encoder takes its values from there, so comparing two stored forms tells
 * whether the archives would differ. Connection states, standby times and the power mode are live
 * state and stay out of it. Decoding is lenient: a missing or unusable value becomes a default or
 * none instead of an error. Registration ties each class name to its decoder and has to run before
 * archives are read.
 */
#include "vq_records.h"

// Blanks the record in place. A new field needs a line here, or a reused record carries over the
// previous device's value.
void VQDevice::reset()
{
    connectionState_ = 0;
    deviceClass_.clear();
    deviceId_ = 0;
    deviceName_.clear();
    hasCamera_ = false;
    isOrvo_ = false;
    isStorageNode_ = false;
    isUpdating_ = false;
    osVersion_.clear();
    protocolVersion_.clear();
    standbySince_ = 0;
    deviceLocale_.clear();
    isCameraRollUploadEnabled_ = false;
    isDeviceLinked_ = false;
    playlistPath_.clear();
    isMediaServer_ = false;
    // Emptied rather than set to 0, because 0 counts as a present dataset id.
    setRfDatasetId(std::nullopt);
    setRfUploadPath(std::nullopt);
    setRfAccessEnabled(false);
    // Not the blank value of a new record, which has 0 here.
    powerMode_ = 1;
    isLanUpdating_ = false;
    lanStandbySince_ = 0;
    lanConnectionState_ = 0;
}

// The order is a contract with the encoder, which unpacks the values by position. Two neighbours
// of one type, such as hasCamera_ and isOrvo_, would swap their archive keys without a compile
// error if moved on one side only.
VQDevice::StoredForm VQDevice::storedForm() const
{
    return StoredForm(deviceClass_, deviceId_, deviceName_, hasCamera_, isOrvo_, isStorageNode_, isUpdating_,
                      osVersion_, protocolVersion_, deviceLocale_, isCameraRollUploadEnabled_, isDeviceLinked_,
                      playlistPath_, isMediaServer_, rfDatasetId(), rfUploadPath(), rfAccessEnabled(),
                      isLanUpdating_);
}

void VQDevice::encodeWithCoder(fw::KeyedArchiver& coder) const
{
    const auto [deviceClass, deviceId, deviceName, hasCamera, isOrvo, isStorageNode, isUpdating, osVersion,
                protocolVersion, deviceLocale, isCameraRollUploadEnabled, isDeviceLinked, playlistPath,
                isMediaServer, rfDataset, rfUploadPath, rfAccessEnabled, isLanUpdating] = storedForm();
    // The key strings are the archive's format: the decoder looks up the same ones, and after a
    // rename existing archives would read as lacking the field.
    coder.encodeString("deviceClass", deviceClass);
    coder.encodeUInt64("deviceId", deviceId);
    coder.encodeString("deviceName", deviceName);
    coder.encodeBool("hasCamera", hasCamera);
    coder.encodeBool("isOrvo", isOrvo);
    coder.encodeBool("isStorageNode", isStorageNode);
    coder.encodeBool("isUpdating", isUpdating);
    coder.encodeString("osVersion", osVersion);
    coder.encodeString("protocolVersion", protocolVersion);
    coder.encodeString("deviceLocale", deviceLocale);
    coder.encodeBool("isCameraRollUploadEnabled", isCameraRollUploadEnabled);
    coder.encodeBool("isDeviceLinked", isDeviceLinked);
    coder.encodeString("playlistPath", playlistPath);
    coder.encodeBool("isMediaServer", isMediaServer);
    // Absence is stored by leaving the key out, which keeps "no dataset" apart from dataset 0: a 0
    // is written and comes back as 0.
    if (rfDataset) {
        coder.encodeUInt64("rfDatasetId", *rfDataset);
    }
    coder.encodeString("rfUploadPath", rfUploadPath);
    coder.encodeBool("rfAccessEnabled", rfAccessEnabled);
    coder.encodeBool("isLanUpdating", isLanUpdating);
}

// Starts from a new record and fills in what the archive carries, so connection states and standby
// times keep a new record's values.
std::shared_ptr<VQDevice> VQDevice::initWithCoder(fw::KeyedUnarchiver& coder)
{
    auto device = std::make_shared<VQDevice>();
    device->deviceClass_ = coder.decodeStringForKey("deviceClass").value_or("");
    device->deviceId_ = coder.decodeUInt64ForKey("deviceId").value_or(0);
    device->deviceName_ = coder.decodeStringForKey("deviceName").value_or("");
    device->hasCamera_ = coder.decodeBoolForKey("hasCamera").value_or(false);
    device->isOrvo_ = coder.decodeBoolForKey("isOrvo").value_or(false);
    device->isStorageNode_ = coder.decodeBoolForKey("isStorageNode").value_or(false);
    device->isUpdating_ = coder.decodeBoolForKey("isUpdating").value_or(false);
    device->osVersion_ = coder.decodeStringForKey("osVersion").value_or("");
    device->protocolVersion_ = coder.decodeStringForKey("protocolVersion").value_or("");
    device->deviceLocale_ = coder.decodeStringForKey("deviceLocale").value_or("");
    device->isCameraRollUploadEnabled_ = coder.decodeBoolForKey("isCameraRollUploadEnabled").value_or(false);
    device->isDeviceLinked_ = coder.decodeBoolForKey("isDeviceLinked").value_or(false);
    device->playlistPath_ = coder.decodeStringForKey("playlistPath").value_or("");
    device->isMediaServer_ = coder.decodeBoolForKey("isMediaServer").value_or(false);
    // No default here or for the upload path: the optional passes through, so an absent key stays
    // none.
    device->setRfDatasetId(coder.decodeUInt64ForKey("rfDatasetId"));
    device->setRfUploadPath(coder.decodeStringForKey("rfUploadPath"));
    device->setRfAccessEnabled(coder.decodeBoolForKey("rfAccessEnabled").value_or(false));
    // Never written by this record; kept from archives that carry it.
    device->powerMode_ = coder.decodeInt32ForKey("powerMode").value_or(0);
    device->isLanUpdating_ = coder.decodeBoolForKey("isLanUpdating").value_or(false);
    return device;
}

void VQDataset::encodeWithCoder(fw::KeyedArchiver& coder) const
{
    coder.encodeString("contentType", contentType_);
    coder.encodeUInt64("datasetId", datasetId());
    coder.encodeString("datasetName", datasetName_);
    coder.encodeInt32("datasetType", datasetType_);
    coder.encodeUInt64("clusterId", clusterId());
}

// An archive without any of the keys still gives a record, with empty texts and zeros; a caller
// cannot tell a missing id from a stored 0.
std::shared_ptr<VQDataset> VQDataset::initWithCoder(fw::KeyedUnarchiver& coder)
{
    auto dataset = std::make_shared<VQDataset>();
    dataset->contentType_ = coder.decodeStringForKey("contentType").value_or("");
    dataset->setDatasetId(coder.decodeUInt64ForKey("datasetId").value_or(0));
    dataset->datasetName_ = coder.decodeStringForKey("datasetName").value_or("");
    dataset->datasetType_ = coder.decodeInt32ForKey("datasetType").value_or(0);
    dataset->setClusterId(coder.decodeUInt64ForKey("clusterId").value_or(0));
    return dataset;
}

void registerRecordClasses()
{
    // The static's initialiser runs the lambda once, even when threads arrive together; later
    // calls do nothing.
    static const bool registered = [] {
        fw::KeyedUnarchiver::registerClass(VQDevice::kClassName, &VQDevice::initWithCoder);
        fw::KeyedUnarchiver::registerClass(VQDataset::kClassName, &VQDataset::initWithCoder);
        return true;
    }();
    (void)registered;
}
