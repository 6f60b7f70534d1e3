/*
 * Stores trivially copyable entries in one malloc-family block that realloc resizes, so entries
 * move as bytes and are never constructed or destroyed. size_ counts live entries and capacity_
 * the slots the block holds; every growth and shrink goes through resize_block, which frees the
 * block at zero. Pushes grow capacity by half plus 16, and insert appends then rotates the new
 * entries into place, so any call that may grow can leave earlier pointers and iterators dangling.
 */
#pragma once
// A list of plain entries (trivially copyable) kept in one block that grows
// where it stands when the allocator can: a long block is moved by the
// system's page tables rather than copied, so the block it grew from leaves
// no hole behind. The lists a long text's reading fills an entry at a time
// are these.

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

namespace quor {

template <typename T>
class GrowList {
    static_assert(std::is_trivially_copyable_v<T>, "a GrowList holds plain entries");

   public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    GrowList() = default;
    GrowList(std::initializer_list<T> entries) { assign(entries.begin(), entries.end()); }
    template <typename It>
    GrowList(It first, It last) {
        assign(first, last);
    }
    explicit GrowList(size_type n, const T& value = T{}) { resize(n, value); }
    GrowList(const GrowList& other) { assign(other.begin(), other.end()); }
    // The moved-from list is left empty with no block, so its destructor frees nothing.
    GrowList(GrowList&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    GrowList& operator=(const GrowList& other) {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    GrowList& operator=(GrowList&& other) noexcept {
        // Swapping with a temporary built from other lets the temporary's destructor free this
        // list's old block.
        GrowList(std::move(other)).swap(*this);
        return *this;
    }
    ~GrowList() { std::free(data_); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_type size() const { return size_; }
    size_type capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }

    T& operator[](size_type i) { return data_[i]; }
    const T& operator[](size_type i) const { return data_[i]; }
    T& front() { return data_[0]; }
    const T& front() const { return data_[0]; }
    T& back() { return data_[size_ - 1]; }
    const T& back() const { return data_[size_ - 1]; }

    iterator begin() { return data_; }
    iterator end() { return data_ + size_; }
    const_iterator begin() const { return data_; }
    const_iterator end() const { return data_ + size_; }
    const_iterator cbegin() const { return data_; }
    const_iterator cend() const { return data_ + size_; }
    std::reverse_iterator<iterator> rbegin() { return std::reverse_iterator<iterator>(end()); }
    std::reverse_iterator<iterator> rend() { return std::reverse_iterator<iterator>(begin()); }
    std::reverse_iterator<const_iterator> rbegin() const { return std::reverse_iterator<const_iterator>(end()); }
    std::reverse_iterator<const_iterator> rend() const { return std::reverse_iterator<const_iterator>(begin()); }

    void reserve(size_type n) {
        if (n > capacity_) resize_block(n);
    }
    void shrink_to_fit() {
        if (capacity_ > size_) resize_block(size_);
    }
    // Keeps the block and capacity; only shrink_to_fit or destruction returns memory.
    void clear() { size_ = 0; }

    void push_back(const T& value) {
        if (size_ == capacity_) {
            const T copy = value;  // (`value` may stand in the block that moves)
            resize_block(grown());
            data_[size_++] = copy;
            return;
        }
        data_[size_++] = value;
    }
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        // Built with braces, so an aggregate T takes its fields from the arguments in order.
        T made{std::forward<Args>(args)...};
        push_back(made);
        return back();
    }
    void pop_back() { --size_; }

    // Growing fills the new slots with value; shrinking just lowers size_ and keeps the capacity,
    // since reserve never reduces it.
    void resize(size_type n, const T& value = T{}) {
        const T copy = value;  // (`value` may stand in the block that moves)
        reserve(n);
        for (size_type i = size_; i < n; ++i) data_[i] = copy;
        size_ = n;
    }

    void assign(size_type n, const T& value) {
        const T copy = value;
        size_ = 0;
        resize(n, copy);
    }
    template <typename It>
    void assign(It first, It last) {
        const auto n = static_cast<size_type>(std::distance(first, last));
        size_ = 0;
        // Reuses the block when it already holds n entries; otherwise realloc may copy the old
        // bytes, which are overwritten next.
        reserve(n);
        std::copy(first, last, data_);
        size_ = n;
    }

    iterator insert(const_iterator at, const T& value) {
        // The offset is taken before push_back because the block may move; inserting 9 at index 1
        // of [1,2,3] appends to get [1,2,3,9] and rotates [2,3,9] to give [1,9,2,3].
        const auto k = static_cast<size_type>(at - data_);
        push_back(value);
        std::rotate(data_ + k, data_ + size_ - 1, data_ + size_);
        return data_ + k;
    }
    template <typename It>
    iterator insert(const_iterator at, It first, It last) {
        const auto k = static_cast<size_type>(at - data_);
        const size_type before = size_;
        for (; first != last; ++first) push_back(*first);
        // Rotation brings the appended run from index before to k, shifting the old tail after it
        // in one pass.
        std::rotate(data_ + k, data_ + before, data_ + size_);
        return data_ + k;
    }
    iterator erase(const_iterator first, const_iterator last) {
        const auto k = static_cast<size_type>(first - data_);
        const auto n = static_cast<size_type>(last - first);
        // Trivially copyable entries let memmove close the gap over overlapping ranges; the byte
        // count covers the entries after last.
        std::memmove(static_cast<void*>(data_ + k), data_ + k + n, (size_ - k - n) * sizeof(T));
        size_ -= n;
        return data_ + k;
    }
    iterator erase(const_iterator at) { return erase(at, at + 1); }

    void swap(GrowList& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    bool operator==(const GrowList& other) const {
        return size_ == other.size_ && std::equal(begin(), end(), other.begin());
    }

   private:
    // Grows 0 to 16, 16 to 40, 40 to 76: half again plus 16, so small lists skip several tiny
    // reallocations.
    size_type grown() const { return capacity_ + capacity_ / 2 + 16; }

    void resize_block(size_type n) {
        if (n == 0) {
            std::free(data_);
            data_ = nullptr;
            capacity_ = 0;
            return;
        }
        // realloc of a null pointer allocates fresh; on failure it leaves the old block, and these
        // fields, untouched before bad_alloc is thrown.
        void* block = std::realloc(static_cast<void*>(data_), n * sizeof(T));
        if (!block) throw std::bad_alloc();
        data_ = static_cast<T*>(block);
        capacity_ = n;
    }

    T* data_ = nullptr;
    size_type size_ = 0;
    size_type capacity_ = 0;
};

}  // namespace quor
