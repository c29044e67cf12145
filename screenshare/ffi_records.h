// Records of the screen share handed to the host, as the hosts' header lays them
// out (32-bit pointers, 64-bit integers and doubles on 8-byte boundaries). Texts
// are heap copies owned by a result collection; the host never frees them.
#pragma once

#include "vantrell/vantrell_screenshare.h"

namespace VANTRELL_SCREENSHARE {
using ::DesktopInfoFFI;
using ::ThumbnailFFI;
using ::WindowInfoFFI;
}  // namespace VANTRELL_SCREENSHARE
