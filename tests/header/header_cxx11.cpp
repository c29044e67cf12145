// The hosts' header as the oldest C++ it promises, C++11, sees it.
#include "vantrell/vantrell_screenshare.h"
#include "vantrell/vantrell_peers.h"

#include "layout_fields.h"

extern "C" size_t VantrellLayoutCxx11(VantrellLayoutRow* rows, size_t capacity) {
  VANTRELL_LAYOUT_BODY
}
