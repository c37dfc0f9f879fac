/*
 * Gives the base record's class-level answers and the process-wide date pair, handing the date
 * work to the JSON transformer.
 */
#include "backend/BRJSONModel.h"

#include "platform/qt/json/JSONValueTransformer.h"

PIVORA_JSON_MODEL_REGISTER(BRJSONModel)

BRJSONModel::~BRJSONModel() = default;

// The base list is empty, so for the base class every property is optional.
bool BRJSONModel::propertyIsOptional(const QString &propertyName) {
    return isOptionalIn(mustExistProperties(), propertyName);
}

// Case-sensitive: with "token" required, "Token" still counts as optional.
bool BRJSONModel::isOptionalIn(const QStringList &mustExist, const QString &propertyName) {
    return !mustExist.contains(propertyName, Qt::CaseSensitive);
}

std::optional<QDateTime> BRJSONModel::NSDateFromNSString(const QString &text) {
    // The mapper's own form is this one: fixed ASCII digits, UTC, no locale involved.
    return JSONValueTransformer::dateFromDefaultText(text);
}

QString BRJSONModel::JSONObjectFromNSDate(const QDateTime &date) {
    return JSONValueTransformer::defaultTextFromDate(date);
}

void BRJSONModel::installDateConversion() {
    JSONValueTransformer::setDateConversion(&BRJSONModel::NSDateFromNSString,
                                            &BRJSONModel::JSONObjectFromNSDate);
}
