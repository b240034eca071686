#include "likepattern.h"

#include "sqlite3_shim.h"
#include "sqlitestatement.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace data {

namespace {

inline unsigned char fold(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

// The next character boundary after `at`, never past the end. The engine
// takes a lead byte and every continuation byte after it as one character.
inline std::size_t nextCharacter(std::string_view text, std::size_t at)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    ++at;
    if (lead >= 0xc0) {
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80)
            ++at;
    }
    return at;
}

// The start of the character that ends at `end`, as the engine reads
// forward: continuation bytes belong to a lead byte before them, and are
// characters of their own after any other byte.
inline std::size_t previousCharacter(std::string_view text, std::size_t end)
{
    const std::size_t last = end - 1;
    if ((static_cast<unsigned char>(text[last]) & 0xc0) != 0x80)
        return last;
    std::size_t run = last;
    while (run > 0 && (static_cast<unsigned char>(text[run - 1]) & 0xc0) == 0x80)
        --run;
    return run > 0 && static_cast<unsigned char>(text[run - 1]) >= 0xc0 ? run - 1 : last;
}

// The engine's reading of one character (its sqlite3Utf8Read): the value a
// lead byte and all continuation bytes after it give, U+FFFD for an overlong
// ASCII form, a surrogate, U+FFFE and U+FFFF. 0 at the end or at a NUL.
const unsigned char leadBits[64] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
};

inline std::uint32_t readCharacter(std::string_view s, std::size_t& at)
{
    if (at >= s.size())
        return 0;
    std::uint32_t c = static_cast<unsigned char>(s[at++]);
    if (c >= 0xc0) {
        c = leadBits[c - 0xc0];
        while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xc0) == 0x80)
            c = (c << 6) + (0x3f & static_cast<unsigned char>(s[at++]));
        if (c < 0x80 || (c & 0xfffff800) == 0xd800 || (c & 0xfffffffe) == 0xfffe)
            c = 0xfffd;
    }
    return c;
}

inline bool atEnd(std::string_view s, std::size_t at)
{
    return at >= s.size() || s[at] == 0;
}

// Engines before 3.20 look for a U+0080 after '%' as the single byte 0x80,
// also inside another character; ours behaves as the linked one does.
std::uint32_t byteSearchBelow()
{
    static const std::uint32_t limit = [] {
        sqlite3* db = nullptr;
        int byteSearch = 0;
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) ==
            SQLITE_OK) {
            SqliteStatement probe(db, "select cast(x'c380' as text) like '%' || char(128)");
            if (probe && probe.step() == SQLITE_ROW)
                byteSearch = int(probe.integer(0));
        }
        sqlite3_close(db);
        return byteSearch ? 0x81u : 0x80u;
    }();
    return limit;
}

enum class Compare { match, noMatch, noMatchLater };

// The engine's patternCompare for LIKE without ESCAPE, step by step.
Compare compareLikeEngine(std::string_view p, std::size_t pi, std::string_view s, std::size_t si,
                          std::uint32_t byteSearch)
{
    std::uint32_t c = 0;
    while ((c = readCharacter(p, pi)) != 0) {
        if (c == '%') {
            while ((c = readCharacter(p, pi)) == '%' || c == '_') {
                if (c == '_' && readCharacter(s, si) == 0)
                    return Compare::noMatchLater;
            }
            if (c == 0)
                return Compare::match;
            if (c < byteSearch) {
                const unsigned char lower = fold(static_cast<unsigned char>(c));
                const unsigned char upper =
                    lower >= 'a' && lower <= 'z' ? static_cast<unsigned char>(lower - 32) : lower;
                while (true) {
                    while (!atEnd(s, si) && static_cast<unsigned char>(s[si]) != lower &&
                           static_cast<unsigned char>(s[si]) != upper)
                        ++si;
                    if (atEnd(s, si))
                        break;
                    ++si;
                    const Compare r = compareLikeEngine(p, pi, s, si, byteSearch);
                    if (r != Compare::noMatch)
                        return r;
                }
            } else {
                std::uint32_t c2 = 0;
                while ((c2 = readCharacter(s, si)) != 0) {
                    if (c2 != c)
                        continue;
                    const Compare r = compareLikeEngine(p, pi, s, si, byteSearch);
                    if (r != Compare::noMatch)
                        return r;
                }
            }
            return Compare::noMatchLater;
        }
        const std::uint32_t c2 = readCharacter(s, si);
        if (c == c2)
            continue;
        if (c < 0x80 && c2 < 0x80 &&
            fold(static_cast<unsigned char>(c)) == fold(static_cast<unsigned char>(c2)))
            continue;
        if (c == '_' && c2 != 0)
            continue;
        return Compare::noMatch;
    }
    return atEnd(s, si) ? Compare::match : Compare::noMatch;
}

