#pragma once

#include <QString>

// The process-wide mapping between record property names and JSON member names. Until
// useSnakeCaseKeys() the names are the property names themselves; from then on camelCase
// property names travel as snake_case keys, for every record class of the process. Safe to
// read from any thread.
class JSONKeyMapper {
public:
    // Switches the whole process to snake_case keys. The backend client calls it once.
    static void useSnakeCaseKeys();
    // Back to property names as keys; for tests, which share one process.
    static void usePropertyNames();
    static bool isSnakeCase();

    // The member name of a property and the property a member name reads into, under the
    // mapping in force.
    static QString jsonKeyFromPropertyName(const QString &propertyName);
    static QString propertyNameFromJSONKey(const QString &jsonKey);

    // "osVersion" -> "os_version", "h264Profile" -> "h_264_profile": every upper-case letter
    // becomes "_" and its lower case, and every run of digits gets "_" in front.
    static QString snakeCaseFromCamelCase(const QString &name);
    // "display_width" -> "displayWidth": a key without "_" is kept; otherwise every word gets an
    // upper-case first letter and lower-case others, the "_" go and the first letter is lowered.
    static QString camelCaseFromSnakeCase(const QString &key);
};
