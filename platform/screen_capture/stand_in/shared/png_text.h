// Thumbnails and icons as texts: base64 of a PNG file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace VANTRELL_SCREEN_CAPTURE {

// Standard alphabet, '=' padded, no line breaks.
std::string Base64(const uint8_t* data, size_t size);

// An RGB PNG of a picture of 0xAARRGGBB pixels, rows of width pixels, as
// base64; "" when it cannot be made. Alpha is dropped: the screen is opaque.
std::string PngBase64(const uint32_t* pixels, int width, int height);

}  // namespace VANTRELL_SCREEN_CAPTURE
