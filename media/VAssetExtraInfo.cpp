/*
 * Registers the user-state model and defines its destructor out of line.
 */
#include "media/VAssetExtraInfo.h"

PIVORA_JSON_MODEL_REGISTER(VAssetExtraInfo)

VAssetExtraInfo::~VAssetExtraInfo() = default;
