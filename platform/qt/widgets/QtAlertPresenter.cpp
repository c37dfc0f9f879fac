/*
 * Builds one self-deleting dialog per alert from the alert's data. Buttons, Escape and the close
 * button all go back to the alert, whose tapButton() decides whether a tap is accepted. An
 * accepted tap closes the dialog; a refused one leaves it open. The text field writes each edit
 * into the alert and then rereads the enabled state of every button.
 */
#include "platform/qt/widgets/QtAlertPresenter.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <vector>

namespace {

class AlertDialog final : public QDialog {
public:
    AlertDialog(std::shared_ptr<Alert> alert, QWidget *parent)
        : QDialog(parent), alert_(std::move(alert)) {
        setObjectName(QStringLiteral("pivora-alert"));
        // Once a close is accepted, the dialog deletes itself.
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowModality(Qt::ApplicationModal);
        setWindowTitle(alert_->title);

        auto *layout = new QVBoxLayout(this);
        auto *title = new QLabel(alert_->title, this);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        title->setAlignment(Qt::AlignHCenter);
        title->setWordWrap(true);
        // Plain text keeps any markup in the title or message showing as typed.
        title->setTextFormat(Qt::PlainText);
        layout->addWidget(title);
        if (!alert_->message.isEmpty()) {
            auto *message = new QLabel(alert_->message, this);
            message->setAlignment(Qt::AlignHCenter);
            message->setWordWrap(true);
            message->setTextFormat(Qt::PlainText);
            layout->addWidget(message);
        }
        if (alert_->style == Alert::Style::PlainTextInput) {
            field_ = new QLineEdit(alert_->text, this);
            field_->setObjectName(QStringLiteral("alert-text-field"));
            field_->setClearButtonEnabled(alert_->clearButtonWhileEditing);
            connect(field_, &QLineEdit::textChanged, this, [this](const QString &text) {
                alert_->setTextFieldText(text);
                updateButtons();
            });
            layout->addWidget(field_);
        }

        auto *row = new QHBoxLayout;
        for (int index = 0; index < alert_->numberOfButtons(); ++index) {
            auto *button = new QPushButton(alert_->buttonTitle(index), this);
            button->setObjectName(QStringLiteral("alert-button-%1").arg(index));
            // With auto-default off, Enter presses the first other button only, not whichever
            // button has focus.
            button->setAutoDefault(false);
            if (index == alert_->firstOtherButtonIndex()) {
                button->setDefault(true);
            }
            // The index is captured by value, so each button taps its own index.
            connect(button, &QPushButton::clicked, this, [this, index] { tap(index); });
            row->addWidget(button);
            buttons_.push_back(button);
        }
        layout->addLayout(row);
        updateButtons();
    }

    void reject() override {
        // Escape arrives here. Without a cancel button it does nothing, and the base reject(),
        // which would hide the dialog, is never called.
        if (alert_->cancelButtonIndex() >= 0) {
            tap(alert_->cancelButtonIndex());
        }
    }

protected:
    // The base class's handling would call reject() again; the alert decides here instead.
    void closeEvent(QCloseEvent *event) override {
        // A dismissed alert lets the window close; otherwise the cancel button is tapped, and with
        // no cancel button, or a refused tap, the close is ignored.
        if (!alert_->isDismissed() &&
            !(alert_->cancelButtonIndex() >= 0 && alert_->tapButton(alert_->cancelButtonIndex()))) {
            event->ignore();
            return;
        }
        event->accept();
    }

private:
    void updateButtons() {
        for (size_t index = 0; index < buttons_.size(); ++index) {
            buttons_[index]->setEnabled(alert_->isButtonEnabled(static_cast<int>(index)));
        }
    }

    void tap(int index) {
        // Only a tap the alert accepts closes the dialog, which runs closeEvent().
        if (alert_->tapButton(index)) {
            close();
        }
    }

    std::shared_ptr<Alert> alert_;
    QLineEdit *field_ = nullptr;
    std::vector<QPushButton *> buttons_;
};

}  // namespace

void QtAlertPresenter::show(std::shared_ptr<Alert> alert) {
    // A null alert shows nothing.
    if (!alert) {
        return;
    }
    // The dialog is parented to the active window, or top-level when there is none; show() returns
    // at once without waiting.
    auto *dialog = new AlertDialog(std::move(alert), QApplication::activeWindow());
    dialog->show();
}