// UTF-8 as the standard has it, a byte or a run of ASCII at a time.
bool validUtf8Bytewise(std::string_view text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        // Runs of ASCII sixteen bytes at a time.
        while (i + 16 <= n &&
               _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i))) == 0)
            i += 16;
        if (i >= n)
            break;
#endif
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        auto continuation = [&](std::size_t k) {
            return i + k < n && (s[i + k] & 0xc0) == 0x80;
        };
        if (c >= 0xc2 && c <= 0xdf) {
            if (!continuation(1))
                return false;
            i += 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            if (!continuation(1) || !continuation(2) || (c == 0xe0 && s[i + 1] < 0xa0) ||
                (c == 0xed && s[i + 1] > 0x9f))
                return false;
            i += 3;
        } else if (c >= 0xf0 && c <= 0xf4) {
            if (!continuation(1) || !continuation(2) || !continuation(3) ||
                (c == 0xf0 && s[i + 1] < 0x90) || (c == 0xf4 && s[i + 1] > 0x8f))
                return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

#if defined(__x86_64__) || defined(__i386__)
#define LIKEPATTERN_AVX2 1

// Thirty-two bytes at a time, after Keiser and Lemire ("Validating UTF-8 in
// less than one instruction per byte"): each byte is judged by its own high
// half and the byte before it; what a lead byte asks of the second and third
// byte after it is checked apart. No load reaches outside the text: a short
// text is copied first, and the last block of a long one overlaps the block
// before it.
namespace utf8avx2 {

// What can be wrong between a byte and the one after it, a bit each.
constexpr char tooShort = 1 << 0;       // a lead byte or ASCII after a lead byte
constexpr char tooLong = 1 << 1;        // a continuation byte after ASCII
constexpr char overlong3 = 1 << 2;      // e0 80..9f
constexpr char tooLarge = 1 << 3;       // f4 90..bf, f5..ff
constexpr char surrogate = 1 << 4;      // ed a0..bf
constexpr char overlong2 = 1 << 5;      // c0, c1
constexpr char tooLarge1000 = 1 << 6;   // f5..ff 80..8f
constexpr char overlong4 = 1 << 6;      // f0 80..8f
constexpr char twoConts = char(1 << 7); // a continuation byte after one
constexpr char carry = tooShort | tooLong | twoConts;

using Block = __m256i;

__attribute__((target("avx2"))) inline Block table(char a0, char a1, char a2, char a3, char a4,
                                                   char a5, char a6, char a7, char a8, char a9,
                                                   char a10, char a11, char a12, char a13, char a14,
                                                   char a15)
{
    return _mm256_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15,
                            a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
}

// The faults of the block `input`, given the one, two and three bytes before
// each of its bytes.
__attribute__((target("avx2"))) inline Block errors(Block input, Block prev1, Block prev2,
                                                    Block prev3)
{
    const Block nibble = _mm256_set1_epi8(0x0f);
    // clang-format off
    const Block byte1High = _mm256_shuffle_epi8(
        table(tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong,
              twoConts, twoConts, twoConts, twoConts,
              tooShort | overlong2,
              tooShort,
              tooShort | overlong3 | surrogate,
              tooShort | tooLarge | tooLarge1000 | overlong4),
        _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
    const Block byte1Low = _mm256_shuffle_epi8(
        table(carry | overlong3 | overlong2 | overlong4,
              carry | overlong2,
              carry,
              carry,
              carry | tooLarge,
              carry | tooLarge | tooLarge1000,
              carry | tooLarge | tooLarge1000,
              carry | tooLarge | tooLarge1000,
              carry | tooLarge | tooLarge1000,
              carry | tooLarge | tooLarge1000,
              carry | tooLarge | tooLarge1000,
              carry | tooLarge | tooLarge1000,
              carry | tooLarge | tooLarge1000,
              carry | tooLarge | tooLarge1000 | surrogate,
              carry | tooLarge | tooLarge1000,
              carry | tooLarge | tooLarge1000),
        _mm256_and_si256(prev1, nibble));
    const Block byte2High = _mm256_shuffle_epi8(
        table(tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort,
              tooLong | overlong2 | twoConts | overlong3 | tooLarge1000 | overlong4,
              tooLong | overlong2 | twoConts | overlong3 | tooLarge,
              tooLong | overlong2 | twoConts | surrogate | tooLarge,
              tooLong | overlong2 | twoConts | surrogate | tooLarge,
              tooShort, tooShort, tooShort, tooShort),
        _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble));
    // clang-format on
    const Block special = _mm256_and_si256(_mm256_and_si256(byte1High, byte1Low), byte2High);
    // The second and third byte after e0..ff and f0..ff must continue them;
    // the tables above see a continuation after a continuation as a fault
    // (twoConts), which these cancel.
    const Block third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(char(0xe0 - 0x80)));
    const Block fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(char(0xf0 - 0x80)));
    const Block must =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
    return _mm256_xor_si256(must, special);
}

