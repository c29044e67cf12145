// Text the host prints for people: titles, names and paths come from other
// programs (any X client may set a window's title) and must not reach the
// terminal as commands or forge lines. [any thread]
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace VANTRELL_HOST {

// text (UTF-8) with every control character written as \u{XXXX}: C0 (U+0000
// to U+001F, so newlines too), DEL, C1 (U+0080 to U+009F) and the
// bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066
// to U+2069). A byte that is not UTF-8 becomes U+FFFD. Everything else,
// backslashes included, stays as it is.
std::string SafeText(std::string_view text);

// True when stream is a terminal: progress lines go there, binary video never.
bool IsTerminal(std::FILE* stream);

}  // namespace VANTRELL_HOST
