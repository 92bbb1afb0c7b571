/*
 * Converts remote names between the server's bytes, the QString form held in memory and the text
 * shown to the user, and joins and splits paths. validSequenceLength() decides what counts as
 * UTF-8, and splitUtf8() uses it to feed the two conversions out of bytes, which differ only in
 * how they write a stray byte. remoteBytes() undoes the escape that remoteString() writes, so both
 * must keep to the same range of code units. The path functions share withoutTrailingSlashes(),
 * which lets joining and splitting agree on what a folder's root form is.
 */
#include "base/remotenames.h"

#include <QStringDecoder>

namespace tarnwick {

namespace {

constexpr char16_t kFirstEscapedByte = 0xDC80;  // stands for byte 0x80; 0xDCFF for 0xFF

// The length of the valid UTF-8 sequence at data[i], or 0 when there is none.
int validSequenceLength(const QByteArray &data, qsizetype i)
{
    // Past the end this reads as 0, which is no continuation byte, so a sequence cut short by the
    // end of the data gives length 0.
    const auto byte = [&](qsizetype at) { return at < data.size() ? uchar(data[at]) : 0u; };
    const uint lead = byte(i);
    const auto continuation = [&](qsizetype at) { return (byte(at) & 0xC0) == 0x80; };
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(i + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const uint second = byte(i + 1);
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F))
            return 0;  // overlong form, or a UTF-16 surrogate
        return continuation(i + 1) && continuation(i + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const uint second = byte(i + 1);
        if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
            return 0;  // overlong form, or beyond U+10FFFF
        return continuation(i + 1) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
    }
    // Left over are lone continuation bytes, 0xC0 and 0xC1 (which could only start overlong forms)
    // and leads above 0xF4.
    return 0;
}

bool isValidUtf8(const QByteArray &bytes)
{
    // Stateless makes an incomplete sequence at the end an error; otherwise the decoder would hold
    // it back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString ignored = decoder.decode(bytes);
    return !decoder.hasError();
}

// Walks the bytes, handing each valid sequence and each stray byte to the callbacks.
template <typename Valid, typename Stray>
void splitUtf8(const QByteArray &bytes, Valid valid, Stray stray)
{
    // A stray byte moves the walk on by one only, so the byte after it is looked at afresh: E2 82
    // 41 gives strays E2 and 82, then a valid "A".
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = validSequenceLength(bytes, i);
        if (length == 0) {
            stray(uchar(bytes[i]));
            ++i;
        } else {
            valid(bytes.mid(i, length));
            i += length;
        }
    }
}

// The folder without the slashes it ends with, and whether it had any at all; "/" and "//"
// both leave an empty view behind a root.
template <typename View>
View withoutTrailingSlashes(View folder, bool *isRoot)
{
    qsizetype end = folder.size();
    while (end > 0 && folder[end - 1] == '/')
        --end;
    *isRoot = end == 0 && !folder.isEmpty();
    return folder.first(end);
}

template <typename Path, typename View>
Path joined(View folder, View name)
{
    bool isRoot = false;
    const View parent = withoutTrailingSlashes(folder, &isRoot);
    // An empty folder adds no slash, while a root also has an empty parent but must keep one: ""
    // and "a" give "a", "//" and "a" give "/a".
    if (parent.isEmpty() && !isRoot)
        return Path(name.data(), name.size());
    Path path;
    path.reserve(parent.size() + 1 + name.size());
    path.append(parent);
    path.append('/');
    path.append(name);
    return path;
}

} // namespace

QString childPath(QStringView folder, QStringView name)
{
    return joined<QString>(folder, name);
}

QByteArray childPath(QByteArrayView folder, QByteArrayView name)
{
    return joined<QByteArray>(folder, name);
}

// For folder "/srv/" and path "/srv/a/b" the parent is "/srv" and the result "a/b". The result is
// a view into `path` and lives no longer than its text.
QStringView nameInFolder(QStringView folder, QStringView path)
{
    bool isRoot = false;
    const QStringView parent = withoutTrailingSlashes(folder, &isRoot);
    if (parent.isEmpty() && !isRoot)
        return {};
    const qsizetype start = parent.size() + 1;
    // The size test comes first because the two index reads rely on it. The slash test keeps
    // "/srvx/a" out of "/srv", and the last one refuses "/srv//a".
    if (path.size() <= start || !path.startsWith(parent) || path[parent.size()] != u'/' || path[start] == u'/')
        return {};
    return path.mid(start);
}

QString remoteString(const QByteArray &bytes)
{
    if (isValidUtf8(bytes))
        return QString::fromUtf8(bytes);
    QString text;
    // Byte 0xE9 on its own becomes U+DCE9.
    splitUtf8(
        bytes, [&](const QByteArray &sequence) { text += QString::fromUtf8(sequence); },
        [&](uchar byte) { text += QChar(char16_t(kFirstEscapedByte + byte - 0x80)); });
    return text;
}

QByteArray remoteBytes(const QString &text)
{
    QByteArray bytes;
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // A low surrogate after a high one is half of a real character: U+1F480 is D83D DC80, and
        // its second half must not turn into byte 0x80.
        const bool escapedByte = unit >= kFirstEscapedByte && unit <= 0xDCFF
                                 && (i == 0 || !text[i - 1].isHighSurrogate());
        if (!escapedByte)
            continue;
        bytes += QStringView(text).mid(runStart, i - runStart).toUtf8();
        bytes += char(unit - kFirstEscapedByte + 0x80);
        runStart = i + 1;
    }
    bytes += QStringView(text).mid(runStart).toUtf8();
    return bytes;
}

// For display only: a name that really contains the four characters \xE9 looks the same as one
// with the stray byte E9, so the text cannot be turned back.
QString remoteDisplayName(const QByteArray &bytes)
{
    const auto escaped = [](uchar byte) {
        return QStringLiteral("\\x") + QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    };
    // A NUL would cut the shown name short wherever it is handed on as a C string.
    const auto shown = [&](const QByteArray &sequence) {
        return sequence == QByteArray(1, '\0') ? escaped(0) : QString::fromUtf8(sequence);
    };
    const bool plain = isValidUtf8(bytes) && !bytes.contains('\0');
    if (plain)
        return QString::fromUtf8(bytes);
    QString text;
    splitUtf8(bytes, [&](const QByteArray &sequence) { text += shown(sequence); },
              [&](uchar byte) { text += escaped(byte); });
    return text;
}

// Works on the bytes, so a name that is not valid UTF-8 can pass, as do ".hidden" and "...".
bool isSafeRemoteName(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

} // namespace tarnwick