// The bytes of `input` moved up by n, the last n bytes of `before` in front.
template <int n> __attribute__((target("avx2"))) inline Block previous(Block input, Block before)
{
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(before, input, 0x21), 16 - n);
}

__attribute__((target("avx2"))) inline Block load(const unsigned char* at)
{
    return _mm256_loadu_si256(reinterpret_cast<const Block*>(at));
}

constexpr std::size_t blockSize = 32;

// A text of fewer than blockSize + 3 bytes.
__attribute__((target("avx2"), noinline)) bool validShort(const unsigned char* s, std::size_t n)
{
    // With the zeros after it, a character cut off at the end shows as one
    // followed by ASCII.
    unsigned char copy[2 * blockSize] = {};
    std::memcpy(copy, s, n);
    Block fault = _mm256_setzero_si256();
    Block before = _mm256_setzero_si256();
    for (std::size_t at = 0; at <= n; at += blockSize) {
        const Block input = load(copy + at);
        fault =
            _mm256_or_si256(fault, errors(input, previous<1>(input, before),
                                          previous<2>(input, before), previous<3>(input, before)));
        before = input;
    }
    return _mm256_testz_si256(fault, fault);
}

__attribute__((target("avx2"))) bool valid(const unsigned char* s, std::size_t n)
{
    constexpr std::size_t size = blockSize;
    if (n < size + 3)
        return validShort(s, n);
    Block fault = _mm256_setzero_si256();
    Block before = _mm256_setzero_si256();
    std::size_t at = 0;
    for (; at + size <= n; at += size) {
        const Block input = load(s + at);
        if (_mm256_movemask_epi8(_mm256_or_si256(input, before)) == 0) {
            // ASCII after ASCII: nothing to judge.
            before = input;
            continue;
        }
        fault =
            _mm256_or_si256(fault, errors(input, previous<1>(input, before),
                                          previous<2>(input, before), previous<3>(input, before)));
        before = input;
    }
    if (at < n) {
        // The last bytes, in a block that ends with the text; the bytes before
        // it are the text's own.
        const unsigned char* last = s + n - size;
        fault = _mm256_or_si256(fault,
                                errors(load(last), load(last - 1), load(last - 2), load(last - 3)));
    }
    // Nothing may be cut off at the end: the last byte no lead byte, the one
    // before none of three or four bytes, the third last none of four.
    const Block end = load(s + n - size);
    const Block limits = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                          -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                          -1, char(0xf0 - 1), char(0xe0 - 1), char(0xc0 - 1));
    fault = _mm256_or_si256(fault, _mm256_subs_epu8(end, limits));
    return _mm256_testz_si256(fault, fault);
}

bool validText(std::string_view text)
{
    return valid(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

} // namespace utf8avx2
#endif

} // namespace

namespace {

using Utf8Check = bool (*)(std::string_view);

Utf8Check fastestUtf8Check()
{
#if defined(LIKEPATTERN_AVX2)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return &utf8avx2::validText;
#endif
    return &validUtf8Bytewise;
}

// Chosen once: the call is made for every cell a search misses.
std::atomic<Utf8Check>& utf8Check()
{
    static std::atomic<Utf8Check> check{fastestUtf8Check()};
    return check;
}

} // namespace

bool LikePattern::validUtf8(std::string_view text)
{
    return utf8Check().load(std::memory_order_relaxed)(text);
}

void LikePattern::usePortableUtf8Check(bool on)
{
    utf8Check().store(on ? &validUtf8Bytewise : fastestUtf8Check());
}

