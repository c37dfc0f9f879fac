/*
 * Converts between QVariant trees and libplist nodes. toNode() builds an owned node tree and gives
 * null for any unsupported type, text with a NUL or out-of-range value; fromNode() walks a node
 * tree back into QVariants and clears a shared ok flag when it meets a node type it does not know.
 * isValid(), normalized() and write() all start from toNode(), and read() parses bytes with
 * libplist and then calls fromNode(). Each child node is released into its parent once attached,
 * so the owner of the root frees the whole tree.
 */
#include "platform/qt/core/PropertyList.h"

#include <plist/plist.h>

#include <QDateTime>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

// The file format counts dates in seconds from 2001-01-01 00:00:00 UTC.
constexpr qint64 kReferenceDateMs = 978307200000LL;

// Lets unique_ptr own a plist node, so every early return in the builders frees the part of the
// tree built so far.
struct NodeDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

// Every signed and unsigned Qt integer type is written as one plist integer.
bool isIntegerType(int type) {
    switch (type) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::Char:
            return true;
        default:
            return false;
    }
}

// Texts and keys are handed to the library as NUL-terminated UTF-8, where an embedded NUL would
// end them early; such values are refused instead.
bool hasNul(const QString &text) {
    return text.contains(QChar(u'\0'));
}

// Seconds and microseconds from the reference date, the microseconds never negative.
bool toReference(const QDateTime &date, int32_t *seconds, int32_t *micros) {
    if (!date.isValid()) {
        return false;
    }
    // The offset from the reference date in milliseconds, split into whole seconds and a rest of
    // milliseconds.
    const qint64 ms = date.toMSecsSinceEpoch() - kReferenceDateMs;
    qint64 whole = ms / 1000;
    qint64 rest = ms % 1000;
    // Division truncates toward zero, so a negative rest is folded into the seconds below. -1500
    // ms first gives whole -1 and rest -500, then whole -2 and rest 500.
    if (rest < 0) {
        rest += 1000;
        whole -= 1;
    }
    // The library takes the seconds as int32_t, so a date beyond that span is refused.
    if (whole < std::numeric_limits<int32_t>::min() ||
        whole > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    if (whole == -1 && rest != 0) {
        // The library reads this one second back without its sign; refused rather than moved.
        return false;
    }
    *seconds = static_cast<int32_t>(whole);
    *micros = static_cast<int32_t>(rest * 1000);
    return true;
}

Node toNode(const QVariant &value);

// Any key with a NUL or any value that cannot be converted aborts the whole dictionary, and the
// owner of dict frees the items already inserted.
Node toDictionary(const QVariantMap &map) {
    Node dict(plist_new_dict());
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (hasNul(it.key())) {
            return nullptr;
        }
        Node item = toNode(it.value());
        if (!item) {
            return nullptr;
        }
        // release() hands the item to the dictionary, which frees it along with itself.
        plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), item.release());
    }
    return dict;
}

Node toNode(const QVariant &value) {
    const int type = value.typeId();
    if (isIntegerType(type)) {
        bool ok = false;
        // For signed types, toLongLong's ok flag decides. For unsigned 64-bit types, the value
        // must fit in qint64, so 2^63 and above are refused. The number is stored as its 64-bit
        // pattern, and fromNode casts it back to qlonglong.
        const qlonglong number = value.toLongLong(&ok);
        if (type == QMetaType::ULongLong || type == QMetaType::ULong) {
            ok = value.toULongLong() <= static_cast<qulonglong>(std::numeric_limits<qint64>::max());
        }
        return ok ? Node(plist_new_uint(static_cast<uint64_t>(number))) : nullptr;
    }
    switch (type) {
        case QMetaType::QString: {
            const QString text = value.toString();
            return hasNul(text) ? nullptr : Node(plist_new_string(text.toUtf8().constData()));
        }
        case QMetaType::Bool:
            return Node(plist_new_bool(value.toBool() ? 1 : 0));
        case QMetaType::Double:
        case QMetaType::Float:
            // Float is widened to double.
            return Node(plist_new_real(value.toDouble()));
        case QMetaType::QByteArray: {
            const QByteArray data = value.toByteArray();
            return Node(plist_new_data(data.constData(), static_cast<uint64_t>(data.size())));
        }
        case QMetaType::QDateTime: {
            int32_t seconds = 0;
            int32_t micros = 0;
            if (!toReference(value.toDateTime(), &seconds, &micros)) {
                return nullptr;
            }
            return Node(plist_new_date(seconds, micros));
        }
        // A QStringList converts through toList() into string QVariants, so it becomes an array of
        // text nodes.
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            Node array(plist_new_array());
            for (const QVariant &item : value.toList()) {
                Node node = toNode(item);
                if (!node) {
                    return nullptr;
                }
                plist_array_append_item(array.get(), node.release());
            }
            return array;
        }
        case QMetaType::QVariantMap:
            return toDictionary(value.toMap());
        case QMetaType::QVariantHash: {
            // The hash is copied into a QVariantMap first, so its keys are written in the map's
            // sorted order.
            const QVariantHash hash = value.toHash();
            QVariantMap map;
            for (auto it = hash.cbegin(); it != hash.cend(); ++it) {
                map.insert(it.key(), it.value());
            }
            return toDictionary(map);
        }
        // An invalid QVariant and any other type give null, which every caller takes as refusal.
        default:
            return nullptr;
    }
}

