/* The hosts' header as a C99 compiler sees it (built with -std=c99
 * -pedantic-errors): it must compile alone, first in its file. */
#include "layout_fields.h"
#include "vantrell/vantrell_peers.h"
#include "vantrell/vantrell_screenshare.h"

size_t VantrellLayoutC99(VantrellLayoutRow* rows, size_t capacity) { VANTRELL_LAYOUT_BODY }