bool LikePattern::matches(std::string_view text) const
{
    switch (m_mode) {
    case Mode::fastAlways:
        return matchesFast(text);
    case Mode::fastOnValidText:
        // A byte-for-byte hit is a hit for the engine too; a miss is only
        // sure on valid text.
        return matchesFast(text) || (!validUtf8(text) && matchesLikeEngine(text));
    case Mode::engineOnly:
        break;
    }
    return matchesLikeEngine(text);
}

bool LikePattern::matchesLikeEngine(std::string_view text) const
{
    return compareLikeEngine(m_pattern, 0, text, 0, byteSearchBelow()) == Compare::match;
}

LikePattern::LikePattern(std::string_view pattern)
    : m_pattern(pattern.substr(0, std::min(pattern.size(), pattern.find('\0'))))
{
    pattern = m_pattern;
    bool ascii = true;
    for (const char c : pattern)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        m_mode = Mode::fastAlways;
    } else {
        m_mode = validUtf8(pattern) ? Mode::fastOnValidText : Mode::engineOnly;
        // Characters that invalid text also reads as, or that an older
        // engine searches for as a byte.
        for (std::size_t at = 0; at < pattern.size() && m_mode != Mode::engineOnly;) {
            const std::uint32_t c = readCharacter(pattern, at);
            if (c == 0x80 || (c >= 0xfffd && c <= 0xffff))
                m_mode = Mode::engineOnly;
        }
    }

    Segment current;
    m_anchoredStart = pattern.empty() || pattern.front() != '%';
    m_anchoredEnd = pattern.empty() || pattern.back() != '%';
    std::size_t i = 0;
    auto close = [&] {
        prepare(current);
        m_segments.push_back(current);
        current = Segment();
    };
    while (i < pattern.size()) {
        const unsigned char c = static_cast<unsigned char>(pattern[i]);
        if (c == '%') {
            close();
            while (i < pattern.size() && pattern[i] == '%')
                ++i;
            continue;
        }
        const std::size_t next = nextCharacter(pattern, i);
        if (c == '_')
            current.wildcards = true;
        else if (fold(c) >= 'a' && fold(c) <= 'z')
            current.letters = true;
        for (std::size_t j = i; j < next; ++j)
            current.text += char(fold(static_cast<unsigned char>(pattern[j])));
        ++current.characters;
        i = next;
    }
    close();
    m_single = floating() && m_segments.size() == 3;
}

void LikePattern::prepare(Segment& segment)
{
    const std::string& s = segment.text;
    if (s.empty())
        return;
    segment.first = static_cast<unsigned char>(s.front());
    segment.last = static_cast<unsigned char>(s.back());
    // An ASCII byte or a lead byte in the text always starts a character, so
    // a byte search finds only whole characters.
    segment.exact = !segment.wildcards && (segment.first < 0x80 || segment.first >= 0xc0);
    // Setting bit 5 lowers an upper-case letter.
    segment.firstFold = segment.first >= 'a' && segment.first <= 'z' ? 0x20 : 0;
    segment.lastFold = segment.last >= 'a' && segment.last <= 'z' ? 0x20 : 0;
    std::size_t lead = s.size();
    while (lead > 0 && (static_cast<unsigned char>(s[lead - 1]) & 0xc0) == 0x80)
        --lead;
    segment.multibyteEnd = lead > 0 && static_cast<unsigned char>(s[lead - 1]) >= 0xc0;
}

std::size_t LikePattern::matchAt(const Segment& segment, std::string_view text, std::size_t at)
{
    const std::string& s = segment.text;
    std::size_t p = 0;
    while (p < s.size()) {
        if (at >= text.size())
            return std::string_view::npos;
        const unsigned char c = static_cast<unsigned char>(s[p]);
        if (c == '_') {
            at = nextCharacter(text, at);
            ++p;
            continue;
        }
        if (c < 0x80) {
            if (fold(static_cast<unsigned char>(text[at])) != c)
                return std::string_view::npos;
            ++at;
            ++p;
            continue;
        }
        // A character of the pattern matches only a whole, equal character.
        const std::size_t n = nextCharacter(s, p) - p;
        const std::size_t next = nextCharacter(text, at);
        if (next - at != n || std::memcmp(text.data() + at, s.data() + p, n) != 0)
            return std::string_view::npos;
        at = next;
        p += n;
    }
    return at;
}

