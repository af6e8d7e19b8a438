// How the states an AT-SPI element reports read as the element's properties. Toolkits differ:
// GTK 4 reports SENSITIVE but never ENABLED, and never SHOWING.
#pragma once

#include <atspi/atspi.h>

namespace tallowby::platform::linux_os {

// Enabled: ENABLED, or SENSITIVE from a toolkit that does not report ENABLED.
bool reads_as_enabled(AtspiStateSet* states);

// Offscreen: not VISIBLE, or not SHOWING from a toolkit that reports SHOWING (one that also
// reports ENABLED; a missing SHOWING says nothing where neither is ever set).
bool reads_as_offscreen(AtspiStateSet* states);

}  // namespace tallowby::platform::linux_os
