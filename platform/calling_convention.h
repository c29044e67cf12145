// The one calling-convention macro of the tree, VANTRELL_CALL, comes from the
// hosts' header. Every export and every host, peer and library function pointer
// type carries it: cdecl on 32-bit Windows (the caller pops the arguments), the
// platform default elsewhere.
#pragma once

#include "vantrell/vantrell_screenshare.h"

// Marks a function a shared library of ours exports. Symbols are hidden by
// default in every target of the tree.
#if defined(_WIN32)
#define VANTRELL_EXPORT __declspec(dllexport)
#define VANTRELL_IMPORT __declspec(dllimport)
#else
#define VANTRELL_EXPORT __attribute__((visibility("default")))
#define VANTRELL_IMPORT
#endif
