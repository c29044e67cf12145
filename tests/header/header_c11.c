/* The hosts' header as a C11 compiler sees it, with _Alignas and
 * _Static_assert in place of the C99 fallbacks. */
#include "layout_fields.h"
#include "vantrell/vantrell_peers.h"
#include "vantrell/vantrell_screenshare.h"

size_t VantrellLayoutC11(VantrellLayoutRow* rows, size_t capacity) { VANTRELL_LAYOUT_BODY }
