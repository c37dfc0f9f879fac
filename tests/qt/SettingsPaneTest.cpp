/*
 * Tests a settings pane built from a property-list file of row descriptions. SetUp makes a fresh
 * UserDefaults store in a temporary folder the standard store, writes a root file with one row of
 * each kind and a child file in two places, then points the pane at the root file with a recording
 * delegate and shows it. The tests find rows by key with cell(), click them with tap(), and check
 * the store, the delegate's record, the pane's depth and the addresses caught by OpenedUrls.
 * TearDown clears the standard store again.
 */
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "platform/qt/config/AppConfiguration.h"
#include "platform/qt/core/PropertyList.h"
#include "platform/qt/core/UserDefaults.h"
#include "platform/qt/settings/SettingsPane.h"
#include "platform/qt/settings/SettingsRow.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

// Takes the addresses that the desktop would open.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    // Registers this object for each scheme, so QDesktopServices::openUrl on those schemes calls
    // the open slot instead of launching a program; the slot name given as a string must match the
    // slot below.
    explicit OpenedUrls(const QStringList &schemes) : schemes_(schemes) {
        for (const QString &scheme : schemes_) {
            QDesktopServices::setUrlHandler(scheme, this, "open");
        }
    }
    // Unsets every handler so later opens are not routed to this object once it is destroyed.
    ~OpenedUrls() override {
        for (const QString &scheme : schemes_) {
            QDesktopServices::unsetUrlHandler(scheme);
        }
    }
    // Every address received, in the order the pane opened them.
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls.append(url); }

private:
    QStringList schemes_;
};

// Builds one row dictionary from brace pairs, so the row lists below read like the property list
// they become.
QVariantMap row(std::initializer_list<std::pair<const QString, QVariant>> entries) {
    return QVariantMap(entries);
}

// Records what the pane tells its delegate.
class RecordingDelegate final : public SettingsPaneDelegate {
public:
    void settingsViewControllerDidEnd(SettingsPane *) override { ++ended; }
    // Appends each configured cell's object name, so a test can compare the order with
    // pane_.cells().
    void configureCell(SettingsPane *, SettingsRow *cell, const SettingsRowDescription &) override {
        configured.append(cell->objectName());
    }
    // tappedInTable reflects only the last tap: true when the tapped cell's parent widget is the
    // pane's table view.
    void buttonTapped(SettingsPane *sender, const SettingsRowDescription &specifier,
                      SettingsRow *cell) override {
        tapped.append(specifier.key());
        tappedInTable = cell->parentWidget() == sender->tableView();
    }
    // The body holds an ampersand and a newline so the mail test can check both survive query
    // encoding.
    QString mailComposeBody(SettingsPane *, const SettingsRowDescription &specifier) override {
        return QStringLiteral("body of ") + specifier.key() + QStringLiteral(" & more\nline");
    }

    int ended = 0;
    QStringList configured;
    QStringList tapped;
    bool tappedInTable = false;
};

