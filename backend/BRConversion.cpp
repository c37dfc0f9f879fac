/*
 * Registers BRConversion, and at static initialisation the BRPurpose and VAssetMetadata models its
 * lists hold.
 */
#include "backend/BRConversion.h"

PIVORA_JSON_MODEL_REGISTER(BRConversion)

namespace {
[[maybe_unused]] const bool listsRegistered = [] {
    JSONModel::registerModel<BRPurpose>();
    JSONModel::registerModel<VAssetMetadata>();
    return true;
}();
}  // namespace

BRConversion::~BRConversion() = default;
