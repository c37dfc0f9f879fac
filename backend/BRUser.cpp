/*
 * Out-of-line destructor of BRUser, with the model macro expanded for it.
 */
#include "backend/BRUser.h"

PIVORA_JSON_MODEL_REGISTER(BRUser)

BRUser::~BRUser() = default;
