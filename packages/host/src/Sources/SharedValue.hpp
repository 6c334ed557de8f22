#pragma once
// One value behind a lock, shared by reference between tasks (a probe and the
// source it builds, say). Every access copies under the lock; the lock is never
// held across a suspension.
#include <mutex>
#include <utility>

namespace nuvik::host {

template <class T>
class SharedValue {
public:
    explicit SharedValue(T value = T{}) : storage_(std::move(value)) {}
    SharedValue(const SharedValue&) = delete;
    SharedValue& operator=(const SharedValue&) = delete;

    T get() const {
        std::lock_guard lock(mutex_);
        return storage_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        storage_ = std::move(value);
    }
    // Read, change and write as one step; `change` must not block or re-enter.
    template <class F>
    void update(F&& change) {
        std::lock_guard lock(mutex_);
        std::forward<F>(change)(storage_);
    }

private:
    mutable std::mutex mutex_;
    T storage_;
};

}  // namespace nuvik::host
