/*
 * Fills files and buffers from Qt's global random generator and hashes files, so that a copy can
 * be checked against its source by digest.
 */
#include "testfiles.h"

#include <cstring>

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <vector>

namespace testfiles {

namespace {

// Must stay a multiple of 4, since writeRandomFile() fills its buffer as 32-bit words, here 262144
// of them.
constexpr qint64 kChunkBytes = 1 << 20;

} // namespace

bool writeRandomFile(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    std::vector<quint32> chunk(kChunkBytes / sizeof(quint32));
    for (qint64 left = bytes; left > 0;) {
        QRandomGenerator::global()->fillRange(chunk.data(), qsizetype(chunk.size()));
        // The last piece may be shorter: 2500000 bytes go out as 1048576, 1048576 and 402848.
        const qint64 size = std::min(left, kChunkBytes);
        if (file.write(reinterpret_cast<const char *>(chunk.data()), size) != size)
            return false;
        left -= size;
    }
    // QFile buffers writes, so an error such as a full disk may show only here.
    return file.flush();
}

QByteArray randomBytes(qint64 bytes)
{
    QByteArray content(bytes, '\0');
    for (qint64 at = 0; at + 4 <= bytes; at += 4) {
        const quint32 word = QRandomGenerator::global()->generate();
        std::memcpy(content.data() + at, &word, 4);
    }
    // Fills the tail that whole words leave: for 10 bytes, positions 8 and 9.
    for (qint64 at = bytes - bytes % 4; at < bytes; ++at)
        content[at] = char(QRandomGenerator::global()->generate());
    return content;
}

QByteArray sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> chunk(kChunkBytes);
    for (;;) {
        const qint64 count = file.read(chunk.data(), qint64(chunk.size()));
        // A read error gives an empty result, not the digest of a part.
        if (count < 0)
            return {};
        if (count == 0)
            break;
        hash.addData(QByteArrayView(chunk.data(), count));
    }
    return hash.result();
}

} // namespace testfiles
