// BoundedHistory<T>: a vector with a capacity fixed when it is set, filled at the front; a push
// into a full history first drops its oldest (back) element. Single-threaded.
#pragma once

#include <stdexcept>
#include <vector>

template <class T>
class BoundedHistory {
public:
    /// Fixes the capacity (keeping at most that many newest elements); 0 throws
    /// std::invalid_argument("Capacity must be greater than zero.").
    void SetCapacity(size_t capacity) {
        if (capacity == 0) throw std::invalid_argument("Capacity must be greater than zero.");
        capacity_ = capacity;
        if (items_.size() > capacity_) items_.resize(capacity_);
        items_.reserve(capacity_);
    }
    /// The capacity (0 until set).
    size_t Capacity() const { return capacity_; }
    /// Inserts at the front, dropping the back element when full; ignored before a capacity is set.
    void PushFront(T value) {
        if (capacity_ == 0) return;
        if (items_.size() == capacity_) items_.pop_back();
        items_.insert(items_.begin(), std::move(value));
    }
    /// Drops every element; the capacity stays.
    void Clear() { items_.clear(); }
    /// Elements, newest first.
    size_t Size() const { return items_.size(); }
    bool Empty() const { return items_.empty(); }
    const T& operator[](size_t i) const { return items_[i]; }

private:
    std::vector<T> items_;
    size_t capacity_ = 0;
};