// A settings file with every row type, a child pane beside it, and a store of its own.
class SettingsPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        defaults_ = std::make_shared<UserDefaults>(folder_.filePath(QStringLiteral("d.plist")));
        UserDefaults::setStandard(defaults_);
        // Two group rows become section headers. The slider row is expected to make no cell, and
        // the child-pane rows have no Key, so their cells are named plain "settings-row".
        const QVariantList root = {
            row({{"Type", "PSGroupSpecifier"}, {"Title", "Recording"}, {"FooterText", "Foot"}}),
            row({{"Type", "PSMultiValueSpecifier"},
                 {"Title", "Size"},
                 {"Key", "K_MULTI"},
                 {"DefaultValue", 0},
                 {"Values", QVariantList{0, 1, 2}},
                 {"Titles", QVariantList{"Full", "Half", "Third"}}}),
            row({{"Type", "PSToggleSwitchSpecifier"},
                 {"Title", "Sound"},
                 {"Key", "K_NUMBER"},
                 {"DefaultValue", 1},
                 {"TrueValue", 1},
                 {"FalseValue", 0}}),
            row({{"Type", "PSToggleSwitchSpecifier"},
                 {"Title", "Again"},
                 {"Key", "K_BOOL"},
                 {"DefaultValue", false}}),
            row({{"Type", "PSTitleValueSpecifier"},
                 {"Title", "Version"},
                 {"Key", "K_TITLE"},
                 {"DefaultValue", "1.2"}}),
            row({{"Type", "PSTextFieldSpecifier"},
                 {"Title", "Name"},
                 {"Key", "K_TEXT"},
                 {"DefaultValue", "abc"}}),
            row({{"Type", "PSGroupSpecifier"}, {"Title", "More"}}),
            row({{"Type", "PSChildPaneSpecifier"}, {"Title", "Advanced"}, {"File", "Child"}}),
            row({{"Type", "PSChildPaneSpecifier"}, {"Title", "Outside"}, {"File", "../Child"}}),
            row({{"Type", "PSButtonSpecifier"}, {"Title", "Share"}, {"Key", "K_BUTTON"}}),
            row({{"Type", "PSMailComposeSpecifier"},
                 {"Title", "Mail"},
                 {"Key", "K_MAIL"},
                 {"MailRecipients", QVariantList{"help@pivora.example"}},
                 {"MailSubject", "Pivora Support"}}),
            row({{"Type", "PSMailComposeSpecifier"},
                 {"Title", "Help"},
                 {"Key", "K_MAIL_CONFIGURED"}}),
            row({{"Type", "PSOpenURLSpecifier"},
                 {"Title", "Site"},
                 {"Key", "K_URL"},
                 {"URL", "https://pivora.example/help"}}),
            row({{"Type", "PSSliderSpecifier"}, {"Title", "Unknown kind"}, {"Key", "K_UNKNOWN"}}),
        };
        // One toggle with its own key, used to check that a child pane writes to the same store.
        const QVariantList child = {
            row({{"Type", "PSToggleSwitchSpecifier"},
                 {"Title", "Deep"},
                 {"Key", "K_CHILD"},
                 {"DefaultValue", false}}),
        };
        // Child.plist goes both inside the bundle folder, reached by "Child", and one level above
        // it, reached only by "../Child", which the child-pane test expects never to open.
        writePlist(QStringLiteral("Settings.bundle/Root.plist"), root);
        writePlist(QStringLiteral("Settings.bundle/Child.plist"), child);
        writePlist(QStringLiteral("Child.plist"), child);
        pane_.setFile(folder_.filePath(QStringLiteral("Settings.bundle/Root.plist")));
        pane_.setDelegate(&delegate_);
        // A real size and a shown window give rows the geometry that tap() clicks into.
        pane_.resize(400, 700);
        pane_.show();
    }
    // Clears the standard store, because this fixture's temporary folder is deleted with the
    // fixture.
    void TearDown() override { UserDefaults::setStandard(nullptr); }

    // mkpath is needed for the Settings.bundle subfolder; a failed ASSERT here returns only from
    // this helper, not from the test.
    void writePlist(const QString &name, const QVariantList &rows) {
        QDir().mkpath(QFileInfo(folder_.filePath(name)).path());
        QFile file(folder_.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QVariantMap plist{{QStringLiteral("PreferenceSpecifiers"), rows}};
        file.write(PropertyList::write(plist, PropertyList::Format::Xml));
    }

    // EXPECT_NE records a failure tagged with the key but still returns the result, null included.
    SettingsRow *cell(const char *key) const {
        SettingsRow *found = pane_.cellForKey(QLatin1String(key));
        EXPECT_NE(found, nullptr) << key;
        return found;
    }
    // Left click five pixels in from the left edge, at half the widget's height, with no modifier
    // keys.
    void tap(QWidget *widget) const {
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(5, widget->height() / 2));
    }

    // Members are destroyed in reverse order, so pane_ goes before delegate_ and folder_, which it
    // refers to.
    QTemporaryDir folder_;
    std::shared_ptr<UserDefaults> defaults_;
    RecordingDelegate delegate_;
    SettingsPane pane_;
};

