/*
 * Decodes plain-text bytes in the encoding likelyEncoding judges most likely.
 */
#include "readers.h"

#include "encoding.h"

namespace archiva::contentindex {

QString decodePlainText(const QByteArray& bytes)
{
    return decodeText(bytes, likelyEncoding(bytes));
}

} // namespace archiva::contentindex
