// The capture card share, its sound queue and the share-audio level check, as
// the rest of the plug-in sees them.
#pragma once

#include "capturecard/audio_buffer.h"
#include "capturecard/capture_card_share.h"
#include "capturecard/share_audio.h"
