#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick {

// The host names the user's OpenSSH client config declares, to be offered as sites: the plain
// names of its `Host` lines, in the order ssh reads them, following `Include` (globs; relative
// paths are taken from ~/.ssh, as ssh does for the user's config). Patterns with `*` or `?`,
// negated (`!name`) entries and what a `Match` or `Host` block includes (read by ssh only when
// that block applies; `Host *` and `Match all` always do) are left out; each name comes once.
// Nothing is resolved here: `ssh -G` does that at connect.
QStringList sshConfigHostNames(const QString &sshDirectory);

// The same for one config file's text, with its Includes read from the disk.
QStringList sshConfigHostNames(const QByteArray &configText, const QString &sshDirectory);

} // namespace tarnwick
