#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <vector>

// The observers of one notification, each under a token (never 0). Any thread.
class ObserverList {
public:
    using Observer = std::function<void()>;

    // Returns the new observer's token; `first` (when given) tells whether it is the only one.
    int add(Observer observer, bool *first = nullptr) {
        std::lock_guard lock(mutex_);
        if (first != nullptr) {
            *first = observers_.empty();
        }
        const int token = ++lastToken_;
        observers_.emplace(token, std::move(observer));
        return token;
    }

    // True when the token's observer was the last one.
    bool remove(int token) {
        std::lock_guard lock(mutex_);
        return observers_.erase(token) > 0 && observers_.empty();
    }

    // Calls every observer on the calling thread; one may add or remove observers meanwhile.
    void notify() const {
        std::vector<Observer> observers;
        {
            std::lock_guard lock(mutex_);
            for (const auto &entry : observers_) {
                observers.push_back(entry.second);
            }
        }
        for (const Observer &observer : observers) {
            if (observer) {
                observer();
            }
        }
    }

private:
    mutable std::mutex mutex_;
    std::map<int, Observer> observers_;
    int lastToken_ = 0;
};
