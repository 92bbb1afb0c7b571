#pragma once

#include <QString>

namespace tarnwick {

// POSIX shell single-quoting: 'text' with every ' written as '\''. Every word Tarnwick hands
// to a remote shell (commands over an exec channel, ssh's remote command) goes through it.
QString shellQuote(const QString &text);

} // namespace tarnwick
