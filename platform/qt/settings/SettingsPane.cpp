/*
 * Shows settings described by a property-list file as a stack of pages under a header that holds a
 * title, a back button and a done button. The root page is built on first show, not in the
 * constructor, so a delegate set after construction still sees every row. Each row reads its value
 * from the standard user defaults, falling back to the row description's default, and its control
 * writes changes straight back. Multi-value rows push a page of choices, and child-pane rows push
 * a page read from a sibling file. Popping a page refreshes the rows below it. titles_ grows and
 * shrinks with the stack, one title per page.
 */
#include "platform/qt/settings/SettingsPane.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "platform/foundation/Log.h"
#include "platform/qt/config/AppConfiguration.h"
#include "platform/qt/core/Bundle.h"
#include "platform/qt/core/MailtoLink.h"
#include "platform/qt/core/UserDefaults.h"
#include "platform/qt/settings/SettingsRow.h"

namespace {

// An invalid QVariant means nothing is stored under the key, so the description's default is shown
// without ever being written.
QVariant valueOf(const SettingsRowDescription &specifier) {
    const QVariant value = UserDefaults::standard()->objectForKey(specifier.key());
    return value.isValid() ? value : specifier.defaultValue();
}

// A row without a key writes nothing, so its control can change on screen while no value is kept.
void store(const QVariant &value, const QString &key) {
    if (!key.isEmpty()) {
        UserDefaults::standard()->setObject(value, key);
    }
}

// The label is disabled, so it is drawn as inactive text and never takes input.
QLabel *sectionLabel(const QString &text, const char *name) {
    auto *label = new QLabel(text);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    label->setContentsMargins(16, 12, 16, 4);
    label->setEnabled(false);
    return label;
}

// A page: the table of rows, topped up with space, in a scroll area.
QWidget *scrolling(QWidget *table) {
    // The table's layout must be a QVBoxLayout, as both page builders make it. The trailing
    // stretch keeps short lists at the top, and a resizable widget follows the viewport's width.
    static_cast<QVBoxLayout *>(table->layout())->addStretch(1);
    auto *page = new QScrollArea;
    page->setWidgetResizable(true);
    page->setFrameShape(QFrame::NoFrame);
    page->setWidget(table);
    return page;
}

}  // namespace

// Only the header is built here. The stack stays empty until loadViewIfNeeded runs, so
// updateHeader starts with no title and no back button.
SettingsPane::SettingsPane(QWidget *parent)
    : QWidget(parent),
      file_(defaultFile()),
      stack_(new QStackedWidget),
      titleLabel_(new QLabel),
      backButton_(new QPushButton(QStringLiteral("\u2039 Back"))),
      doneButton_(new QPushButton(QStringLiteral("Done"))) {
    backButton_->setObjectName(QStringLiteral("settings-back"));
    doneButton_->setObjectName(QStringLiteral("settings-done"));
    titleLabel_->setObjectName(QStringLiteral("settings-title"));
    titleLabel_->setAlignment(Qt::AlignCenter);
    auto *header = new QHBoxLayout;
    header->addWidget(backButton_);
    header->addWidget(titleLabel_, 1);
    header->addWidget(doneButton_);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(header);
    layout->addWidget(stack_, 1);
    connect(backButton_, &QPushButton::clicked, this, &SettingsPane::popPage);
    connect(doneButton_, &QPushButton::clicked, this, &SettingsPane::end);
    updateHeader();
}

SettingsPane::~SettingsPane() = default;

QString SettingsPane::defaultFile() {
    return Bundle::main()->resourcePath() + QStringLiteral("/Settings.bundle/Root.plist");
}

void SettingsPane::loadViewIfNeeded() {
    if (loaded_) {
        return;
    }
    // Set before viewDidLoad, so a call back into this method from there returns at once instead
    // of building a second root page.
    loaded_ = true;
    // As a view loads before its table asks for rows: a delegate set here sees every row.
    viewDidLoad();
    const std::optional<QList<SettingsRowDescription>> specifiers =
        SettingsRowDescription::rowDescriptionsOfFile(file_);
    if (!specifiers) {
        logLine("Settings: no settings file at %s", qUtf8Printable(file_));
    }
    // A missing or unreadable file still gives an empty root page titled "Settings", so depth() is
    // 1 after loading in every case.
    pushPage(makeListPage(specifiers.value_or(QList<SettingsRowDescription>())),
             QStringLiteral("Settings"));
}

void SettingsPane::showEvent(QShowEvent *event) {
    loadViewIfNeeded();
    QWidget::showEvent(event);
}

// Null before the first load: with an empty stack, currentWidget() is null and so is the cast.
QWidget *SettingsPane::tableView() const {
    auto *page = qobject_cast<QScrollArea *>(stack_->currentWidget());
    return page != nullptr ? page->widget() : nullptr;
}

