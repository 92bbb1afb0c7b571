#pragma once

#include <QString>
#include <QStringList>

class SshdFixture;

namespace bench {

// The folder comparison through a delayed link: the same tree of small files on both sides (same
// sizes and times), but for one file changed here; our comparison against rsync's dry run.
struct CompareTree {
    QString local;
    QString remote;
    QString changed;  // the one file that differs, below both folders
    int files = 0;
    int folders = 0;
};
// Writes `files` files over `folders` folders (two levels) on both sides.
bool writeCompareTree(CompareTree *tree, int folders, int files, QString *error);

struct OursCompareRun {
    bool ok = false;
    QString error;
    double seconds = 0;       // from the comparison's start to its result, signed in before
    int differences = 0;      // paths not the same
    int plannedCopies = 0;    // of "Upload newer and missing"
    int moved = 0;            // files the run of that plan moved
    double maxEventLoopGapMs = 0;  // the GUI thread's longest pause while it compared
};
// Compares over a connection through `port` (known_hosts must trust it), then runs the upload plan
// when `synchronize` is set.
OursCompareRun measureOursCompare(const SshdFixture &sshd, quint16 port, const QString &knownHostsPath,
                                  const CompareTree &tree, bool synchronize);

struct RsyncCompareRun {
    bool ok = false;
    QString error;
    double seconds = 0;  // rsync's own run over an ssh connection signed in before
    QStringList files;   // the files it would send
};
// rsync --dry-run -r -t --itemize-changes from the local tree to the remote one, over ssh through
// `port` with the given ssh options (cipher and MAC pinned as ours negotiated).
RsyncCompareRun measureRsyncCompare(const SshdFixture &sshd, quint16 port, const QString &workDir,
                                    const QStringList &sshOptions, const CompareTree &tree);
bool rsyncAvailable();

} // namespace bench
