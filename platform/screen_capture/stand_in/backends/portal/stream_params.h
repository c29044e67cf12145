// The stream's SPA parameters, built and read in C: SPA's pod builder macros
// are C (compound literals) and are not valid C++. [capture thread]
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct spa_pod;

// The formats the portal stream may send: raw video, BGRx, BGRA, RGBx or RGBA,
// any size, any rate. Builds into buffer (size bytes, 1 KiB is plenty); gives
// how many of params it filled, 0 when buffer is too small. params point into
// buffer.
uint32_t VtStreamFormatParams(uint8_t* buffer, uint32_t size, const struct spa_pod** params);
// What the stream asks of its buffers once the format is fixed: memory the
// process can map (MemFd or MemPtr, no DMA-BUF) and the crop, damage and
// transform metadata. Up to 4 params.
uint32_t VtStreamBufferParams(uint8_t* buffer, uint32_t size, const struct spa_pod** params);
// The negotiated format: the SPA video format and size; 0, or -1 when param is
// not raw video.
int VtStreamParseFormat(const struct spa_pod* param, uint32_t* format, uint32_t* width,
                        uint32_t* height);

#ifdef __cplusplus
}
#endif
