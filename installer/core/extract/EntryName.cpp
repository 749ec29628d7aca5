/*
 * Turns entry names from bytes into text and back without loss. FromBytes walks the bytes with
 * SequenceLength, which alone decides what counts as valid UTF-8; a byte it refuses becomes a lone
 * surrogate. ToBytes relies on that strictness: it encodes the runs between such surrogates as
 * UTF-8 and puts the single bytes back in their places.
 */
#include "installer/core/extract/EntryName.h"

namespace {

constexpr ushort RawBase = 0xDC00;

// The length of the valid UTF-8 sequence starting at `at`, 0 when there is none: shortest
// form only, no surrogates, nothing above U+10FFFF.
int SequenceLength(const QByteArray &bytes, int at, uint *code)
{
    const uchar lead = uchar(bytes[at]);
    int length = 0;
    uint c = 0;
    // The smallest code this length may carry: C0 80 decodes to 0, below 0x80, and is refused.
    uint least = 0;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        c = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        c = lead & 0x0F;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        c = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        const uchar b = uchar(bytes[at + i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (b & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *code = c;
    return length;
}

} // namespace

QString CEntryName::FromBytes(const QByteArray &bytes)
{
    QString name;
    name.reserve(bytes.size());
    for (int at = 0; at < bytes.size();) {
        uint code = 0;
        const int length = SequenceLength(bytes, at, &code);
        if (length == 0) {
            name += QChar(ushort(RawBase + uchar(bytes[at])));
            // Only one byte is given up, so the search resumes at the very next: E2 41 becomes
            // U+DCE2, then A.
            ++at;
            continue;
        }
        if (QChar::requiresSurrogates(code)) {
            name += QChar(QChar::highSurrogate(code));
            name += QChar(QChar::lowSurrogate(code));
        } else {
            name += QChar(ushort(code));
        }
        at += length;
    }
    return name;
}

QByteArray CEntryName::ToBytes(const QString &name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    int from = 0;
    for (int i = 0; i < name.size(); ++i) {
        const ushort u = name[i].unicode();
        const bool high = QChar::isHighSurrogate(u) && i + 1 < name.size() && name[i + 1].isLowSurrogate();
        if (high) {
            ++i;
            continue;
        }
        if (u >= RawBase + 0x80 && u <= RawBase + 0xFF) {
            bytes += name.midRef(from, i - from).toUtf8();
            bytes += char(u - RawBase);
            from = i + 1;
        }
    }
    bytes += name.midRef(from).toUtf8();
    return bytes;
}

bool CEntryName::HasRawBytes(const QString &name)
{
    for (const QChar c : name) {
        if (c.unicode() >= RawBase + 0x80 && c.unicode() <= RawBase + 0xFF)
            return true;
    }
    return false;
}