QList<SettingsRow *> SettingsPane::cells() const {
    QWidget *table = tableView();
    // Direct children only: the rows hang straight off the table, while section labels and the
    // rows' own controls are not SettingsRow children of it.
    return table != nullptr ? table->findChildren<SettingsRow *>(Qt::FindDirectChildrenOnly)
                            : QList<SettingsRow *>();
}

// Only the page on top is searched, so a key whose row sits on a page below gives null.
SettingsRow *SettingsPane::cellForKey(const QString &key) const {
    for (SettingsRow *row : cells()) {
        if (row->specifier().key() == key) {
            return row;
        }
    }
    return nullptr;
}

int SettingsPane::depth() const {
    return stack_->count();
}

// The root page is never popped. deleteLater is used because a choice row's tapped handler calls
// this while that row's page is still emitting; deleting at once would destroy the sender
// mid-signal.
void SettingsPane::popPage() {
    if (stack_->count() <= 1) {
        return;
    }
    QWidget *page = stack_->currentWidget();
    stack_->removeWidget(page);
    page->deleteLater();
    titles_.removeLast();
    // The rows of the page below show what was chosen meanwhile.
    for (SettingsRow *row : cells()) {
        showValue(row);
    }
    updateHeader();
}

void SettingsPane::end() {
    if (delegate_ != nullptr) {
        // The delegate hears of the end before the ended() signal goes out.
        delegate_->settingsViewControllerDidEnd(this);
    }
    emit ended();
}

QWidget *SettingsPane::makeListPage(const QList<SettingsRowDescription> &specifiers) {
    auto *table = new QWidget;
    table->setObjectName(QStringLiteral("settings-table"));
    auto *layout = new QVBoxLayout(table);
    layout->setContentsMargins(0, 0, 0, 12);
    layout->setSpacing(0);
    // A group's footer waits until the next group or the end of the list, so it lands below that
    // group's rows. For example, Group A (footer "x"), Toggle, Group B gives: A's label, the
    // toggle, "x", then B's label.
    QString footer;
    for (const SettingsRowDescription &specifier : specifiers) {
        if (specifier.type() == SettingsRowDescription::Type::Group) {
            if (!footer.isEmpty()) {
                layout->addWidget(sectionLabel(footer, "settings-footer"));
            }
            layout->addWidget(sectionLabel(specifier.title().toUpper(), "settings-group"));
            footer = specifier.footerText();
            continue;
        }
        if (specifier.type() == SettingsRowDescription::Type::Unknown) {
            continue;
        }
        layout->addWidget(makeRow(specifier, table));
    }
    if (!footer.isEmpty()) {
        layout->addWidget(sectionLabel(footer, "settings-footer"));
    }
    return scrolling(table);
}

SettingsRow *SettingsPane::makeRow(const SettingsRowDescription &specifier, QWidget *table) {
    auto *row = new SettingsRow(specifier, table);
    const QString key = specifier.key();
    switch (specifier.type()) {
        case SettingsRowDescription::Type::ToggleSwitch: {
            auto *toggle = new QCheckBox;
            toggle->setObjectName(QStringLiteral("settings-switch"));
            toggle->setChecked(specifier.toggleIsOn(valueOf(specifier)));
            // The specifier is captured by value, so the handler keeps its key and toggle values
            // after this call returns.
            connect(toggle, &QCheckBox::toggled, this,
                    [specifier](bool on) { store(specifier.toggleValue(on), specifier.key()); });
            row->setControl(toggle);
            break;
        }
        case SettingsRowDescription::Type::TextField: {
            auto *field = new QLineEdit(valueOf(specifier).toString());
            field->setObjectName(QStringLiteral("settings-text-field"));
            field->setEchoMode(specifier.isSecure() ? QLineEdit::Password : QLineEdit::Normal);
            // editingFinished fires on Return or on loss of focus, so the text is stored once per
            // edit rather than on each keystroke.
            connect(field, &QLineEdit::editingFinished, this,
                    [field, key] { store(field->text(), key); });
            row->setControl(field);
            break;
        }
        case SettingsRowDescription::Type::MultiValue:
        case SettingsRowDescription::Type::ChildPane:
            row->setAccessoryType(SettingsRow::Accessory::DisclosureIndicator);
            break;
        default:
            break;
    }
    showValue(row);
    connect(row, &SettingsRow::tapped, this, [this, row] { tap(row); });
    // This runs after the row is filled in and connected, so the delegate can change or replace
    // any of that.
    if (delegate_ != nullptr) {
        delegate_->configureCell(this, row, specifier);
    }
    return row;
}

