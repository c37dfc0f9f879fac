/*
 * Defines the destructor and two static hooks, each returning true for every input.
 */
#include "media/VJSONModel.h"

PIVORA_JSON_MODEL_REGISTER(VJSONModel)

VJSONModel::~VJSONModel() = default;

bool VJSONModel::propertyIsOptional(const QString &) {
    return true;
}

bool VJSONModel::continueArrayNextItem() {
    return true;
}
