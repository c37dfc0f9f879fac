#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

// The launcher services that the device helpers ask for: the running applications, the
// front-most one, names, icons, launching, inverted colours. They are opened and closed around
// each use and their functions are looked up by name. Nothing on the desktop provides them: the
// standard provider cannot be opened, so every use ends there. Tests install a provider of their
// own.
class SpringBoardServices {
public:
    virtual ~SpringBoardServices() = default;

    static std::shared_ptr<SpringBoardServices> current();
    // Installs a provider; an empty pointer goes back to the standard one.
    static void setCurrent(std::shared_ptr<SpringBoardServices> services);

    // Loads the services; false when they cannot be loaded, else the handle to unload them.
    virtual bool load(void **handle) = 0;
    virtual void unload(void *handle) = 0;
    // Whether the loaded services hold the function of that name.
    virtual bool hasFunction(void *handle, const char *name) const = 0;

    // The functions; each is called only after hasFunction() said it exists.
    virtual uint32_t serverPort() = 0;  // "SBSSpringBoardServerPort"
    virtual std::optional<QStringList> copyApplicationDisplayIdentifiers(uint32_t port, bool active,
                                                                         bool debuggable) = 0;
    // Writes at most 255 bytes of the identifier into the buffer.
    virtual void frontmostApplicationDisplayIdentifier(uint32_t port, char *buffer) = 0;
    virtual std::optional<QString> copyLocalizedApplicationName(const QString &identifier) = 0;
    virtual QByteArray copyIconImagePNGData(const QString &identifier) = 0;
    virtual int launchApplication(const QString &identifier, bool suspended) = 0;
    virtual QString applicationLaunchingErrorString(int code) = 0;
    virtual void setDisplayColorsInverted(uint32_t port, bool inverted) = 0;
};

// The desktop's provider: the services are never there.
class MissingSpringBoardServices final : public SpringBoardServices {
public:
    bool load(void **) override { return false; }
    void unload(void *) override {}
    bool hasFunction(void *, const char *) const override { return false; }
    uint32_t serverPort() override { return 0; }
    std::optional<QStringList> copyApplicationDisplayIdentifiers(uint32_t, bool, bool) override {
        return std::nullopt;
    }
    void frontmostApplicationDisplayIdentifier(uint32_t, char *) override {}
    std::optional<QString> copyLocalizedApplicationName(const QString &) override {
        return std::nullopt;
    }
    QByteArray copyIconImagePNGData(const QString &) override { return {}; }
    int launchApplication(const QString &, bool) override { return 0; }
    QString applicationLaunchingErrorString(int) override { return {}; }
    void setDisplayColorsInverted(uint32_t, bool) override {}
};
