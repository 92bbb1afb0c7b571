#include "fakeeditor.h"

QString fakeEditorScript()
{
    return QStringLiteral(TARNWICK_FAKE_EDITOR_SCRIPT);
}

QStringList fakeEditorCommand(const QString &mode, const QString &content)
{
    return {QStringLiteral("python3"), fakeEditorScript(), mode, content};
}

QString fakeEditorCommandLine(const QString &mode, const QString &content)
{
    // QProcess::splitCommand reads "..." as one word and "" as a quote inside one.
    QStringList quoted;
    for (QString word : fakeEditorCommand(mode, content))
        quoted << '"' + word.replace('"', QStringLiteral("\"\"\"")) + '"';
    return quoted.join(' ');
}
