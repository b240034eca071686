#include "readers.h"

#include <QByteArray>
#include <QList>
#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <utility>

namespace archiva::contentindex {

namespace {

// Maps an \ansicpg number to a decoder: 936 and 54936 to GB18030, 950 to Big5 and 65001 to UTF-8.
// Others are tried as windows-N (1251 gives windows-1251), and a name Qt cannot open falls back to
// windows-1252.
QStringDecoder codePageDecoder(int codePage)
{
    switch (codePage) {
    case 936:
    case 54936:
        return QStringDecoder("GB18030");
    case 950:
        return QStringDecoder("Big5");
    case 65001:
        return QStringDecoder(QStringConverter::Utf8);
    default:
        break;
    }
    QStringDecoder decoder(QByteArray("windows-" + QByteArray::number(codePage)).constData());
    return decoder.isValid() ? std::move(decoder) : QStringDecoder("windows-1252");
}

class RtfReader
{
public:
    // Decodes as windows-1252 until an \ansicpg word changes it; m_rtf is a reference, so the
    // array must outlive the reader.
    explicit RtfReader(const QByteArray& rtf) : m_rtf(rtf), m_decoder(codePageDecoder(1252)) {}

    QString read()
    {
        const qsizetype n = m_rtf.size();
        qsizetype i = 0;
        while (i < n) {
            ++m_examined;
            const char c = m_rtf[i];
            if (c == '{') {
                flush();
                // The enclosing state is saved before entering the group; groupStart marks that
                // the next control word is the group's first, which is what \* and the destination
                // names test.
                m_stack.push_back(m_state);
                m_state.groupStart = true;
                ++i;
            } else if (c == '}') {
                flush();
                // An unmatched } keeps the current state rather than popping an empty stack.
                if (!m_stack.isEmpty())
                    m_state = m_stack.takeLast();
                ++i;
            } else if (c == '\\') {
                const qsizetype next = control(i + 1);
                // Counts the bytes control() consumed, so examined counts each byte once.
                m_examined += next - (i + 1);
                i = next;
            } else if (c == '\r' || c == '\n') {
                // Raw line breaks in the RTF source are not text.
                ++i;
            } else {
                byte(c);
                ++i;
            }
        }
        flush();
        return m_text;
    }

    // The bytes read's scans looked at.
    qint64 examined() const { return m_examined; }

private:
    struct State
    {
        int unicodeSkip = 1;
        bool hidden = false;
        bool groupStart = false;
    };

    void byte(char c)
    {
        m_state.groupStart = false;
        if (m_pendingSkip > 0) {
            --m_pendingSkip;
            return;
        }
        if (!m_state.hidden)
            m_bytes += c;
    }

    void character(const QString& text)
    {
        // Pending bytes are decoded first so that they stay in order before this character.
        flush();
        m_state.groupStart = false;
        if (!m_state.hidden)
            m_text += text;
    }

    void flush()
    {
        if (!m_bytes.isEmpty()) {
            m_text += m_decoder(m_bytes);
            m_bytes.clear();
        }
    }

