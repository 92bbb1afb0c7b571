#pragma once

#include <QString>
#include <QStringList>

// The fake editor (support/fakeeditor.py) as the program edited copies are opened with:
// `mode` is how it saves (inplace, replace, truncate, sidefiles, burst), `content` what.
QString fakeEditorScript();
QStringList fakeEditorCommand(const QString &mode, const QString &content);
// The same as one command line, for TARNWICK_EDIT_APPLICATION.
QString fakeEditorCommandLine(const QString &mode, const QString &content);
