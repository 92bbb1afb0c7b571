#include "sftp/findcommand.h"

#include "base/remotenames.h"
#include "base/shellquote.h"

#include <cmath>

namespace tarnwick {

namespace {

const QByteArray kHeaderPrefix = QByteArrayLiteral("tarnwick-find ");

// Run by sh with $1 the folder, $2 the pattern, $3 the text (empty: names only), $4 find's name
// test (-name or -iname) and $5 grep's case option (-i, or empty to match case). The first
// record says what runs; results follow. `exec` keeps the script's pid for find itself, and the
// pipeline of a text search stays in the script's process group. A watcher reads standard input,
// which nobody writes to: when the channel closes (a Cancel, a window gone) it ends, and the
// watcher ends the group, so a search that writes nothing does not outlive its channel either.
const char kScript[] =
    "if ! command -v find >/dev/null 2>&1; then printf 'tarnwick-find no-find\\0'; exit 0; fi\n"
    "if ! find / -maxdepth 0 -printf '' >/dev/null 2>&1; then printf 'tarnwick-find no-printf\\0'; exit 0; fi\n"
    "exec 3<&0\n"
    "{ cat >/dev/null; kill -s TERM -- -$$ 2>/dev/null || kill -s TERM $$ 2>/dev/null; } <&3 >/dev/null 2>&1 &\n"
    "exec 3<&-\n"
    "printf 'tarnwick-find %s\\0' \"$$\"\n"
    "if [ -z \"$3\" ]; then exec find \"$1\" -mindepth 1 \"$4\" \"$2\" -printf '%s %T@ %y %p\\0'; fi\n"
    "find \"$1\" -mindepth 1 -type f \"$4\" \"$2\" -exec grep -l -Z -F ${5:+\"$5\"} -e \"$3\" -- {} + |\n"
    "  xargs -0 -r sh -c 'exec find \"$@\" -prune -printf \"%s %T@ %y %p\\0\"' find\n";

// A set of a glob ("[...]", from after its "[" up to its "]") as a regular expression's set.
QString setAsRegularExpression(const QString &set)
{
    QString out = QStringLiteral("[");
    qsizetype i = 0;
    if (i < set.size() && (set[i] == u'!' || set[i] == u'^')) {
        out += u'^';
        ++i;
    }
    for (; i < set.size(); ++i) {
        const QChar c = set[i];
        if (c == u'\\' && i + 1 < set.size()) {
            out += QRegularExpression::escape(QString(set[++i]));
        } else if (c == u'[' && i + 1 < set.size() && set[i + 1] == u':') {
            const qsizetype end = set.indexOf(QStringLiteral(":]"), i + 2);
            out += set.mid(i, end + 2 - i);  // a class such as [:alpha:], which PCRE knows too
            i = end + 1;
        } else if (c == u']' || c == u'[' || c == u'^' || c == u'\\') {
            out += u'\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out + u']';
}

// Where the set that starts at `open` (a "[") ends: the index of its "]", or -1 when it has none,
// which makes the "[" a plain character, as fnmatch takes it.
qsizetype endOfSet(const QString &pattern, qsizetype open)
{
    qsizetype i = open + 1;
    if (i < pattern.size() && (pattern[i] == u'!' || pattern[i] == u'^'))
        ++i;
    if (i < pattern.size() && pattern[i] == u']')
        ++i;
    for (; i < pattern.size(); ++i) {
        if (pattern[i] == u'\\' && i + 1 < pattern.size()) {
            ++i;
        } else if (pattern[i] == u'[' && i + 1 < pattern.size() && pattern[i + 1] == u':') {
            const qsizetype end = pattern.indexOf(QStringLiteral(":]"), i + 2);
            if (end < 0)
                return -1;
            i = end + 1;
        } else if (pattern[i] == u']') {
            return i;
        }
    }
    return -1;
}

} // namespace

QString findStartFolder(const QString &folder)
{
    QString start = folder.isEmpty() ? QStringLiteral(".") : folder;
    while (start.size() > 1 && start.endsWith(u'/'))
        start.chop(1);
    if (!start.startsWith(u'/') && !start.startsWith(QLatin1String("./")))
        start.prepend(QLatin1String("./"));
    return start;
}

QString findCommand(const FindRequest &request)
{
    const QString pattern = request.namePattern.isEmpty() ? QStringLiteral("*") : request.namePattern;
    const QStringList arguments{
        findStartFolder(request.folder),
        pattern,
        request.containing,
        request.matchCase ? QStringLiteral("-name") : QStringLiteral("-iname"),
        request.matchCase ? QString() : QStringLiteral("-i"),
    };
    QString command = QStringLiteral("exec sh -c ") + shellQuote(QString::fromLatin1(kScript))
                      + QStringLiteral(" tarnwick-find");
    for (const QString &argument : arguments)
        command += QLatin1Char(' ') + shellQuote(argument);
    return command;
}

QString killFindCommand(qint64 pid)
{
    return QStringLiteral("kill -s TERM -- -%1 2>/dev/null || kill -s TERM %1 2>/dev/null").arg(pid);
}

FindOutput::FindOutput(const QString &folder) : m_folder(findStartFolder(folder)) {}

void FindOutput::add(const char *data, qsizetype size)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (data[i] != '\0')
            continue;
        m_partial.append(data + start, i - start);
        takeRecord(m_partial);
        m_partial.clear();
        start = i + 1;
    }
    m_partial.append(data + start, size - start);
    // Whatever answers without our first record's first bytes is not the script.
    if (m_header == Header::Pending && !m_partial.isEmpty()
        && !kHeaderPrefix.startsWith(m_partial.left(kHeaderPrefix.size()))
        && !m_partial.startsWith(kHeaderPrefix))
        m_header = Header::NotOurs;
}

