#pragma once

#include "logins/site.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QSet>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

// The sites manager: the user's sites and the OpenSSH config's hosts (read-only) in a list, the
// chosen one's fields beside it; Add, Duplicate, Delete, Connect. Every edit is saved at once.
// A config host shows what Connect will use: its host name, port and user as `ssh -G` resolves
// them, read off a thread of its own.
class SitesDialog : public QDialog
{
    Q_OBJECT
public:
    // Called with the sites to store after every change (config hosts left out).
    using Save = std::function<void(const QList<tarnwick::Site> &)>;

    SitesDialog(const QList<tarnwick::Site> &sites, Save save, QWidget *parent = nullptr);

    QList<tarnwick::Site> sites() const { return m_sites; }
    // Makes the named site the current one; false when there is none of that name.
    bool choose(const QString &name);

signals:
    // Connect was pressed on this site; the dialog closes.
    void connectRequested(const tarnwick::Site &site);

private:
    QLineEdit *addField(const QString &objectName);
    int firstConfigRow() const;
    void insertSite(int row, const tarnwick::Site &site);
    void addSite();
    void duplicateSite();
    void deleteSite();
    void connectSite();
    void showSite(int row);
    void takeFields();
    void saveValidSites();
    bool currentIsEditable() const;
    QString problemOfCurrent() const;
    void chooseFolder(QLineEdit *field);
    void chooseKeyFile();
    void resolveConfigHost(const QString &alias);
    void showResolved(const QString &alias, const tarnwick::Site &resolved);

    QList<tarnwick::Site> m_sites;
    Save m_save;
    bool m_showing = false;  // the fields are being filled from a site, not edited
    QListWidget *m_list;
    QLineEdit *m_name;
    QLineEdit *m_host;
    QSpinBox *m_port;
    QLineEdit *m_user;
    QLineEdit *m_keyFile;
    QLineEdit *m_remoteStart;
    QLineEdit *m_localStart;
    QLabel *m_problem;
    QPushButton *m_duplicate;
    QPushButton *m_delete;
    QPushButton *m_connect;
    QList<QWidget *> m_editors;  // what a config host shows but does not let change
    QHash<QString, tarnwick::Site> m_resolved;  // config hosts by name, with ssh's host, port and user
    QSet<QString> m_resolving;
};