void SettingsPane::showValue(SettingsRow *row) const {
    const SettingsRowDescription &specifier = row->specifier();
    // Only multi-value and title-value rows show their value as detail text; other types are left
    // as they are.
    switch (specifier.type()) {
        case SettingsRowDescription::Type::MultiValue:
        case SettingsRowDescription::Type::TitleValue:
            row->detailLabel()->setText(specifier.titleForValue(valueOf(specifier)));
            break;
        default:
            break;
    }
}

void SettingsPane::tap(SettingsRow *row) {
    const SettingsRowDescription specifier = row->specifier();
    switch (specifier.type()) {
        case SettingsRowDescription::Type::MultiValue:
            pushPage(makeChoicePage(specifier), specifier.title());
            break;
        case SettingsRowDescription::Type::ChildPane:
            openChildPane(specifier);
            break;
        case SettingsRowDescription::Type::Button:
            if (delegate_ != nullptr) {
                delegate_->buttonTapped(this, specifier, row);
            }
            break;
        case SettingsRowDescription::Type::MailCompose: {
            const QString body =
                delegate_ != nullptr ? delegate_->mailComposeBody(this, specifier) : QString();
            QStringList recipients = specifier.mailRecipients();
            if (recipients.isEmpty()) {
                // With no recipients in the description, mail goes to the support address from the
                // app configuration.
                recipients << AppConfiguration::load().supportEmail;
            }
            QDesktopServices::openUrl(MailtoLink::make(recipients, specifier.mailSubject(), body));
            break;
        }
        case SettingsRowDescription::Type::OpenURL: {
            // The string is parsed in strict mode and must carry a scheme, so malformed or
            // relative text opens nothing.
            const QUrl url(specifier.url(), QUrl::StrictMode);
            if (url.isValid() && !url.scheme().isEmpty()) {
                QDesktopServices::openUrl(url);
            }
            break;
        }
        default:
            break;
    }
}

QWidget *SettingsPane::makeChoicePage(const SettingsRowDescription &specifier) {
    auto *table = new QWidget;
    table->setObjectName(QStringLiteral("settings-table"));
    auto *layout = new QVBoxLayout(table);
    layout->setContentsMargins(0, 12, 0, 12);
    layout->setSpacing(0);
    const QVariantList values = specifier.values();
    const QStringList titles = specifier.titles();
    const int current = specifier.indexOfValue(valueOf(specifier));
    for (int i = 0; i < values.size(); ++i) {
        QVariantMap choice;
        // A value with no title shows its own string. For example, values [1, 2, 3] with titles
        // ["One", "Two"] give the rows One, Two and 3.
        choice.insert(QStringLiteral("Title"),
                      i < titles.size() ? titles[i] : values[i].toString());
        auto *row = new SettingsRow(SettingsRowDescription(choice), table);
        row->setObjectName(QStringLiteral("settings-choice-%1").arg(i));
        // The checkmark goes on the row whose index equals indexOfValue of the current value.
        row->setAccessoryType(i == current ? SettingsRow::Accessory::Checkmark
                                           : SettingsRow::Accessory::None);
        const QVariant value = values[i];
        connect(row, &SettingsRow::tapped, this, [this, specifier, value] {
            // The value is stored before the pop, so popPage's refresh shows the new choice on the
            // list row below.
            store(value, specifier.key());
            popPage();
        });
        layout->addWidget(row);
    }
    return scrolling(table);
}

void SettingsPane::openChildPane(const SettingsRowDescription &specifier) {
    const QString name = specifier.file();
    // A child pane's file sits beside this pane's file; its name cannot lead elsewhere.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')) ||
        name.contains(QChar(0))) {
        logLine("Settings: child pane file name refused");
        return;
    }
    // The child file sits in the same folder as file_. For example,
    // ".../Settings.bundle/Root.plist" with the name "Advanced" reads
    // ".../Settings.bundle/Advanced.plist".
    const QString path = QFileInfo(file_).dir().filePath(name + QStringLiteral(".plist"));
    const std::optional<QList<SettingsRowDescription>> specifiers =
        SettingsRowDescription::rowDescriptionsOfFile(path);
    if (!specifiers) {
        logLine("Settings: no child pane file at %s", qUtf8Printable(path));
        // An unreadable child file is logged and no page is pushed, so the stack stays as it was.
        return;
    }
    pushPage(makeListPage(*specifiers), specifier.title());
}

void SettingsPane::pushPage(QWidget *page, const QString &title) {
    stack_->addWidget(page);
    stack_->setCurrentWidget(page);
    // The title is appended together with the page, which keeps titles_ the same length as the
    // stack for popPage and updateHeader.
    titles_.append(title);
    updateHeader();
}

void SettingsPane::updateHeader() {
    titleLabel_->setText(titles_.isEmpty() ? QString() : titles_.last());
    // The back button shows only while a page lies below the current one, which matches popPage's
    // refusal to pop the root page.
    backButton_->setVisible(stack_->count() > 1);
}
