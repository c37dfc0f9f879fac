/*
 * Builds shared immutable errors and a one-line log text of domain, code and each user-info pair.
 */
#include "Error.h"

std::shared_ptr<const Error> Error::make(std::string domain, int code, UserInfo userInfo) {
    return std::make_shared<const Error>(std::move(domain), code, std::move(userInfo));
}

std::string Error::description() const {
    std::string text = "Error Domain=" + domain_ + " Code=" + std::to_string(code_);
    // std::map iterates in key order, so the pairs print sorted by key.
    for (const auto &[key, value] : userInfo_) {
        text += " " + key + "=" + value;
    }
    return text;
}
