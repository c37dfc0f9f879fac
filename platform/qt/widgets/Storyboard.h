#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

// A storyboard: a named set of screens, each made on request by the factory registered under
// its identifier. The application registers its screens at start; every request makes a new
// one. Safe to use from any thread, though widgets are made and used on the main thread.
class Storyboard {
public:
    using Factory = std::function<std::unique_ptr<QWidget>()>;

    // The storyboard of that name (the same object on every call); made empty on first use.
    static std::shared_ptr<Storyboard> storyboardWithName(const QString &name);

    // Registers the factory under the identifier, replacing an earlier one; an empty factory
    // removes the identifier.
    void registerController(const QString &identifier, Factory factory);
    // A new screen for the identifier, owned by the caller; empty when the identifier is not
    // registered or its factory made nothing (logged).
    std::unique_ptr<QWidget> instantiateViewControllerWithIdentifier(
        const QString &identifier) const;

    const QString &name() const { return name_; }

    explicit Storyboard(QString name) : name_(std::move(name)) {}

private:
    QString name_;
    mutable std::mutex mutex_;
    std::map<QString, Factory> factories_;
};
