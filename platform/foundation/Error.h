#pragma once

#include <map>
#include <memory>
#include <string>

// An error as the system reports it: a domain, a code and, for some domains, a map of
// texts (the user-visible message among them). Shared and immutable once made.
class Error {
public:
    using UserInfo = std::map<std::string, std::string>;

    static std::shared_ptr<const Error> make(std::string domain, int code, UserInfo userInfo = {});

    Error(std::string domain, int code, UserInfo userInfo = {})
        : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

    const std::string &domain() const { return domain_; }
    int code() const { return code_; }
    const UserInfo &userInfo() const { return userInfo_; }

    // "Domain code" plus the message, for logs.
    std::string description() const;

private:
    std::string domain_;
    int code_;
    UserInfo userInfo_;
};

using ErrorPtr = std::shared_ptr<const Error>;
