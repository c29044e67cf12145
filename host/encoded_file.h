// An encoded recording: H.264, VP9 or VP8 with Opus or AAC in one Matroska,
// MP4 or WebM file, through Debian's FFmpeg libraries. The recording's
// writers feed it (MediaSink) on their threads; the encoding and writing run
// on a thread of its own behind a bounded queue, so a frame never waits for
// the encoder: when the encoder falls behind, new frames are dropped and
// counted, the sound never. Not in the Windows build.
#pragma once

#include <memory>
#include <string>

#include "host/media_files.h"

namespace VANTRELL_HOST {

struct EncodedSettings {
  std::string container;  // mkv, mp4 or webm
  std::string codec;      // h264, vp9 or vp8
  int crf = 23;
  int fps = 15;        // the frame time is 1 / fps
  bool sound = false;  // a sound stream, fed through MediaSink::Sound
};

// Test seam: the encoder's thread waits this long before each picture, as a
// slow machine's would, so the queue fills. [main thread, before OpenEncodedFile]
void SetEncoderDelay(int milliseconds);

// Creates path (never through a symbolic link, never over a file already
// there) or takes standard output for "-", and starts the encoder's thread;
// the first frame gives the video's size and writes the header. nullptr with
// error ("cannot write PATH: reason") when the file or an encoder is missing.
// [main thread] The caller owns the sink and closes it before destroying it.
std::unique_ptr<MediaSink> OpenEncodedFile(const std::string& path, const EncodedSettings& settings,
                                           std::string& error);

}  // namespace VANTRELL_HOST
