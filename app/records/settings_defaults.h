// The built-in settings and the completion of layouts saved before the customer fields existed.
#pragma once

#include "app/records/settings.h"

namespace vorlane {

// One tab-delimited layout with headers and inline line items, active; theme "system".
UserSettings default_settings();

// Adds "customer_tpin" (after the first "tpin", else at the end) and then "customer_name"
// (after the first "name", else at the end) to every format lacking them, enabled.
UserSettings migrate_settings(UserSettings settings);

}  // namespace vorlane