// ok is only ever cleared, never set back. Lists and dictionaries stop at the first failing child
// and return what they have, and every caller drops the result once ok is false.
QVariant fromNode(plist_t node, bool *ok) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            return QVariant(flag != 0);
        }
        case PLIST_UINT: {
            uint64_t number = 0;
            plist_get_uint_val(node, &number);
            // Reads the 64-bit pattern back as signed, undoing the cast made in toNode.
            return QVariant(static_cast<qlonglong>(number));
        }
        case PLIST_REAL: {
            double number = 0;
            plist_get_real_val(node, &number);
            return QVariant(number);
        }
        case PLIST_STRING: {
            uint64_t length = 0;
            const char *text = plist_get_string_ptr(node, &length);
            return QVariant(QString::fromUtf8(text, static_cast<qsizetype>(length)));
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char *data = plist_get_data_ptr(node, &length);
            return QVariant(QByteArray(data, static_cast<qsizetype>(length)));
        }
        case PLIST_DATE: {
            int32_t seconds = 0;
            int32_t micros = 0;
            plist_get_date_val(node, &seconds, &micros);
            // The library keeps the fraction's size apart from the sign of the seconds.
            const qint64 fraction = seconds < 0 ? -qint64(std::abs(micros)) : std::abs(micros);
            // Seconds -1 with micros 500000 give a fraction of -500000 and -1500000 µs in total,
            // 1.5 s before the reference.
            const qint64 totalMicros = qint64(seconds) * 1000000 + fraction;
            // QDateTime keeps milliseconds, so the microseconds are rounded to the nearest one,
            // with halves going away from zero.
            const qint64 ms = kReferenceDateMs + std::llround(double(totalMicros) / 1000.0);
            return QVariant(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
        }
        case PLIST_ARRAY: {
            QVariantList list;
            const uint32_t count = plist_array_get_size(node);
            // Stops at the first failing child; the caller discards the partial list.
            for (uint32_t i = 0; i < count && *ok; ++i) {
                list.append(fromNode(plist_array_get_item(node, i), ok));
            }
            return list;
        }
        case PLIST_DICT: {
            QVariantMap map;
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            while (iter != nullptr && *ok) {
                char *key = nullptr;
                plist_t item = nullptr;
                // A null key or item marks the end of the dictionary.
                plist_dict_next_item(node, iter, &key, &item);
                if (key == nullptr || item == nullptr) {
                    std::free(key);
                    break;
                }
                // On a duplicate key, insert() replaces the earlier value, so the later one stays.
                map.insert(QString::fromUtf8(key), fromNode(item, ok));
                std::free(key);
            }
            std::free(iter);
            return map;
        }
        // Any other node type marks the whole conversion as failed.
        default:
            *ok = false;
            return {};
    }
}

}  // namespace

namespace PropertyList {

// Builds the whole node tree and throws it away; refusal is the same null that write() and
// normalized() check.
bool isValid(const QVariant &value) {
    return static_cast<bool>(toNode(value));
}

// Round-trips through the node tree in memory without serialising, so the result has the types
// fromNode gives.
QVariant normalized(const QVariant &value) {
    Node node = toNode(value);
    if (!node) {
        return {};
    }
    bool ok = true;
    QVariant result = fromNode(node.get(), &ok);
    return ok ? result : QVariant();
}

QVariant read(const QByteArray &bytes, QString *error) {
    // Empty input, and input too long for the library's 32-bit length, are refused before parsing.
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<uint32_t>::max()) {
        if (error != nullptr) {
            *error = QStringLiteral("not a property list");
        }
        return {};
    }
    plist_t root = nullptr;
    // root starts out null, so a parse that yields no tree is caught by the owner check below.
    plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    Node owner(root);
    if (!owner) {
        if (error != nullptr) {
            *error = QStringLiteral("not a property list");
        }
        return {};
    }
    bool ok = true;
    QVariant result = fromNode(owner.get(), &ok);
    if (!ok) {
        if (error != nullptr) {
            *error = QStringLiteral("property list holds a value of an unknown type");
        }
        return {};
    }
    return result;
}

QByteArray write(const QVariant &value, Format format) {
    Node node = toNode(value);
    if (!node) {
        return {};
    }
    char *buffer = nullptr;
    uint32_t length = 0;
    if (format == Format::Xml) {
        plist_to_xml(node.get(), &buffer, &length);
    } else {
        plist_to_bin(node.get(), &buffer, &length);
    }
    // No buffer means serialising failed, which gives empty bytes, as for an invalid value.
    if (buffer == nullptr) {
        return {};
    }
    QByteArray bytes(buffer, static_cast<qsizetype>(length));
    // Each buffer is freed with the library function that matches the form that made it.
    if (format == Format::Xml) {
        plist_to_xml_free(buffer);
    } else {
        plist_to_bin_free(buffer);
    }
    return bytes;
}

}  // namespace PropertyList
