/*
 * Defines the audio track's destructor out of line, after the model registration macro.
 */
#include "media/VAssetAudioTrack.h"

PIVORA_JSON_MODEL_REGISTER(VAssetAudioTrack)

VAssetAudioTrack::~VAssetAudioTrack() = default;
