/*
 * Holds the alert's button arithmetic, its one-time tap sequence and a process-wide presenter
 * slot. Indices shift by one when a cancel title exists. tapButton() checks the index, marks the
 * alert dismissed, runs the tap handler, then posts the dismissal handler to the main queue. The
 * slot is guarded by a mutex and filled lazily with a QtAlertPresenter.
 */
#include "platform/qt/widgets/Alert.h"

#include <mutex>

#include "platform/dispatch/Dispatch.h"
#include "platform/qt/widgets/QtAlertPresenter.h"

namespace {

struct CurrentPresenter {
    std::mutex mutex;
    std::shared_ptr<AlertPresenter> presenter;
};

CurrentPresenter &currentPresenter() {
    // A function-local static is built on first use, and C++ makes that initialisation
    // thread-safe.
    static CurrentPresenter instance;
    return instance;
}

}  // namespace

int Alert::numberOfButtons() const {
    return static_cast<int>(otherButtonTitles.size()) + (cancelButtonTitle.isEmpty() ? 0 : 1);
}

// Example: cancel "Cancel" with others "A" and "B" gives three buttons. Index 0 is the cancel
// title, and index 2 is otherButtonTitles[2 - 1], which is "B".
QString Alert::buttonTitle(int index) const {
    if (index < 0 || index >= numberOfButtons()) {
        return {};
    }
    if (index == cancelButtonIndex()) {
        return cancelButtonTitle;
    }
    return otherButtonTitles.at(index - firstOtherButtonIndex());
}

bool Alert::isFirstOtherButtonEnabled() const {
    return !shouldEnableFirstOtherButtonHandler || shouldEnableFirstOtherButtonHandler(*this);
}

bool Alert::isButtonEnabled(int index) const {
    if (index < 0 || index >= numberOfButtons()) {
        return false;
    }
    // Only the first other button can be disabled. Every other in-range index is always enabled.
    return index != firstOtherButtonIndex() || otherButtonTitles.isEmpty() ||
           isFirstOtherButtonEnabled();
}

bool Alert::tapButton(int index) {
    if (dismissed_ || !isButtonEnabled(index)) {
        return false;
    }
    // Set before the handler runs, so a tap made from inside the handler is refused.
    dismissed_ = true;
    // Taken before the tap handler runs, which may drop the last reference to this alert.
    std::function<void()> dismissed = didDismissHandler;
    if (tapHandler) {
        // A copy is called so that the callable lives on even if the handler reassigns tapHandler
        // or frees the alert.
        std::function<void(int)> tapped = tapHandler;
        tapped(index);
    }
    if (dismissed) {
        DispatchQueue::main().async(std::move(dismissed));
    }
    return true;
}

std::shared_ptr<AlertPresenter> AlertPresenter::current() {
    std::lock_guard lock(currentPresenter().mutex);
    // After setCurrent() with an empty pointer, the next call builds a fresh Qt presenter.
    if (!currentPresenter().presenter) {
        currentPresenter().presenter = std::make_shared<QtAlertPresenter>();
    }
    return currentPresenter().presenter;
}

void AlertPresenter::setCurrent(std::shared_ptr<AlertPresenter> presenter) {
    std::lock_guard lock(currentPresenter().mutex);
    currentPresenter().presenter = std::move(presenter);
}
