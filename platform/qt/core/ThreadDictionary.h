#pragma once

#include <QString>

#include <any>
#include <map>

// Values kept per thread under text keys, living as long as the thread; each thread sees only
// its own.
namespace ThreadDictionary {

std::map<QString, std::any> &current();

}  // namespace ThreadDictionary
