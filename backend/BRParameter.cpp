/*
 * Registers the key-value record with the JSON mapper and defines its destructor.
 */
#include "backend/BRParameter.h"

PIVORA_JSON_MODEL_REGISTER(BRParameter)

BRParameter::~BRParameter() = default;
