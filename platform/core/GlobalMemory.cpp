#include "GlobalMemory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

namespace {
struct Block {
    void* data;
    size_t size;
    int locks;
};

// Live blocks, so that a stale or foreign handle is refused instead of used.
// Every call holds the lock while it looks at or changes a block, so that
// blocks can be passed between threads.
std::set<Block*>& Live()
{
    static std::set<Block*> live;
    return live;
}

std::mutex& LiveLock()
{
    static std::mutex lock;
    return lock;
}

Block* Find(HGLOBAL h)
{
    auto* b = static_cast<Block*>(h);
    return Live().count(b) ? b : nullptr;
}
} // namespace

HGLOBAL GlobalAlloc(UINT flags, size_t bytes)
{
    void* data = std::malloc(bytes ? bytes : 1);
    if (!data)
        return nullptr;
    if (flags & GMEM_ZEROINIT)
        std::memset(data, 0, bytes);
    auto* b = new (std::nothrow) Block{data, bytes, 0};
    if (!b) {
        std::free(data);
        return nullptr;
    }
    try {
        std::lock_guard<std::mutex> hold(LiveLock());
        Live().insert(b);
    } catch (const std::bad_alloc&) {
        std::free(data);
        delete b;
        return nullptr;
    }
    return b;
}

void* GlobalLock(HGLOBAL h)
{
    std::lock_guard<std::mutex> hold(LiveLock());
    Block* b = Find(h);
    if (!b)
        return nullptr;
    ++b->locks;
    return b->data;
}

BOOL GlobalUnlock(HGLOBAL h)
{
    std::lock_guard<std::mutex> hold(LiveLock());
    Block* b = Find(h);
    if (!b || b->locks == 0)
        return FALSE;
    return --b->locks > 0;
}

size_t GlobalSize(HGLOBAL h)
{
    std::lock_guard<std::mutex> hold(LiveLock());
    Block* b = Find(h);
    return b ? b->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL h)
{
    std::lock_guard<std::mutex> hold(LiveLock());
    Block* b = Find(h);
    if (!b)
        return h;
    Live().erase(b);
    std::free(b->data);
    delete b;
    return nullptr;
}
