#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// An alert with buttons and, in the text-input style, one text field: the block-driven alert
// of the interface code. A presenter shows it; whichever presenter does, a tap goes through
// tapButton(), which calls the tap handler and then, on the main queue, the dismissal handler.
//
// Button indices: the cancel button, when there is one, is 0 and the other buttons follow in
// order; without a cancel button the other buttons start at 0.
// Main thread only.
class Alert {
public:
    enum class Style { Default, PlainTextInput };

    QString title;
    QString message;
    Style style = Style::Default;
    QString cancelButtonTitle;  // none when empty
    QStringList otherButtonTitles;
    // The text field's start text and whether it shows a clear button while editing.
    QString text;
    bool clearButtonWhileEditing = false;

    // Called with the tapped button's index.
    std::function<void(int index)> tapHandler;
    // Called after the alert has gone, after whatever the tap handler queued on the main queue.
    std::function<void()> didDismissHandler;
    // Decides, whenever the text changes, whether the first other button is enabled; always
    // enabled without it.
    std::function<bool(const Alert &alert)> shouldEnableFirstOtherButtonHandler;

    int cancelButtonIndex() const { return cancelButtonTitle.isEmpty() ? -1 : 0; }
    int firstOtherButtonIndex() const { return cancelButtonTitle.isEmpty() ? 0 : 1; }
    int numberOfButtons() const;
    // The title of the button at the index; empty when there is none.
    QString buttonTitle(int index) const;
    bool isFirstOtherButtonEnabled() const;
    bool isButtonEnabled(int index) const;

    // The text field's text (field 0); the presenter keeps it current.
    const QString &textFieldText() const { return text; }
    void setTextFieldText(const QString &value) { text = value; }

    // The user tapped the button: runs the tap handler, then queues the dismissal on the main
    // queue. A disabled or unknown button, or a second tap, does nothing. True when the tap
    // was taken.
    bool tapButton(int index);
    bool isDismissed() const { return dismissed_; }

private:
    bool dismissed_ = false;
};

// Shows alerts. The program's presenter is the Qt one; tests install a fake.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;

    static std::shared_ptr<AlertPresenter> current();
    // Installs a presenter; an empty pointer goes back to the Qt one.
    static void setCurrent(std::shared_ptr<AlertPresenter> presenter);

    // Shows the alert and returns at once; the alert stays alive until it is dismissed.
    virtual void show(std::shared_ptr<Alert> alert) = 0;
};
