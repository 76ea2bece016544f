#include "GlobalMemory.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

namespace {
struct Block {
    void* data;
    size_t size;
    int locks;
};

// Live blocks, so that a stale or foreign handle is refused instead of used.
std::set<Block*>& Live()
{
    static std::set<Block*> live;
    return live;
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
    Live().insert(b);
    return b;
}

void* GlobalLock(HGLOBAL h)
{
    Block* b = Find(h);
    if (!b)
        return nullptr;
    ++b->locks;
    return b->data;
}

BOOL GlobalUnlock(HGLOBAL h)
{
    Block* b = Find(h);
    if (!b || b->locks == 0)
        return FALSE;
    return --b->locks > 0;
}

size_t GlobalSize(HGLOBAL h)
{
    Block* b = Find(h);
    return b ? b->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL h)
{
    Block* b = Find(h);
    if (!b)
        return h;
    Live().erase(b);
    std::free(b->data);
    delete b;
    return nullptr;
}
