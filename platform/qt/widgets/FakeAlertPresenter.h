#pragma once

#include <memory>
#include <vector>

#include "platform/qt/widgets/Alert.h"

// Keeps the alerts it is asked to show, for a test to read and to answer through
// Alert::setTextFieldText() and Alert::tapButton().
class FakeAlertPresenter final : public AlertPresenter {
public:
    void show(std::shared_ptr<Alert> alert) override { shown.push_back(std::move(alert)); }

    // The alert shown last; empty when none was.
    std::shared_ptr<Alert> last() const { return shown.empty() ? nullptr : shown.back(); }

    std::vector<std::shared_ptr<Alert>> shown;
};
