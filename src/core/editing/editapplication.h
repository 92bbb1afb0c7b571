#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick {

// A program named by the user (or by the TARNWICK_EDIT_APPLICATION environment variable, which
// the tests use to start a fake editor) to open edited copies with, instead of the desktop's
// default application for the file's type.
struct EditApplication {
    QString program;
    QStringList arguments;  // the copy's path replaces "%f", or is added last
    bool isSet() const { return !program.isEmpty(); }
};

// The program of TARNWICK_EDIT_APPLICATION, split like a shell command line; unset when empty.
EditApplication editApplicationFromEnvironment();
// Starts the program on the copy without waiting for it: an editor that returns at once (one
// instance that hands the file to another) does not end the edit. False when it cannot start.
bool startEditApplication(const EditApplication &application, const QString &filePath);

} // namespace tarnwick