// Expects cells in file order. Groups and the slider make no cell; the 14 root rows give 11 cells.
TEST_F(SettingsPaneTest, EveryRowOfTheFileIsMadeInOrderAndShownThroughTheDelegate) {
    QStringList names;
    for (SettingsRow *row : pane_.cells()) {
        names << row->objectName();
    }
    EXPECT_EQ(names,
              (QStringList{"settings-row-K_MULTI", "settings-row-K_NUMBER", "settings-row-K_BOOL",
                           "settings-row-K_TITLE", "settings-row-K_TEXT", "settings-row",
                           "settings-row", "settings-row-K_BUTTON", "settings-row-K_MAIL",
                           "settings-row-K_MAIL_CONFIGURED", "settings-row-K_URL"}));
    EXPECT_EQ(delegate_.configured, names);

    // The detail shows the title at the index of the stored value: default 0 is index 0 of Values,
    // so "Full".
    EXPECT_EQ(cell("K_MULTI")->detailLabel()->text(), "Full");
    EXPECT_EQ(cell("K_MULTI")->accessoryType(), SettingsRow::Accessory::DisclosureIndicator);
    EXPECT_EQ(cell("K_TITLE")->detailLabel()->text(), "1.2");
    // K_NUMBER's default 1 equals its TrueValue 1, so the box starts checked; K_BOOL has no
    // TrueValue and its default false leaves it unchecked.
    EXPECT_TRUE(qobject_cast<QCheckBox *>(cell("K_NUMBER")->control())->isChecked());
    EXPECT_FALSE(qobject_cast<QCheckBox *>(cell("K_BOOL")->control())->isChecked());
    EXPECT_EQ(qobject_cast<QLineEdit *>(cell("K_TEXT")->control())->text(), "abc");
    EXPECT_EQ(cell("K_BUTTON")->accessoryType(), SettingsRow::Accessory::None);

    QStringList headers;
    // Direct children only, so labels inside rows are left out and just the header and footer
    // labels remain. Titles are expected in capitals, the footer as written.
    for (QLabel *label : pane_.tableView()->findChildren<QLabel *>(Qt::FindDirectChildrenOnly)) {
        headers << label->text();
    }
    EXPECT_EQ(headers, (QStringList{"RECORDING", "Foot", "MORE"}));
}

TEST_F(SettingsPaneTest, ChangingARowWritesTheStandardDefaults) {
    // Unchecking stores the FalseValue 0 as a qlonglong, while the K_BOOL row without
    // True/FalseValue stores a plain bool.
    qobject_cast<QCheckBox *>(cell("K_NUMBER")->control())->setChecked(false);
    EXPECT_EQ(defaults_->persistentDomain().value("K_NUMBER"), QVariant(qlonglong{0}));
    qobject_cast<QCheckBox *>(cell("K_BOOL")->control())->setChecked(true);
    EXPECT_EQ(defaults_->persistentDomain().value("K_BOOL"), QVariant(true));

    auto *field = qobject_cast<QLineEdit *>(cell("K_TEXT")->control());
    field->setText(QStringLiteral("typed"));
    // setText does not emit editingFinished, and the test expects nothing stored until it is
    // emitted.
    emit field->editingFinished();
    EXPECT_EQ(defaults_->persistentDomain().value("K_TEXT"), QVariant(QStringLiteral("typed")));

    // A multi-value row opens its choices, the current one checked; a choice is stored and
    // shown on the row once the choices close.
    tap(cell("K_MULTI"));
    // Depth 2 means the choice list was pushed as a second level.
    ASSERT_EQ(pane_.depth(), 2);
    // Choice rows are named with a number; here Values are 0 to 2, so index and value are the
    // same.
    auto *half = pane_.tableView()->findChild<SettingsRow *>(QStringLiteral("settings-choice-1"));
    auto *full = pane_.tableView()->findChild<SettingsRow *>(QStringLiteral("settings-choice-0"));
    ASSERT_NE(half, nullptr);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->accessoryType(), SettingsRow::Accessory::Checkmark);
    EXPECT_EQ(half->accessoryType(), SettingsRow::Accessory::None);
    // Picking a choice is expected to pop back to depth 1, store its value 1 and show its title on
    // the row.
    tap(half);
    EXPECT_EQ(pane_.depth(), 1);
    EXPECT_EQ(defaults_->persistentDomain().value("K_MULTI"), QVariant(qlonglong{1}));
    EXPECT_EQ(cell("K_MULTI")->detailLabel()->text(), "Half");

    // The file's rows read what is stored, not their defaults.
    SettingsPane again;
    // A second pane on the same file reads the same standard store; loadViewIfNeeded builds the
    // rows without showing the pane.
    again.setFile(pane_.file());
    again.loadViewIfNeeded();
    EXPECT_FALSE(qobject_cast<QCheckBox *>(again.cellForKey("K_NUMBER")->control())->isChecked());
    EXPECT_EQ(again.cellForKey("K_MULTI")->detailLabel()->text(), "Half");
}

