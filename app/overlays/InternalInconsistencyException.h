#pragma once

#include <stdexcept>
#include <string>

// A call that the object's design rules out, such as a constructor that is not its designated
// one. Thrown, never a crash.
class InternalInconsistencyException : public std::logic_error {
public:
    explicit InternalInconsistencyException(const std::string &reason) : std::logic_error(reason) {}
};
