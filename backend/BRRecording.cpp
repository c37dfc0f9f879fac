/*
 * Registers the recording record and makes a shared installation pointer a mapper property type,
 * so its installation field converts.
 */
#include "backend/BRRecording.h"

PIVORA_JSON_MODEL_REGISTER(BRRecording)

namespace {
[[maybe_unused]] const bool installationRegistered =
    (BRJSONModel::registerShared<BRInstallation>(), true);
}  // namespace

BRRecording::~BRRecording() = default;