// The two child-pane rows are found by type because they have no key.
TEST_F(SettingsPaneTest, AChildPaneOpensFromBesideTheFileAndNeverFromElsewhere) {
    QList<SettingsRow *> panes;
    for (SettingsRow *row : pane_.cells()) {
        if (row->specifier().type() == SettingsRowDescription::Type::ChildPane) {
            panes << row;
        }
    }
    ASSERT_EQ(panes.size(), 2);
    // "../Child" exists on disk but is expected not to open: depth stays 1.
    tap(panes[1]);  // "../Child"
    EXPECT_EQ(pane_.depth(), 1);

    tap(panes[0]);
    ASSERT_EQ(pane_.depth(), 2);
    SettingsRow *deep = pane_.cellForKey(QStringLiteral("K_CHILD"));
    ASSERT_NE(deep, nullptr);
    qobject_cast<QCheckBox *>(deep->control())->setChecked(true);
    EXPECT_EQ(defaults_->persistentDomain().value("K_CHILD"), QVariant(true));
    // The back button pops the child pane and returns to depth 1.
    QTest::mouseClick(pane_.findChild<QPushButton *>(QStringLiteral("settings-back")),
                      Qt::LeftButton);
    EXPECT_EQ(pane_.depth(), 1);
}

TEST_F(SettingsPaneTest, ButtonsMailAndAddressesGoWhereTheyShould) {
    // Catches mailto and https opens so nothing leaves the test.
    OpenedUrls opened({QStringLiteral("mailto"), QStringLiteral("https")});
    tap(cell("K_BUTTON"));
    EXPECT_EQ(delegate_.tapped, QStringList{"K_BUTTON"});
    EXPECT_TRUE(delegate_.tappedInTable);

    // The mail row opens one mailto address: recipients as the path, subject and delegate body as
    // the only two query items.
    tap(cell("K_MAIL"));
    ASSERT_EQ(opened.urls.size(), 1);
    const QUrl mail = opened.urls.first();
    EXPECT_EQ(mail.scheme(), "mailto");
    EXPECT_EQ(mail.path(), "help@pivora.example");
    const QUrlQuery query(mail);
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "Pivora Support");
    // Decoding fully is needed to get the ampersand and newline back as written.
    EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded), "body of K_MAIL & more\nline");
    EXPECT_EQ(query.queryItems().size(), 2);

    // A mail row without recipients writes to the configured support address.
    const QString configuration = AppConfiguration::defaultPath();
    QDir().mkpath(QFileInfo(configuration).path());
    QFile file(configuration);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"({"support_email": "support@pivora.example"})");
    file.close();
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    tap(cell("K_MAIL_CONFIGURED"));
    QFile::remove(configuration);
    ASSERT_EQ(opened.urls.size(), 2);
    EXPECT_EQ(opened.urls.last().path(), "support@pivora.example");
    // A row without MailSubject gives an empty subject.
    EXPECT_TRUE(QUrlQuery(opened.urls.last()).queryItemValue("subject").isEmpty());

    tap(cell("K_URL"));
    ASSERT_EQ(opened.urls.size(), 3);
    EXPECT_EQ(opened.urls.last(), QUrl("https://pivora.example/help"));

    // The done button is expected to call settingsViewControllerDidEnd on the delegate exactly
    // once.
    QTest::mouseClick(pane_.findChild<QPushButton *>(QStringLiteral("settings-done")),
                      Qt::LeftButton);
    EXPECT_EQ(delegate_.ended, 1);
}

TEST(SettingsPaneFileTest, AMissingOrMalformedFileGivesAnEmptyPane) {
    QTemporaryDir folder;
    QFile junk(folder.filePath(QStringLiteral("junk.plist")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a property list");
    junk.close();
    // A missing file and a file that is not a property list each give a pane with no cells at
    // depth 1.
    for (const QString &path : {folder.filePath(QStringLiteral("absent.plist")), junk.fileName()}) {
        SettingsPane pane;
        pane.setFile(path);
        pane.loadViewIfNeeded();
        EXPECT_TRUE(pane.cells().isEmpty());
        EXPECT_EQ(pane.depth(), 1);
    }
}

}  // namespace

#include "SettingsPaneTest.moc"
