#pragma once

#include <QString>
#include <QStringList>

// Trees of small files that each hold their own path, for the tests that delete, count or
// cancel: a file that survives with its path inside shows it was never touched.
namespace namedtree {

// A top folder holding `middles` folders, each holding `innersEach`, with `files` files spread
// over all of them.
struct Shape {
    int middles = 10;
    int innersEach = 5;
    int files = 5000;
    constexpr int folders() const { return 1 + middles + middles * innersEach; }
};

// Creates the file (never over an existing one) with its own path as content.
bool writeNamedFile(const QString &path);
bool makeTree(const QString &top, const Shape &shape);

struct Survivors {
    qint64 files = 0;
    qint64 folders = 0;
    QStringList changed;  // files whose content is no longer their path
};

// What is left under `top`, the top itself counted as a folder.
Survivors survivorsUnder(const QString &top);

} // namespace namedtree