void FindOutput::takeRecord(const QByteArray &record)
{
    if (m_header == Header::Pending) {
        takeHeader(record);
        return;
    }
    if (m_header != Header::Started)
        return;
    RemoteEntry entry;
    if (parseFindRecord(record, m_folder, &entry))
        m_entries.append(std::move(entry));
    else
        ++m_unreadable;
}

void FindOutput::takeHeader(const QByteArray &record)
{
    if (!record.startsWith(kHeaderPrefix)) {
        m_header = Header::NotOurs;
        return;
    }
    const QByteArray word = record.mid(kHeaderPrefix.size());
    bool isNumber = false;
    const qint64 pid = word.toLongLong(&isNumber);
    if (isNumber && pid > 1) {
        m_header = Header::Started;
        m_pid = pid;
    } else if (word == "no-printf") {
        m_header = Header::NoPrintf;
    } else if (word == "no-find") {
        m_header = Header::NoFind;
    } else {
        m_header = Header::NotOurs;
    }
}

QList<RemoteEntry> FindOutput::take(qsizetype most)
{
    if (most >= m_entries.size())
        return std::exchange(m_entries, {});
    QList<RemoteEntry> taken = m_entries.mid(0, most);
    m_entries.remove(0, most);
    return taken;
}

bool parseFindRecord(const QByteArray &record, const QString &folder, RemoteEntry *entry)
{
    const qsizetype sizeEnd = record.indexOf(' ');
    const qsizetype timeEnd = sizeEnd < 0 ? -1 : record.indexOf(' ', sizeEnd + 1);
    // "<type letter> " and a path of at least one byte.
    if (timeEnd < 0 || record.size() < timeEnd + 4 || record.at(timeEnd + 2) != ' ')
        return false;
    bool sizeRead = false;
    bool timeRead = false;
    const qint64 size = record.left(sizeEnd).toLongLong(&sizeRead);
    const double time = record.mid(sizeEnd + 1, timeEnd - sizeEnd - 1).toDouble(&timeRead);
    if (!sizeRead || !timeRead || size < 0)
        return false;
    const char type = record.at(timeEnd + 1);
    entry->path = remoteString(record.mid(timeEnd + 3));
    entry->name = entry->path.startsWith(folder + u'/') ? entry->path.mid(folder.size() + 1) : entry->path;
    entry->size = size;
    entry->modified = qint64(std::floor(time));
    entry->isDirectory = type == 'd';
    entry->isLink = type == 'l';
    return true;
}

QRegularExpression findNameMatcher(const FindRequest &request)
{
    const QString pattern = request.namePattern.isEmpty() ? QStringLiteral("*") : request.namePattern;
    QString expression = QStringLiteral("\\A(?:");
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == u'*') {
            expression += QStringLiteral(".*");
        } else if (c == u'?') {
            expression += u'.';
        } else if (c == u'\\' && i + 1 < pattern.size()) {
            expression += QRegularExpression::escape(QString(pattern[++i]));
        } else if (c == u'[' && endOfSet(pattern, i) > 0) {
            const qsizetype end = endOfSet(pattern, i);
            expression += setAsRegularExpression(pattern.mid(i + 1, end - i - 1));
            i = end;
        } else {
            expression += QRegularExpression::escape(QString(c));
        }
    }
    expression += QStringLiteral(")\\z");
    QRegularExpression::PatternOptions options = QRegularExpression::DotMatchesEverythingOption;
    if (!request.matchCase)
        options |= QRegularExpression::CaseInsensitiveOption;
    return QRegularExpression(expression, options);
}

bool matchesFindName(const QRegularExpression &matcher, const QString &name)
{
    // A lone surrogate (remotenames.h) is no character for the regular expression, which would
    // then match nothing; a character of the private use area stands in for the byte.
    QString matchable = name;
    for (QChar &c : matchable) {
        if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF)
            c = QChar(char16_t(0xE000 + (c.unicode() - 0xDC80)));
    }
    return matcher.match(matchable).hasMatch();
}

} // namespace tarnwick
