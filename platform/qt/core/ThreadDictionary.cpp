/*
 * Gives each calling thread its own map, created on first call.
 */
#include "platform/qt/core/ThreadDictionary.h"

namespace ThreadDictionary {

std::map<QString, std::any> &current() {
    thread_local std::map<QString, std::any> dictionary;
    return dictionary;
}

}  // namespace ThreadDictionary