std::size_t LikePattern::findExact(const Segment& segment, std::string_view text, std::size_t from,
                                   std::size_t* end)
{
    const std::string& s = segment.text;
    const std::size_t n = s.size();
    if (from > text.size() || text.size() - from < n)
        return std::string_view::npos;
    const unsigned char first = segment.first;
    const unsigned char last = segment.last;
    const unsigned char firstFold = segment.firstFold;
    const unsigned char lastFold = segment.lastFold;
    // First and last byte fit already.
    auto matchesAt = [&](std::size_t at) {
        if (segment.letters) {
            if (matchAt(segment, text, at) == std::string_view::npos)
                return false;
        } else {
            const char* t = text.data() + at;
            for (std::size_t k = 1; k + 1 < n; ++k) {
                if (t[k] != s[k])
                    return false;
            }
        }
        // The engine reads a lead byte and every continuation byte after it
        // as one character: a text character that goes on past the segment's
        // last byte is another character.
        return !segment.multibyteEnd || at + n == text.size() ||
               (static_cast<unsigned char>(text[at + n]) & 0xc0) != 0x80;
    };
    const std::size_t lastStart = text.size() - n;
    std::size_t at = from;
#if defined(__SSE2__)
    const __m128i firstBytes = _mm_set1_epi8(static_cast<char>(first));
    const __m128i lastBytes = _mm_set1_epi8(static_cast<char>(last));
    const __m128i firstBits = _mm_set1_epi8(static_cast<char>(firstFold));
    const __m128i lastBits = _mm_set1_epi8(static_cast<char>(lastFold));
    // Sixteen start places at a time, each load within the text.
    while (at + 15 <= lastStart) {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        const __m128i tail =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at + n - 1));
        const __m128i fit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(head, firstBits), firstBytes),
                                          _mm_cmpeq_epi8(_mm_or_si128(tail, lastBits), lastBytes));
        for (unsigned mask = unsigned(_mm_movemask_epi8(fit)); mask; mask &= mask - 1) {
            const std::size_t candidate = at + std::size_t(__builtin_ctz(mask));
            if (matchesAt(candidate)) {
                *end = candidate + n;
                return candidate;
            }
        }
        at += 16;
    }
#endif
    for (; at <= lastStart; ++at) {
        if ((static_cast<unsigned char>(text[at]) | firstFold) == first &&
            (static_cast<unsigned char>(text[at + n - 1]) | lastFold) == last && matchesAt(at)) {
            *end = at + n;
            return at;
        }
    }
    return std::string_view::npos;
}

std::size_t LikePattern::find(const Segment& segment, std::string_view text, std::size_t from,
                              std::size_t* end)
{
    const std::string& s = segment.text;
    if (s.empty()) {
        *end = from;
        return from;
    }
    if (segment.exact)
        return findExact(segment, text, from, end);
    const unsigned char first = segment.first;
    for (std::size_t at = from; at < text.size(); at = nextCharacter(text, at)) {
        if (first != '_' && fold(static_cast<unsigned char>(text[at])) != first)
            continue;
        const std::size_t e = matchAt(segment, text, at);
        if (e != std::string_view::npos) {
            *end = e;
            return at;
        }
    }
    return std::string_view::npos;
}

bool LikePattern::matchesFast(std::string_view text) const
{
    if (m_single) {
        std::size_t end = 0;
        return find(m_segments[1], text, 0, &end) != std::string_view::npos;
    }
    const std::size_t count = m_segments.size();
    if (count == 1) {
        // No '%' at all: the whole text.
        return matchAt(m_segments.front(), text, 0) == text.size();
    }
    std::size_t at = 0;
    std::size_t first = 0;
    if (m_anchoredStart) {
        at = matchAt(m_segments.front(), text, 0);
        if (at == std::string_view::npos)
            return false;
        first = 1;
    }
    const std::size_t lastFree = m_anchoredEnd ? count - 1 : count;
    for (std::size_t i = first; i < lastFree; ++i) {
        std::size_t end = 0;
        if (find(m_segments[i], text, at, &end) == std::string_view::npos)
            return false;
        at = end;
    }
    if (!m_anchoredEnd)
        return true;
    // The last segment ends the text: it starts that many characters back.
    const Segment& last = m_segments.back();
    std::size_t start = text.size();
    for (int k = 0; k < last.characters; ++k) {
        if (start == 0)
            return false;
        start = previousCharacter(text, start);
    }
    return start >= at && matchAt(last, text, start) == text.size();
}

} // namespace data
