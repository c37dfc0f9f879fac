/*
 * Registers the purpose record and builds one from a name and a target.
 */
#include "backend/BRPurpose.h"

PIVORA_JSON_MODEL_REGISTER(BRPurpose)

BRPurpose::~BRPurpose() = default;

BRPurpose BRPurpose::initWithName(const QString &name, const QString &target) {
    BRPurpose purpose;
    purpose.setName(name);
    purpose.setTarget(target);
    return purpose;
}
