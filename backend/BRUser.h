/*
 * A backend user account kept as a record whose fields are all optional, so an unset field is
 * distinct from an empty text or a zero time. Each field is bound to its member as a gadget
 * property, so property-based access reads and writes the members directly rather than through the
 * setters.
 */
#pragma once

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

#include "backend/BRJSONModel.h"

// A user account of the backend. Nothing here signs a user in, so there is no current user.
class BRUser : public BRJSONModel {
    Q_GADGET
    BR_JSON_MODEL(BRUser)
    Q_PROPERTY(std::optional<QString> id MEMBER id_)
    Q_PROPERTY(std::optional<QString> email MEMBER email_)
    Q_PROPERTY(std::optional<QString> password MEMBER password_)
    Q_PROPERTY(std::optional<QDateTime> createdAt MEMBER createdAt_)
    Q_PROPERTY(std::optional<QDateTime> updatedAt MEMBER updatedAt_)

public:
    BRUser() = default;
    ~BRUser() override;
    // Defaulted equality compares the base part and then every field in declaration order, so two
    // records that differ only in password are unequal.
    bool operator==(const BRUser &) const = default;

    // Uses the property names ("id", not the member "id_"); the list is only returned here.
    static QStringList mustExistProperties() {
        return {QStringLiteral("id"), QStringLiteral("email")};
    }

    // Always none.
    static std::shared_ptr<BRUser> me() { return nullptr; }

    const std::optional<QString> &id() const { return id_; }
    // Setters take the optional by value and move it in, so passing std::nullopt clears a field.
    void setId(std::optional<QString> id) { id_ = std::move(id); }
    const std::optional<QString> &email() const { return email_; }
    void setEmail(std::optional<QString> email) { email_ = std::move(email); }
    const std::optional<QString> &password() const { return password_; }
    void setPassword(std::optional<QString> password) { password_ = std::move(password); }
    const std::optional<QDateTime> &createdAt() const { return createdAt_; }
    void setCreatedAt(std::optional<QDateTime> createdAt) { createdAt_ = std::move(createdAt); }
    const std::optional<QDateTime> &updatedAt() const { return updatedAt_; }
    void setUpdatedAt(std::optional<QDateTime> updatedAt) { updatedAt_ = std::move(updatedAt); }

private:
    std::optional<QString> id_;
    std::optional<QString> email_;
    std::optional<QString> password_;
    std::optional<QDateTime> createdAt_;
    std::optional<QDateTime> updatedAt_;
};
