/*
 * Tests the process-wide resource bundle, the container directories, the desktop device
 * description and the storyboard registry. Bundle::main() gives the program's own bundle unless a
 * test installs another with setMain; passing null restores the default. AppContainer paths are
 * expected to lie under qttest::sandboxRoot(). Storyboards are shared by name, while each
 * instantiate call builds a fresh widget from the registered factory.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/qt/core/AppContainer.h"
#include "platform/qt/core/Bundle.h"
#include "platform/qt/core/Device.h"
#include "platform/qt/widgets/Storyboard.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

TEST(Bundle, TheProgramFindsTheBuildTreesResources) {
    // The default bundle reads Info.plist from its resource folder; identifier, display name and
    // version all come from it.
    const std::shared_ptr<const Bundle> bundle = Bundle::main();
    ASSERT_FALSE(bundle->resourcePath().isEmpty());
    EXPECT_TRUE(bundle->resourcePath().endsWith(QStringLiteral("share/pivora")));
    EXPECT_EQ(bundle->bundleIdentifier(), QStringLiteral("tv.taldor.rec"));
    EXPECT_FALSE(
        bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString().isEmpty());
    EXPECT_EQ(bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleDisplayName")),
              QVariant(QStringLiteral("Pivora")));
    // pathForResource joins the name and the extension with a dot, under resourcePath.
    EXPECT_EQ(bundle->pathForResource(QStringLiteral("Info"), QStringLiteral("plist")),
              bundle->resourcePath() + QStringLiteral("/Info.plist"));
}

// A bundle rooted at res with no Info.plist has an empty dictionary and identifier. Names that
// climb out with .. are refused, even when the target exists one level up as secret.txt does, and
// a missing resource is refused too. At least one refusal must be logged.
TEST(Bundle, ResourcesOutsideTheFolderOrMissingAreNotFound) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("res"))));
    {
        QFile secret(dir.filePath(QStringLiteral("secret.txt")));
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    }
    // Collects log output for the check at the end of the test.
    qttest::LogCapture log;
    const Bundle bundle(dir.filePath(QStringLiteral("res")));
    EXPECT_TRUE(bundle.infoDictionary().isEmpty());
    EXPECT_TRUE(bundle.bundleIdentifier().isEmpty());
    EXPECT_TRUE(
        bundle.pathForResource(QStringLiteral("../secret"), QStringLiteral("txt")).isEmpty());
    EXPECT_TRUE(bundle.pathForResource(QStringLiteral(".."), QString()).isEmpty());
    EXPECT_TRUE(
        bundle.pathForResource(QStringLiteral("Missing"), QStringLiteral("html")).isEmpty());
    EXPECT_FALSE(log.lines().empty());
}

TEST(Bundle, ATestCanInstallItsOwnMainBundle) {
    QTemporaryDir dir;
    {
        QFile info(dir.filePath(QStringLiteral("Info.plist")));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>org.example.test</string></dict></plist>)");
    }
    Bundle::setMain(std::make_shared<const Bundle>(dir.path()));
    EXPECT_EQ(Bundle::main()->bundleIdentifier(), QStringLiteral("org.example.test"));
    // Null drops the installed bundle, so main() returns to the program's own identifier.
    Bundle::setMain(nullptr);
    EXPECT_EQ(Bundle::main()->bundleIdentifier(), QStringLiteral("tv.taldor.rec"));
}

// The home directory and Documents come from the sandbox root, and the temporary folder is a child
// of the runtime folder.
TEST(AppContainer, HomeIsPivoraHomeAndTheTemporaryFolderIsPrivate) {
    EXPECT_EQ(AppContainer::homeDirectory(), qttest::sandboxRoot() + QStringLiteral("/home"));
    EXPECT_EQ(AppContainer::documentsDirectory(),
              qttest::sandboxRoot() + QStringLiteral("/home/Documents"));

    const QString temporary = AppContainer::temporaryDirectory();
    // A folder of this process's own inside the user's private one.
    EXPECT_EQ(QFileInfo(temporary).path(),
              qttest::sandboxRoot() + QStringLiteral("/runtime/pivora"));
    struct stat info {};
    // lstat rather than stat, so a symlink standing in for the folder would not pass as a
    // directory. The permission bits must be exactly 0700.
    ASSERT_EQ(lstat(QFile::encodeName(temporary).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A second call returns the same folder rather than creating another.
    EXPECT_EQ(AppContainer::temporaryDirectory(), temporary);
}

// An empty override counts as unset and falls back to HOME. Trailing slashes, even doubled ones,
// are stripped.
TEST(AppContainer, HomeFallsBackToHomeWithoutTrailingSlash) {
    const QByteArray saved = qgetenv("PIVORA_HOME");
    qputenv("PIVORA_HOME", "");
    EXPECT_EQ(AppContainer::homeDirectory(), qEnvironmentVariable("HOME"));
    qputenv("PIVORA_HOME", "/some/where//");
    EXPECT_EQ(AppContainer::homeDirectory(), QStringLiteral("/some/where"));
    // Restores the saved value so later tests see the environment unchanged.
    qputenv("PIVORA_HOME", saved);
}

TEST(DesktopDevice, IsNeverAPadAndReportsTheConfiguredSystem) {
    const DesktopDevice device;
    EXPECT_NE(device.userInterfaceIdiom(), Device::Idiom::Pad);
    EXPECT_EQ(device.systemName(), QStringLiteral("Linux"));
    EXPECT_EQ(device.systemVersion(), QStringLiteral("9.1"));
    EXPECT_FALSE(device.model().isEmpty());
    // The offscreen platform has one screen.
    EXPECT_FALSE(device.mainScreenBounds().isEmpty());
    // The main screen's bounds start at the origin and are not empty.
    EXPECT_EQ(device.mainScreenBounds().topLeft(), QPointF(0, 0));
    EXPECT_GT(device.mainScreenScale(), 0.0);
}

TEST(Storyboard, MakesANewScreenPerRequestAndNothingForUnknownIdentifiers) {
    const std::shared_ptr<Storyboard> storyboard =
        Storyboard::storyboardWithName(QStringLiteral("StoryboardTest"));
    // The same name returns the same shared instance.
    EXPECT_EQ(storyboard, Storyboard::storyboardWithName(QStringLiteral("StoryboardTest")));
    int made = 0;
    storyboard->registerController(QStringLiteral("screen"), [&made] {
        ++made;
        auto widget = std::make_unique<QWidget>();
        widget->setObjectName(QStringLiteral("screen"));
        return widget;
    });
    const std::unique_ptr<QWidget> first =
        storyboard->instantiateViewControllerWithIdentifier(QStringLiteral("screen"));
    const std::unique_ptr<QWidget> second =
        storyboard->instantiateViewControllerWithIdentifier(QStringLiteral("screen"));
    ASSERT_TRUE(first && second);
    // Each instantiate call runs the factory anew, giving two distinct widgets and a count of 2.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(made, 2);

    qttest::LogCapture log;
    EXPECT_FALSE(storyboard->instantiateViewControllerWithIdentifier(QStringLiteral("other")));
    // Registering null for an identifier leaves it unable to instantiate, just like an unknown
    // identifier.
    storyboard->registerController(QStringLiteral("screen"), nullptr);
    EXPECT_FALSE(storyboard->instantiateViewControllerWithIdentifier(QStringLiteral("screen")));
}

}  // namespace
