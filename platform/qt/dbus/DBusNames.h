#pragma once

#include <QString>

// How the dotted names of the command channel and the state notifications map onto D-Bus: a
// center "a.b.center" is served at the object "/a/b/center" under the bus name of the same text;
// a message or notification "a.b.NAME" is the member NAME of the interface "a.b". Pure text
// work; any thread.
namespace DBusNames {

// The object path for a dotted name; empty when an element is not a valid path element
// (letters, digits and "_" only) or the name is empty.
QString objectPathFor(const QString &dottedName);

// Splits "a.b.NAME" into the interface "a.b" and the member "NAME". False, and both left alone,
// when either part is not valid on D-Bus (the interface needs two elements at least).
bool splitMember(const QString &dottedName, QString *interfaceName, QString *member);

// The bus's rules for a well-known bus name and an interface name.
bool isValidBusName(const QString &name);
bool isValidInterfaceName(const QString &name);
bool isValidMemberName(const QString &name);

}  // namespace DBusNames
