#pragma once

// How the bytes of plain text are read: shared by the check that tells text
// from other content and by the helper that reads it, so that both agree.
#include <QByteArrayView>
#include <QString>

namespace archiva::contentindex {

enum class TextEncoding { None, Utf8, Utf8Bom, Utf16LE, Utf16BE, Gb18030 };

// The encoding a byte-order mark names, or None.
TextEncoding bomEncoding(QByteArrayView bytes);

// The encoding the bytes decode in without a single error: the one a
// byte-order mark names, else UTF-8, else GB18030; None when none fits.
// complete: false when the bytes are only the start of a file, so that a
// character cut off at their end is no error; whole then tells how many
// bytes hold whole characters.
TextEncoding cleanEncoding(QByteArrayView bytes, bool complete = true, qsizetype* whole = nullptr);

// The encoding to read text in, sure or not: the one a byte-order mark
// names, else UTF-8 when the bytes are valid UTF-8, else GB18030.
TextEncoding likelyEncoding(QByteArrayView bytes);

// The text of the bytes in that encoding, a byte-order mark dropped; None
// reads as GB18030, which takes any bytes, with U+FFFD for what it cannot.
QString decodeText(QByteArrayView bytes, TextEncoding encoding);

} // namespace archiva::contentindex
