// The hosts' header as the oldest C++ it promises, C++11, sees it.
#include "layout_fields.h"
#include "vantrell/vantrell_peers.h"
#include "vantrell/vantrell_screenshare.h"

extern "C" size_t VantrellLayoutCxx11(VantrellLayoutRow* rows, size_t capacity) {
  VANTRELL_LAYOUT_BODY
}