    // Reads the control sequence after a backslash; returns where reading
    // goes on.
    qsizetype control(qsizetype i)
    {
        const qsizetype n = m_rtf.size();
        if (i >= n)
            return n;
        const char c = m_rtf[i];
        if (c == '\'') {
            bool ok = false;
            // \'hh takes the next two characters as hex; when they are not hex, nothing is
            // emitted, but three characters are still consumed.
            const int value = m_rtf.mid(i + 1, 2).toInt(&ok, 16);
            if (ok)
                byte(char(value));
            return i + 3;
        }
        if (c == '*') {
            // \* hides only when it opens a group, as in {\*\something ...}.
            if (m_state.groupStart)
                m_state.hidden = true; // a destination we need not know
            return i + 1;
        }
        // Escaped \\, \{ and \} are literal bytes.
        if (c == '\\' || c == '{' || c == '}') {
            byte(c);
            return i + 1;
        }
        if (c == '~') {
            character(QStringLiteral(" "));
            return i + 1;
        }
        if (c == '_') {
            character(QStringLiteral("-"));
            return i + 1;
        }
        if (c == '\n' || c == '\r') {
            character(QStringLiteral("\n"));
            return i + 1;
        }
        if (!std::isalpha(uchar(c)))
            return i + 1; // \- and other marks
        qsizetype end = i;
        while (end < n && std::isalpha(uchar(m_rtf[end])))
            ++end;
        const QByteArray word = m_rtf.mid(i, end - i);
        qsizetype numberEnd = end;
        if (numberEnd < n && m_rtf[numberEnd] == '-')
            ++numberEnd;
        while (numberEnd < n && std::isdigit(uchar(m_rtf[numberEnd])))
            ++numberEnd;
        const bool hasNumber = numberEnd > end && m_rtf[numberEnd - 1] != '-';
        const int number = hasNumber ? m_rtf.mid(end, numberEnd - end).toInt() : 0;
        // One space after a control word is its delimiter and belongs to it, not to the text.
        if (numberEnd < n && m_rtf[numberEnd] == ' ')
            ++numberEnd;
        controlWord(word, hasNumber, number);
        return numberEnd;
    }

    void controlWord(const QByteArray& word, bool hasNumber, int number)
    {
        static const QList<QByteArray> hiddenGroups = {"fonttbl",
                                                       "colortbl",
                                                       "stylesheet",
                                                       "info",
                                                       "pict",
                                                       "object",
                                                       "fldinst",
                                                       "themedata",
                                                       "datastore",
                                                       "listtable",
                                                       "listoverridetable",
                                                       "rsidtbl",
                                                       "xmlnstbl",
                                                       "latentstyles",
                                                       "generator",
                                                       "filetbl",
                                                       "revtbl",
                                                       "header",
                                                       "footer",
                                                       "headerl",
                                                       "headerr",
                                                       "footerl",
                                                       "footerr"};
        const bool wasGroupStart = m_state.groupStart;
        m_state.groupStart = false;
        // Only a group's first control word can name a hidden destination: {\fonttbl ...} hides
        // the group, but a \fonttbl later in a group does not.
        if (wasGroupStart && hiddenGroups.contains(word)) {
            m_state.hidden = true;
            return;
        }
        if (word == "par" || word == "line" || word == "row" || word == "sect" || word == "page") {
            character(QStringLiteral("\n"));
        } else if (word == "tab" || word == "cell") {
            character(QStringLiteral("\t"));
        } else if (word == "u" && hasNumber) {
            const char16_t unit = char16_t(number < 0 ? number + 65536 : number);
            character(QString(QChar(unit)));
            // The next unicodeSkip bytes, literal or \'hh, are the fallback and are dropped by
            // byte().
            m_pendingSkip = m_state.unicodeSkip;
        } else if (word == "uc" && hasNumber) {
            m_state.unicodeSkip = std::max(number, 0);
        } else if (word == "ansicpg" && hasNumber) {
            // Bytes read so far are decoded with the old code page before the switch.
            flush();
            m_decoder = codePageDecoder(number);
        } else if (word == "emdash") {
            character(QStringLiteral("—"));
        } else if (word == "endash") {
            character(QStringLiteral("–"));
        } else if (word == "lquote" || word == "rquote") {
            character(word == "lquote" ? QStringLiteral("‘") : QStringLiteral("’"));
        } else if (word == "ldblquote" || word == "rdblquote") {
            character(word == "ldblquote" ? QStringLiteral("“") : QStringLiteral("”"));
        } else if (word == "bullet") {
            character(QStringLiteral("•"));
        }
    }

    const QByteArray& m_rtf;
    QStringDecoder m_decoder;
    State m_state;
    QList<State> m_stack;
    QByteArray m_bytes;
    QString m_text;
    int m_pendingSkip = 0;
    qint64 m_examined = 0;
};

} // namespace

QString rtfText(const QByteArray& rtf, qint64* examined)
{
    RtfReader reader(rtf);
    // Surrounding whitespace is trimmed, and examined is added to rather than overwritten.
    QString text = reader.read().trimmed();
    if (examined)
        *examined += reader.examined();
    return text;
}

} // namespace archiva::contentindex
