#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// An allocator whose containers leave new elements default-initialised: a std::vector of bytes
// grown with resize() is only allocated, not zero-filled, for a buffer that a read overwrites
// next (filling it first would write every byte twice).
template <class T, class Base = std::allocator<T>> class DefaultInitAllocator : public Base {
    using Traits = std::allocator_traits<Base>;

public:
    template <class U> struct rebind {
        using other = DefaultInitAllocator<U, typename Traits::template rebind_alloc<U>>;
    };

    using Base::Base;
    DefaultInitAllocator() = default;
    template <class U, class B>
    DefaultInitAllocator(const DefaultInitAllocator<U, B>& other) noexcept
        : Base(static_cast<const B&>(other)) {}

    // Construction without arguments (resize, the sized constructor) default-initialises.
    template <class U> void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args> void construct(U* at, Args&&... args) {
        Traits::construct(static_cast<Base&>(*this), at, std::forward<Args>(args)...);
    }
};

// Bytes that are read into before they are looked at.
using ByteBuffer = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;
