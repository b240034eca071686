#include "rowstore.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace data {

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

} // namespace

RowStore::~RowStore()
{
    live -= m_allocated;
}

std::size_t RowStore::liveBytes()
{
    return live;
}

std::size_t RowStore::peakBytes()
{
    return peak;
}

void RowStore::resetPeak()
{
    peak = live.load();
}

void RowStore::Free::operator()(char* p) const
{
    munmap(p, mapped);
}

void RowStore::allocate(std::size_t bytes)
{
    // Mapped directly rather than from the allocator: once the allocator
    // has seen a chunk freed it serves chunks from its per-thread arenas,
    // and rows read on a worker thread then never reuse what the window's
    // thread let go (a search after dropped held rows cost a third more).
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    m_chunks.emplace_back(static_cast<char*>(p), Free{bytes});
    m_allocated += bytes;
    const std::size_t now = live += bytes;
    std::size_t highest = peak;
    while (now > highest && !peak.compare_exchange_weak(highest, now)) {
    }
}

void RowStore::populate(char* from, char* to)
{
    // The pages the bytes touch, mapped pages all; where the kernel cannot
    // (before Linux 5.14), they come one fault at a time as before.
    static const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = std::uintptr_t(from) & ~(page - 1);
    const std::uintptr_t last = (std::uintptr_t(to) + page - 1) & ~(page - 1);
    if (first < last)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

void RowStore::populateFor(std::size_t bytes)
{
    char* const end = m_cursor + m_left;
    if (m_cursor + bytes <= m_populated || m_populated >= end)
        return;
    char* const to = std::min(end, std::max(m_populated, m_cursor + bytes) + populateStep);
    populate(m_populated, to);
    m_populated = to;
}

char* RowStore::reserve(std::size_t bytes)
{
    m_large = nullptr;
    if (bytes <= m_left) {
        if (m_cursor + bytes > m_populated)
            populateFor(bytes);
        return m_cursor;
    }
    if (bytes > chunkSize / 4) {
        allocate(bytes);
        m_large = m_chunks.back().get();
        return m_large;
    }
    // The tail of the old chunk is given up: rows never straddle chunks.
    allocate(chunkSize);
    m_cursor = m_chunks.back().get();
    m_left = chunkSize;
    m_populated = m_cursor;
    populateFor(bytes);
    return m_cursor;
}

const char* RowStore::commit(std::size_t bytes)
{
    if (m_large) {
        const char* row = m_large;
        m_large = nullptr;
        return row;
    }
    const char* row = m_cursor;
    m_cursor += bytes;
    m_left -= bytes;
    return row;
}

void RowStore::adopt(RowStore& other)
{
    if (&other == this)
        return;
    // Only ownership moves: our cursor stays in the chunk it points into.
    for (auto& chunk : other.m_chunks)
        m_chunks.push_back(std::move(chunk));
    m_allocated += other.m_allocated;
    other.m_chunks.clear();
    other.m_cursor = nullptr;
    other.m_left = 0;
    other.m_populated = nullptr;
    other.m_allocated = 0;
    other.m_large = nullptr;
}

void RowStore::adoptMapping(char* base, std::size_t bytes)
{
    m_chunks.emplace_back(base, Free{bytes});
    m_allocated += bytes;
    const std::size_t now = live += bytes;
    std::size_t highest = peak;
    while (now > highest && !peak.compare_exchange_weak(highest, now)) {
    }
}

const char* RowStore::add(const std::vector<std::string_view>& cells,
                          const std::vector<bool>* nulls)
{
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const bool null = nulls && (*nulls)[i];
        bytes += null ? 1 : varintSize(cells[i].size() + 1) + cells[i].size();
    }
    char* out = reserve(bytes);
    char* p = out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (nulls && (*nulls)[i]) {
            *p++ = 0;
            continue;
        }
        p = putVarint(p, cells[i].size() + 1);
        if (!cells[i].empty())
            std::memcpy(p, cells[i].data(), cells[i].size());
        p += cells[i].size();
    }
    return commit(bytes);
}

} // namespace data
