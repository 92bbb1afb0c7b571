#pragma once

#include <QByteArray>
#include <QString>

// Large files for the transfer tests and the benchmark, written and read a chunk at a time so
// that no file is ever held in memory whole.
namespace testfiles {

// Writes `bytes` random bytes; every call writes different content.
bool writeRandomFile(const QString &path, qint64 bytes);
// `bytes` random bytes in memory, for small files.
QByteArray randomBytes(qint64 bytes);
// SHA-256 of a file; empty when it cannot be read.
QByteArray sha256OfFile(const QString &path);

} // namespace testfiles
