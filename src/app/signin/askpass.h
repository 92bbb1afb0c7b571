#pragma once

#include <QStringList>

#include <cstdio>

// Tarnwick as OpenSSH's SSH_ASKPASS program, for what a jump host's ssh must ask: ssh runs it
// (with TARNWICK_ASKPASS set) with the prompt as its only argument and reads the answer from
// its standard output. `tarnwick --askpass <prompt>` does the same by hand.
namespace askpass {

// True, with the prompt, when the program was started to answer ssh.
bool isAskpassCall(const QStringList &arguments, QString *prompt);
// Shows the prompt in a small dialog and writes the answer and a newline to `out`.
// 0 when answered, 1 when cancelled.
int run(const QString &prompt, std::FILE *out);

} // namespace askpass
