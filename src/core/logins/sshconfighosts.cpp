#include "logins/sshconfighosts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace tarnwick {

namespace {

// ssh gives up past this depth of nested Includes; so a file that includes itself ends too.
constexpr int kMaxIncludeDepth = 16;

struct ConfigLine {
    QString keyword;  // lower case
    QStringList arguments;
};

// A line as ssh splits it: the keyword ends at white space or "=", arguments may be quoted.
ConfigLine splitLine(const QString &line)
{
    ConfigLine parsed;
    QString current;
    bool quoted = false;
    bool inWord = false;
    const auto endWord = [&] {
        if (!inWord)
            return;
        if (parsed.keyword.isEmpty())
            parsed.keyword = current.toLower();
        else
            parsed.arguments.append(current);
        current.clear();
        inWord = false;
    };
    for (const QChar c : line) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c.isSpace() || (c == QLatin1Char('=') && parsed.keyword.isEmpty()))) {
            endWord();
        } else if (!quoted && c == QLatin1Char('#') && !inWord) {
            break;
        } else {
            current.append(c);
            inWord = true;
        }
    }
    endWord();
    return parsed;
}

bool isPlainName(const QString &pattern)
{
    return !pattern.isEmpty() && !pattern.startsWith(QLatin1Char('!')) && !pattern.contains(QLatin1Char('*'))
           && !pattern.contains(QLatin1Char('?'));
}

QStringList filesOfInclude(const QString &argument, const QString &sshDirectory)
{
    QString pattern = argument;
    if (pattern.startsWith(QLatin1String("~/")))
        pattern = QDir::homePath() + pattern.mid(1);
    else if (!QDir::isAbsolutePath(pattern))
        pattern = sshDirectory + QLatin1Char('/') + pattern;
    const QFileInfo info(pattern);
    const QString name = info.fileName();
    if (!name.contains(QLatin1Char('*')) && !name.contains(QLatin1Char('?')) && !name.contains(QLatin1Char('[')))
        return {pattern};
    // Globs in the last part only; glob(3) gives the matches in name order, as here.
    QDir folder = info.dir();
    QStringList files;
    for (const QString &match : folder.entryList({name}, QDir::Files | QDir::Hidden, QDir::Name))
        files.append(folder.filePath(match));
    return files;
}

class HostCollector
{
public:
    explicit HostCollector(QString sshDirectory) : m_sshDirectory(std::move(sshDirectory)) {}

    // ssh reads an Include inside a Host or Match block only when that block applies, so only
    // those outside any block (or in one that applies to every host) declare hosts of their own.
    void read(const QByteArray &text, int depth)
    {
        bool everyHost = true;
        for (const QString &line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
            const ConfigLine parsed = splitLine(line);
            if (parsed.keyword == QLatin1String("match")) {
                everyHost = parsed.arguments.size() == 1
                            && parsed.arguments.first().compare(QLatin1String("all"), Qt::CaseInsensitive) == 0;
            } else if (parsed.keyword == QLatin1String("host")) {
                everyHost = parsed.arguments == QStringList{QStringLiteral("*")};
                addNames(parsed.arguments);
            } else if (parsed.keyword == QLatin1String("include") && everyHost) {
                include(parsed.arguments, depth);
            }
        }
    }

    QStringList names() const { return m_names; }

private:
    void addNames(const QStringList &patterns)
    {
        for (const QString &pattern : patterns) {
            if (isPlainName(pattern) && !m_names.contains(pattern))
                m_names.append(pattern);
        }
    }

    void include(const QStringList &arguments, int depth)
    {
        if (depth >= kMaxIncludeDepth)
            return;
        for (const QString &argument : arguments) {
            for (const QString &path : filesOfInclude(argument, m_sshDirectory)) {
                QFile file(path);
                if (file.open(QIODevice::ReadOnly))
                    read(file.readAll(), depth + 1);
            }
        }
    }

    QString m_sshDirectory;
    QStringList m_names;
};

} // namespace

QStringList sshConfigHostNames(const QByteArray &configText, const QString &sshDirectory)
{
    HostCollector collector(sshDirectory);
    collector.read(configText, 0);
    return collector.names();
}

QStringList sshConfigHostNames(const QString &sshDirectory)
{
    QFile config(sshDirectory + QStringLiteral("/config"));
    if (!config.open(QIODevice::ReadOnly))
        return {};
    return sshConfigHostNames(config.readAll(), sshDirectory);
}

} // namespace tarnwick
