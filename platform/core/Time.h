#pragma once
// A point in time as seconds since 1970-01-01 00:00:00 UTC. Held in 64 bits;
// archives store it as a 32-bit double word (see Archive.h).
#include <cstdint>
#include <ctime>

#include "PxCoreExport.h"

class PXCORE_API CTime {
public:
    CTime() = default;
    CTime(int64_t time) : m_time(time) {}

    static CTime GetCurrentTime() { return CTime(int64_t(std::time(nullptr))); }
    int64_t GetTime() const { return m_time; }

    friend bool operator==(const CTime& a, const CTime& b) { return a.m_time == b.m_time; }
    friend bool operator!=(const CTime& a, const CTime& b) { return a.m_time != b.m_time; }
    friend bool operator<(const CTime& a, const CTime& b) { return a.m_time < b.m_time; }

private:
    int64_t m_time = 0;
};
