#pragma once

#include <QString>

#include "platform/qt/json/JSONModel.h"

// The base of the media library's records: every property may be missing from the JSON text
// and is then absent, and a bad item of a track list is skipped.
class VJSONModel : public JSONModel {
    Q_GADGET
    PIVORA_JSON_MODEL(VJSONModel)

public:
    VJSONModel() = default;
    ~VJSONModel() override;
    bool operator==(const VJSONModel &) const = default;

    static bool propertyIsOptional(const QString &propertyName);
    static bool continueArrayNextItem();
};
