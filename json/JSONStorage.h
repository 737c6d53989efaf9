#pragma once

// The heap parts of a JSONValue; only the JSON library's own sources include this.

#include "JSONValue.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

namespace ZTKUtility
{

// The key is a string value too, so a short key lives inside the member.
struct JSONValue::Member
{
    JSONValue key;
    JSONValue value;

    std::string_view name() const noexcept { return key.text(); }
};

// A container's items and their count in one allocation: this header, then the items.
template <class T> class JSONValue::Block
{
public:
    static Block* make(std::size_t capacity)
    {
        if (capacity > UINT32_MAX)
            throw std::bad_alloc();
        static_assert(sizeof(Block) % alignof(T) == 0 && alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                      "the items follow the header directly");
        void* memory = ::operator new(sizeof(Block) + capacity * sizeof(T));
        return ::new (memory) Block(capacity);
    }
    static void destroy(Block* block) noexcept
    {
        if (!block)
            return;
        std::destroy(block->begin(), block->end());
        block->~Block();
        ::operator delete(block);
    }
    // A new block with copies of the items of `from`; nothing is left behind when a copy throws.
    static Block* copyOf(const Block& from)
    {
        Block* block = make(from.size());
        try
        {
            for (const T& item : from)
                block->append(item);
        }
        catch (...)
        {
            destroy(block);
            throw;
        }
        return block;
    }
    // Moves the items into a new block with room for capacity items; the old block is freed.
    static Block* regrow(Block* block, std::size_t capacity)
    {
        Block* grown = make(capacity);
        if (block)
        {
            std::uninitialized_move(block->begin(), block->end(), grown->begin());
            grown->size_ = block->size_;
            destroy(block);
        }
        return grown;
    }

    T* begin() noexcept { return reinterpret_cast<T*>(this + 1); }
    T* end() noexcept { return begin() + size_; }
    const T* begin() const noexcept { return reinterpret_cast<const T*>(this + 1); }
    const T* end() const noexcept { return begin() + size_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }

    // Construct in place at end(); the caller has checked the capacity.
    template <class... A> T& append(A&&... args)
    {
        T* at = ::new (static_cast<void*>(end())) T{std::forward<A>(args)...};
        ++size_;
        return *at;
    }
    // Opens a gap at position for one item constructed from args; capacity checked by the caller.
    template <class... A> void insert(T* position, A&&... args)
    {
        if (position == end())
        {
            append(std::forward<A>(args)...);
            return;
        }
        T item{std::forward<A>(args)...};
        ::new (static_cast<void*>(end())) T(std::move(end()[-1]));
        ++size_;
        std::move_backward(position, end() - 2, end() - 1);
        *position = std::move(item);
    }

private:
    explicit Block(std::size_t capacity) noexcept : capacity_(static_cast<std::uint32_t>(capacity)) {}

    std::uint32_t size_ = 0;
    std::uint32_t capacity_;
};

// A number whose text has been handed out by as<const char*>() keeps that text beside it.
struct JSONValue::NumberText
{
    alignas(8) unsigned char bytes[8];
    std::string text;
};

} // namespace ZTKUtility
