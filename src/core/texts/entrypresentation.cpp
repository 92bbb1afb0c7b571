/*
 * Turns the raw values of an entry into the text that the lists show, and decides the order of
 * their rows. entryLessThan() is the comparator: it settles the dot entries first, then folders,
 * and leaves the chosen key to compareByKey(), which falls back on the names. Paths are cleaned by
 * displayPath() alone, and isInFolder() passes both of its sides through it. The one thing kept
 * between calls is a name collator for each thread.
 */
#include "texts/entrypresentation.h"

#include <QCollator>
#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace tarnwick {

namespace {

QCollator makeNameCollator()
{
    // The C locale's collator compares code points and ignores numeric mode; a process started
    // with LANG=C (or C.UTF-8) still gets the natural order of a real locale.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// ".." first, "." second, every other name after them.
int dotRank(const QString &name)
{
    if (name == QLatin1String(".."))
        return 0;
    if (name == QLatin1String("."))
        return 1;
    return 2;
}

// A folder's own size says nothing about its contents: folders count as size-less.
qint64 sizeKey(const RemoteEntry &entry)
{
    // The -1 puts folders below an empty file of 0 bytes in ascending order, and makes two folders
    // tie, so that their names decide.
    return entry.isDirectory ? -1 : entry.size;
}

// Gives -1 or 1 as soon as the key differs. The name tie-break is part of the result, so a
// descending order reverses the names among equal sizes too.
int compareByKey(const RemoteEntry &left, const RemoteEntry &right, EntryOrder::Key key)
{
    switch (key) {
    case EntryOrder::Key::Size:
        if (sizeKey(left) != sizeKey(right))
            return sizeKey(left) < sizeKey(right) ? -1 : 1;
        break;
    case EntryOrder::Key::Modified:
        if (left.modified != right.modified)
            return left.modified < right.modified ? -1 : 1;
        break;
    case EntryOrder::Key::Name:
        break;
    }
    const int byName = compareNames(left.name, right.name);
    // Names equal to the collator (case only) still get a fixed order.
    return byName != 0 ? byName : QString::compare(left.name, right.name);
}

} // namespace

QString humanSize(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    // value is in KiB when the loop starts: 1572864 bytes enter as 1536.0 and leave after one turn
    // as 1.5 MiB. The bound on unit stops at the last name in the table.
    while (value >= 1024.0 && unit + 1 < int(std::size(units))) {
        value /= 1024.0;
        ++unit;
    }
    // 1023.96 KiB would print as "1024 KiB": show it as the next unit instead.
    if (value >= 1023.5 && unit + 1 < int(std::size(units))) {
        value /= 1024.0;
        ++unit;
    }
    // The limit is 9.95 and not 10, because 9.96 with one decimal would print as "10.0"; this way
    // it prints as "10".
    const int decimals = value < 9.95 ? 1 : 0;
    return QStringLiteral("%1 %2").arg(value, 0, 'f', decimals).arg(QLatin1String(units[unit]));
}

QString exactSize(qint64 bytes)
{
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString modifiedText(qint64 secondsSinceEpoch)
{
    if (secondsSinceEpoch < 0)
        return QString();
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString permissionsText(quint32 mode)
{
    if (mode == 0)
        return QString();
    QString text(9, QLatin1Char('-'));
    static const char letters[] = "rwx";
    for (int bit = 0; bit < 9; ++bit) {
        // The mask moves from owner read down to execute for others: 0640 sets positions 0, 1 and
        // 3 and gives "rw-r-----".
        if (mode & (0400u >> bit))
            text[bit] = QLatin1Char(letters[bit % 3]);
    }
    // Set-user-id, set-group-id and sticky take the place of x, in lower case when x is set too.
    const struct { quint32 flag; int position; char letter; } specials[] = {
        {04000, 2, 's'}, {02000, 5, 's'}, {01000, 8, 't'},
    };
    for (const auto &special : specials) {
        if (!(mode & special.flag))
            continue;
        // The x has to be read before the letter overwrites it: 04755 gives "rwsr-xr-x", 04644
        // gives "rwSr--r--".
        const bool executable = text[special.position] == QLatin1Char('x');
        text[special.position] = QLatin1Char(executable ? special.letter : char(special.letter - 'a' + 'A'));
    }
    return text;
}

quint32 modeFromPermissions(QFileDevice::Permissions permissions, bool isDirectory, bool isLink)
{
    const struct { QFileDevice::Permission permission; quint32 bit; } bits[] = {
        {QFileDevice::ReadOwner, 0400}, {QFileDevice::WriteOwner, 0200}, {QFileDevice::ExeOwner, 0100},
        {QFileDevice::ReadGroup, 040},  {QFileDevice::WriteGroup, 020},  {QFileDevice::ExeGroup, 010},
        {QFileDevice::ReadOther, 04},   {QFileDevice::WriteOther, 02},   {QFileDevice::ExeOther, 01},
    };
    // The link test comes first, so a link that also counts as a folder gets the link type.
    quint32 mode = isLink ? 0120000u : isDirectory ? 040000u : 0100000u;
    for (const auto &entry : bits) {
        if (permissions.testFlag(entry.permission))
            mode |= entry.bit;
    }
    return mode;
}

QString displayPath(const QString &path)
{
    if (path.isEmpty())
        return path;
    QString clean = QDir::cleanPath(path);
    // Above the root is the root itself.
    while (clean == QLatin1String("/..") || clean.startsWith(QLatin1String("/../")))
        clean = clean.size() == 3 ? QStringLiteral("/") : clean.mid(3);
    return clean;
}

bool isInFolder(const QString &filePath, const QString &folder)
{
    const QString file = displayPath(filePath);
    const int slash = file.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || folder.isEmpty())
        return false;
    // For "/notes" the slash is at 0 and left(0) would be empty, hence the case for the root.
    const QString parent = slash == 0 ? QStringLiteral("/") : file.left(slash);
    return parent == displayPath(folder);
}

int compareNames(const QString &left, const QString &right)
{
    // One collator per thread: a QCollator may not be shared between threads, and long lists
    // are sorted on a pool thread while the window sorts short ones.
    thread_local const QCollator collator = makeNameCollator();
    return collator.compare(left, right);
}

bool entryLessThan(const RemoteEntry &left, const RemoteEntry &right, const EntryOrder &order)
{
    const int leftRank = dotRank(left.name);
    const int rightRank = dotRank(right.name);
    if (leftRank != rightRank)
        return leftRank < rightRank;
    if (order.foldersFirst && left.isDirectory != right.isDirectory)
        return left.isDirectory;
    const int byKey = compareByKey(left, right, order.key);
    // The dot entries and folders-first are settled above, so a descending order does not move
    // them. Testing for > 0 leaves equal entries unordered both ways, as a sort requires.
    return order.descending ? byKey > 0 : byKey < 0;
}

QString orderToText(const EntryOrder &order)
{
    // Indexed by the enum's value: the words must keep the order of EntryOrder::Key, and
    // orderFromText() must know the same ones.
    static const char *const keys[] = {"name", "size", "modified"};
    return QStringLiteral("%1,%2,%3")
        .arg(QLatin1String(keys[int(order.key)]),
             QLatin1String(order.descending ? "descending" : "ascending"),
             QLatin1String(order.foldersFirst ? "folders-first" : "mixed"));
}

EntryOrder orderFromText(const QString &text, const EntryOrder &fallback)
{
    const QStringList parts = text.split(QLatin1Char(','));
    // One bad part gives the whole fallback, not a mix of it and the parts that could be read.
    if (parts.size() != 3)
        return fallback;
    EntryOrder order;
    if (parts[0] == QLatin1String("name"))
        order.key = EntryOrder::Key::Name;
    else if (parts[0] == QLatin1String("size"))
        order.key = EntryOrder::Key::Size;
    else if (parts[0] == QLatin1String("modified"))
        order.key = EntryOrder::Key::Modified;
    else
        return fallback;
    if (parts[1] != QLatin1String("ascending") && parts[1] != QLatin1String("descending"))
        return fallback;
    if (parts[2] != QLatin1String("mixed") && parts[2] != QLatin1String("folders-first"))
        return fallback;
    order.descending = parts[1] == QLatin1String("descending");
    order.foldersFirst = parts[2] == QLatin1String("folders-first");
    return order;
}

} // namespace tarnwick
