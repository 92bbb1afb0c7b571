#pragma once

// Remote names are bytes, and most of them are UTF-8. A name that is not valid UTF-8 must
// still reach the server again exactly as it came, so each byte that is not part of a valid
// UTF-8 sequence is held in the QString as U+DC80 + byte (a lone low surrogate, which no valid
// UTF-8 decodes to) and remoteBytes() turns it back into that byte.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace tarnwick {

// The server's bytes as a QString that remoteBytes() turns back into the same bytes.
QString remoteString(const QByteArray &bytes);
// The bytes to send to the server for a path made by remoteString() (or typed by the user).
QByteArray remoteBytes(const QString &text);
// A name as the user sees it: valid UTF-8 as it is (newlines and quotes included), any other
// byte and a NUL written as \xNN.
QString remoteDisplayName(const QByteArray &bytes);

// The path of `name` (one name, or a relative path) in `folder`, with one "/" between them
// however many the folder ends with: "/" and "a" give "/a", "/srv/" and "a" "/srv/a", "" and "a" "a".
// Never "//a": POSIX leaves a path that starts with exactly two slashes to the system, and a
// server whose account is locked into "/" answers that no such file exists. For remote paths in
// both of their forms (the server's bytes, or remoteString's), and for local paths alike.
QString childPath(QStringView folder, QStringView name);
QByteArray childPath(QByteArrayView folder, QByteArrayView name);
// The name that childPath(folder, name) joined to the folder: what follows the folder and its
// "/" in `path`, or an empty view when the path is not of that form.
QStringView nameInFolder(QStringView folder, QStringView path);

// A name that can be joined to a folder's path without leading anywhere else: not empty, not
// "." or "..", without "/" or NUL. A server may send any of those in a listing.
bool isSafeRemoteName(const QByteArray &name);

} // namespace tarnwick
