/*
 * Turns sites and the host history into offers for the host box, and maps the contents of the
 * login boxes back to a site. Both directions rest on loginFieldsFor(), so siteForLogin() compares
 * the same fields that a pick fills in. Nothing here keeps state: an index is good only for the
 * list it was made from.
 */
#include "logins/hostcompletion.h"

namespace tarnwick {

namespace {

bool showsFields(const Site &site, const LoginFields &typed)
{
    const LoginFields fields = loginFieldsFor(site);
    return fields.host == typed.host && fields.user == typed.user && fields.port == typed.port;
}

} // namespace

QList<HostCompletion> hostCompletions(const QList<Site> &sites, const QStringList &hostHistory)
{
    QList<HostCompletion> offers;
    QStringList offered;
    const auto offer = [&](const QString &text, int index) {
        if (text.isEmpty())
            return;
        offers.append({text, index});
        offered.append(text);
    };
    for (int i = 0; i < sites.size(); ++i) {
        offer(sites[i].name, i);
        if (sites[i].host != sites[i].name)
            offer(sites[i].host, i);
    }
    // A host repeated in the history is offered once, since offer() records what it adds; the
    // comparison is case-sensitive.
    for (const QString &host : hostHistory) {
        if (!offered.contains(host))
            offer(host, -1);
    }
    return offers;
}

LoginFields loginFieldsFor(const Site &site)
{
    return {site.host, site.user, site.port};
}

int siteForLogin(const QList<Site> &sites, const LoginFields &typed, const QString &pickedName)
{
    // The picked name goes first because several sites may share host, user and port; the second
    // loop would settle on the first of them.
    for (int i = 0; i < sites.size(); ++i) {
        if (!pickedName.isEmpty() && sites[i].name == pickedName && showsFields(sites[i], typed))
            return i;
    }
    for (int i = 0; i < sites.size(); ++i) {
        if (showsFields(sites[i], typed))
            return i;
    }
    return -1;
}

} // namespace tarnwick
