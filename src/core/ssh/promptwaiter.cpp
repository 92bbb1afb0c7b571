/*
 * The fill comes before clear(), which lets go of the buffer without erasing it.
 */
#include "ssh/promptwaiter.h"

namespace tarnwick {

void wipe(QString &secret)
{
    secret.fill(QLatin1Char('\0'));
    secret.clear();
}

void wipe(QStringList &secrets)
{
    for (QString &secret : secrets)
        wipe(secret);
    secrets.clear();
}

void wipe(QByteArray &secret)
{
    secret.fill('\0');
    secret.clear();
}

} // namespace tarnwick
