/*
 * Keeps a process-wide, mutex-guarded stack of emptied reply strings: give() pushes one within the
 * size limits, take() pops the one handed back last, and bytes tracks their total capacity to hold
 * to kMaxBytes.
 */
#include "common/replybuffers.h"

#include <mutex>
#include <vector>

namespace ReplyBuffers {

namespace {

struct Pool
{
    std::mutex mutex;
    std::vector<std::string> buffers; // last handed back at the end
    size_t bytes = 0;
};

Pool &pool()
{
    static Pool instance;
    return instance;
}

} // namespace

std::string take()
{
    Pool &p = pool();
    std::string text;
    {
        std::lock_guard lock(p.mutex);
        if (p.buffers.empty())
            return text;
        text.swap(p.buffers.back());
        p.buffers.pop_back();
        // Subtracts exactly what give() added, as a kept string is not touched in between, so the
        // total stays exact.
        p.bytes -= text.capacity();
    }
    return text;
}

bool give(std::string &&text)
{
    const size_t capacity = text.capacity();
    if (capacity >= kSmallest && capacity <= kLargest) {
        text.clear(); // keeps the capacity
        Pool &p = pool();
        std::lock_guard lock(p.mutex);
        if (p.buffers.size() < kMaxCount && p.bytes + capacity <= kMaxBytes) {
            p.bytes += capacity;
            p.buffers.push_back(std::move(text));
            return true;
        }
    }
    // Swapping with an empty string frees the memory, which clear() alone would keep.
    std::string().swap(text);
    return false;
}

size_t keptBytes()
{
    Pool &p = pool();
    std::lock_guard lock(p.mutex);
    return p.bytes;
}

} // namespace ReplyBuffers
