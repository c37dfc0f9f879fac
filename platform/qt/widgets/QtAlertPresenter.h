#pragma once

#include "platform/qt/widgets/Alert.h"

// Shows alerts as application-modal Qt dialogs: the title in bold, the message, the text field
// in the text-input style, and one push button per alert button in index order. Escape and the
// window's close button tap the cancel button; an alert without one closes only through its
// buttons. The dialog deletes itself once tapped.
//
// Object names, for tests: the dialog "pivora-alert", the text field "alert-text-field", the
// buttons "alert-button-<index>".
class QtAlertPresenter final : public AlertPresenter {
public:
    void show(std::shared_ptr<Alert> alert) override;
};
