/*
 * Reads a row's name or path back from the stored text, which is either the bare name or, with
 * OwnPath, the whole path.
 */
#include "lists/listedentry.h"

#include "base/remotenames.h"

namespace tarnwick {

QStringView ListedEntry::name() const
{
    const QStringView text(m_text, qsizetype(m_length));
    if (!(m_flags & OwnPath))
        return text;
    // Without a slash lastIndexOf() gives -1, so the whole text is the name.
    return text.mid(text.lastIndexOf(u'/') + 1);
}

QString ListedEntry::displayName() const
{
    if (!displayNameDiffers())
        return name().toString();
    return remoteDisplayName(remoteBytes(name().toString()));
}

QString ListedEntry::pathIn(const QString &folder) const
{
    const QStringView text(m_text, qsizetype(m_length));
    if (m_flags & OwnPath)
        return text.toString();
    return childPath(folder, text);
}

} // namespace tarnwick
