#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// The persistent id of an item of the photo or the music library: a stable number made from
// the item's path relative to its library folder, so it survives restarts and rescans. FNV-1a
// over the UTF-8 path, with the top bit cleared so the id reads back the same as a signed
// 64-bit number (URLs carry it in decimal).
inline std::int64_t libraryItemId(const QString &relativePath) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char byte : relativePath.toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ULL;
    }
    return static_cast<std::int64_t>(hash & 0x7fffffffffffffffULL);
}
