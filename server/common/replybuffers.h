// Reply texts kept for the next reply, with their memory.
//
// A reply of a thousand records with their details is several MB. Written
// into fresh memory, every page of it costs a page fault and a cleared page
// from the kernel, and the text is copied each time it doubles; after the
// reply is sent, the server hands large freed memory back to the system
// (malloc_trim), so the next large reply starts over. Kept buffers skip all
// of that: a reply is written into the buffer of an earlier one, and
// handed back here once it has been sent.
#pragma once

#include <cstddef>
#include <string>

namespace ReplyBuffers {

// Buffers of less than this capacity are not kept: malloc serves them
// from memory it already holds.
constexpr size_t kSmallest = 64 * 1024;
// Nor is one larger than this (a rare reply), nor more than kMaxCount
// buffers or kMaxBytes of capacity in all.
constexpr size_t kLargest = 16 * 1024 * 1024;
constexpr size_t kMaxCount = 8;
constexpr size_t kMaxBytes = 48 * 1024 * 1024;

// An empty text, with the capacity of the buffer last handed back where
// one is kept (any thread).
std::string take();

// Hands a text back once it is no longer needed, and leaves 'text' empty.
// True when it is kept; false when it was freed (its capacity then went
// back to malloc).
bool give(std::string &&text);

// Bytes of capacity kept now.
size_t keptBytes();

} // namespace ReplyBuffers
