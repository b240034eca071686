#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace data {

// The engine's LIKE without ESCAPE: '%' matches any run of characters, '_'
// exactly one character, ASCII letters match without regard to case, every
// other character only itself. Pattern and text end at their first NUL, as
// in the engine. The common "%text%" search becomes a plain substring search.
//
// Characters are what the engine reads: a byte below 0xc0 alone, or a lead
// byte with every continuation byte after it, compared by the value decoded
// from them (an invalid form reads as U+FFFD). On valid UTF-8 that is the
// same as comparing bytes, which the fast search does; text that is not
// valid UTF-8 goes through a copy of the engine's own matcher.
class LikePattern
{
public:
    explicit LikePattern(std::string_view pattern);

    // The engine's answer for any text.
    bool matches(std::string_view text) const;
    // The same, for text the caller knows to pass validUtf8(). On other
    // text its hits are still the engine's; only a miss may be wrong.
    bool matchesValidText(std::string_view text) const
    {
        return m_mode == Mode::engineOnly ? matchesLikeEngine(text) : matchesFast(text);
    }
    // Whether the answer for a text needs validUtf8() of it.
    bool needsValidText() const { return m_mode == Mode::fastOnValidText; }
    // UTF-8 as the standard has it (no overlong forms, surrogates or values
    // past U+10FFFF); NUL counts as a character.
    static bool validUtf8(std::string_view text);
    // For tests: validUtf8() a byte at a time, as where the processor lacks
    // the vector instructions of the fast check; false goes back to the
    // fastest.
    static void usePortableUtf8Check(bool on);

    const std::string& pattern() const { return m_pattern; }
    // Starts and ends with '%': a match in a text is a match in any longer
    // text that begins with it.
    bool floating() const { return !m_anchoredStart && !m_anchoredEnd; }

private:
    enum class Mode {
        fastAlways,      // ASCII only: bytes and characters agree on any text
        fastOnValidText, // fast on valid UTF-8, the engine's way on the rest
        engineOnly,      // a pattern the fast search does not read as the engine does
    };

    bool matchesFast(std::string_view text) const;
    bool matchesLikeEngine(std::string_view text) const;

    struct Segment
    {
        std::string text;       // the segment, ASCII letters folded to lower case
        bool wildcards = false; // holds '_'
        bool letters = false;   // holds ASCII letters
        int characters = 0;
        // Without '_' and starting a character, the segment is a fixed run of
        // bytes, found by its first and last byte (a letter's in either case).
        bool exact = false;
        unsigned char first = 0;
        unsigned char last = 0;
        unsigned char firstFold = 0;
        unsigned char lastFold = 0;
        // Ends in a character of several bytes.
        bool multibyteEnd = false;
    };

    static void prepare(Segment& segment);

    // Where the segment matches when it starts at `at`: the end, or npos.
    static std::size_t matchAt(const Segment& segment, std::string_view text, std::size_t at);
    // The first place at or after `from` where the segment matches; its end
    // goes to `end`.
    static std::size_t find(const Segment& segment, std::string_view text, std::size_t from,
                            std::size_t* end);
    // The same for a segment without '_' that starts a character.
    static std::size_t findExact(const Segment& segment, std::string_view text, std::size_t from,
                                 std::size_t* end);

    std::string m_pattern;
    std::vector<Segment> m_segments;
    bool m_anchoredStart = true;
    bool m_anchoredEnd = true;
    // "%text%": one segment to find anywhere.
    bool m_single = false;
    Mode m_mode = Mode::fastAlways;
};

} // namespace data
