/*
 * Builds the SPA pods a PipeWire video stream offers while it negotiates, and reads back the
 * format it settles on. VtStreamFormatParams gives the EnumFormat choice used when connecting.
 * VtStreamBufferParams gives the Buffers and Meta params once the format is fixed.
 * VtStreamParseFormat takes the SPA video format and size out of the negotiated Format param. Each
 * builder writes through one spa_pod_builder into the caller's buffer, and the pod pointers it
 * returns point into that buffer, so the buffer must outlive every use of params.
 */
#include "platform/screen_capture/stand_in/backends/portal/stream_params.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format-utils.h>
#include <spa/param/param.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <string.h>

// Damage rectangles a buffer may carry; more are merged by the producer.
#define VT_DAMAGE_REGIONS 16

uint32_t VtStreamFormatParams(uint8_t* buffer, uint32_t size, const struct spa_pod** params) {
  struct spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, size);
  // Size runs from 1 × 1 to 16384 × 16384 with 1920 × 1080 as the default; rate runs from 0/1 to
  // 1000/1 with 30/1 as the default, so the producer may name any rate in that range.
  struct spa_rectangle sizeDefault = SPA_RECTANGLE(1920, 1080);
  struct spa_rectangle sizeMin = SPA_RECTANGLE(1, 1);
  struct spa_rectangle sizeMax = SPA_RECTANGLE(16384, 16384);
  struct spa_fraction rateDefault = SPA_FRACTION(30, 1);
  struct spa_fraction rateMin = SPA_FRACTION(0, 1);
  struct spa_fraction rateMax = SPA_FRACTION(1000, 1);
  // In an SPA enum choice the first value is the default, so BGRx appears twice: once as the
  // preferred format and once among the 4 alternatives. The count of 5 covers both.
  params[0] = spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&sizeDefault, &sizeMin, &sizeMax),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rateDefault, &rateMin, &rateMax));
  // The builder returns NULL once the pod no longer fits in size bytes, so a too-small buffer
  // gives 0.
  return params[0] != NULL ? 1 : 0;
}

uint32_t VtStreamBufferParams(uint8_t* buffer, uint32_t size, const struct spa_pod** params) {
  struct spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, size);
  // One spa_meta_region is the unit for the crop and damage meta sizes below.
  const int region = (int)sizeof(struct spa_meta_region);
  // A flags choice is a bitmask of the accepted data types; only MemFd and MemPtr bits are set.
  params[0] = spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)));
  params[1] = spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
                                         SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
                                         SPA_PARAM_META_size, SPA_POD_Int(region));
  // Damage space is a range: the default and the maximum hold VT_DAMAGE_REGIONS rectangles, and
  // the minimum holds one.
  params[2] = spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(region * VT_DAMAGE_REGIONS, region, region * VT_DAMAGE_REGIONS));
  /* How the producer turned the picture: a turned output's frames come as it
     scans them out. */
  params[3] = spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
                                         SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoTransform),
                                         SPA_PARAM_META_size,
                                         SPA_POD_Int((int)sizeof(struct spa_meta_videotransform)));
  // All four pods or nothing: on 0 some entries of params may still be filled and must not be
  // used.
  return params[0] != NULL && params[1] != NULL && params[2] != NULL && params[3] != NULL ? 4 : 0;
}

int VtStreamParseFormat(const struct spa_pod* param, uint32_t* format, uint32_t* width,
                        uint32_t* height) {
  uint32_t mediaType = 0;
  uint32_t mediaSubtype = 0;
  // Null, unparsable, non-video and non-raw params all give -1 before the raw video parse is
  // tried.
  if (param == NULL || spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
      mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
    return -1;
  }
  struct spa_video_info_raw info;
  // Zeroed so that any field the parser leaves unset reads as 0 rather than stack contents.
  memset(&info, 0, sizeof(info));
  // The outputs are written only on success; a failed parse leaves them untouched.
  if (spa_format_video_raw_parse(param, &info) < 0) return -1;
  *format = info.format;
  *width = info.size.width;
  *height = info.size.height;
  return 0;
}
