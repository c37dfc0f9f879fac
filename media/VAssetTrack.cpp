/*
 * Defines VAssetTrack's out-of-line destructor and applies PIVORA_JSON_MODEL_REGISTER to it.
 */
#include "media/VAssetTrack.h"

PIVORA_JSON_MODEL_REGISTER(VAssetTrack)

VAssetTrack::~VAssetTrack() = default;
