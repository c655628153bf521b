// The Foundation stand-in: values, errors, JSON, URLs, dates, bundles, files,
// user defaults, keyed archives, the notification centre, the system log,
// formatting and text searches, digests and UUIDs, and the process.
#pragma once

#include "fw_archive.h"
#include "fw_bundle.h"
#include "fw_crypto.h"
#include "fw_date.h"
#include "fw_error.h"
#include "fw_file.h"
#include "fw_format.h"
#include "fw_json.h"
#include "fw_log.h"
#include "fw_notification.h"
#include "fw_process.h"
#include "fw_text.h"
#include "fw_url.h"
#include "fw_user_defaults.h"
#include "fw_value.h"
