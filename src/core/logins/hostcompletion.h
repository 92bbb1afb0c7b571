#pragma once

#include "logins/site.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tarnwick {

// One offer of the host box: typing the start of `text` brings it up; picking it fills the login
// boxes with its site's fields (loginFieldsFor).
struct HostCompletion {
    QString text;     // a site's name or its host, or a host typed before
    int siteIndex = -1;  // into the sites given; -1: a host of the history, no site
};

// What picking a site puts in the login boxes.
struct LoginFields {
    QString host;
    QString user;
    quint16 port = 22;
};

// The offers for these sites (each by name, and by host where that differs) and for the hosts
// typed before that no site offers already; the order is the sites', then the history's.
QList<HostCompletion> hostCompletions(const QList<Site> &sites, const QStringList &hostHistory);

// A config host leaves user and port to `ssh -G`: the boxes say "no user" and 22.
LoginFields loginFieldsFor(const Site &site);

// The site a Connect with these boxes goes to: the one picked when the boxes still show its
// fields, else the first site whose host, user and port they show; -1 when none.
int siteForLogin(const QList<Site> &sites, const LoginFields &typed, const QString &pickedName = {});

} // namespace tarnwick
