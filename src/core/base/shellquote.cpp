/*
 * Quotes text as one shell word: it's becomes 'it'\''s', and empty text becomes ''.
 */
#include "base/shellquote.h"

namespace tarnwick {

QString shellQuote(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace tarnwick
