#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringDecoder>

#include <functional>
#include <optional>

namespace archiva::contentindex {

// Reads the XML of an Office document piece by piece, as it comes out of
// the zip: start and end tags, text with its entities decoded, CDATA as
// text; comments, processing instructions and the document type skipped.
// Its work stays in proportion to the input however the input is made or
// cut (QXmlStreamReader compares each attribute with all the others of its
// element, and scans a comment from its start again with each piece).
class XmlTokens
{
public:
    struct Token
    {
        enum Kind { Start, End, Text };
        Kind kind = Text;
        // Without its prefix: "t" for <w:t>.
        QByteArrayView name;
        // Text, for Text.
        QString text;

        // The value of an attribute of a start tag, entities decoded; empty
        // when the tag has none of that name.
        QString attribute(QByteArrayView qualifiedName) const;

        QByteArrayView tag; // the whole start tag
    };

    explicit XmlTokens(std::function<void(const Token&)> onToken);

    // Reads on; false when the XML is broken (error() says how). Bytes
    // cut off inside a token wait for the next piece.
    bool add(QByteArrayView bytes);
    // After the last piece: what is left is read. A document that stops
    // short (a tag left open) is read as far as it goes.
    bool finish();

    QString error() const { return m_error; }
    // Bytes the scans looked at, for tests.
    qint64 examined() const { return m_examined; }

private:
    enum class Markup { None, Tag, EndTag, Comment, CData, Instruction, Declaration };

    bool parse(bool final);
    bool text(bool final);
    bool classify(bool final);
    qsizetype findEnd();
    qsizetype findText(QByteArrayView terminator);
    bool token(qsizetype end);
    void emitText(qsizetype from, qsizetype to);
    bool fail(const QString& message);

    std::function<void(const Token&)> m_onToken;
    QByteArray m_buffer;
    // Where the unread bytes start.
    qsizetype m_pos = 0;
    // The token under way, and how far its end has been looked for.
    Markup m_markup = Markup::None;
    qsizetype m_scan = 0;
    char m_quote = 0;
    int m_brackets = 0;
    QList<QByteArray> m_open;
    bool m_started = false;
    std::optional<QStringDecoder> m_utf16;
    QString m_error;
    qint64 m_examined = 0;
};

} // namespace archiva::contentindex
