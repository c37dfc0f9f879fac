/*
 * Defines VAssetVideoTrack's out-of-line destructor and applies PIVORA_JSON_MODEL_REGISTER to it.
 */
#include "media/VAssetVideoTrack.h"

PIVORA_JSON_MODEL_REGISTER(VAssetVideoTrack)

VAssetVideoTrack::~VAssetVideoTrack() = default;
