#pragma once

#include <libssh2.h>

#include <QString>
#include <QStringList>

namespace tarnwick {

struct OpenSshHostConfig;

// The algorithms of each kind a session can offer, in order.
struct AlgorithmLists {
    QStringList kex;
    QStringList hostKeys;
    QStringList ciphers;
    QStringList macs;
};

// What a session offers, and what it cannot offer of what the user's configuration asks for.
struct AlgorithmChoice {
    AlgorithmLists offered;
    // A kind the configuration names only algorithms of that the library lacks: "MACs", and the
    // names asked for. Empty when every kind has something to offer.
    QString kindWithoutMatch;
    QStringList wanted;
    QStringList usable;  // what the library has of that kind
    bool ok() const { return kindWithoutMatch.isEmpty(); }
};

// The order the session offers when the configuration leaves a kind to ssh's defaults: AES-GCM
// first (the library ciphers a packet in one call, and GCM needs no separate MAC), then AES-CTR
// with the encrypt-then-MAC MACs, chacha20-poly1305 last (the library's own is plain C);
// curve25519 first among the key exchanges. The same set as OpenSSH's own defaults, in our order.
AlgorithmLists preferredAlgorithms();

// Each kind in the order it is offered: what the configuration (ssh -G) names where it names its
// own, within what the library has and in the configuration's order; otherwise our order of what
// the library has. Host keys the user has on record come first unless the configuration orders
// them, as OpenSSH does, so a known server is not asked about under another key type.
AlgorithmChoice chooseAlgorithms(const OpenSshHostConfig &config, const AlgorithmLists &supported,
                                 const QStringList &recordedHostKeys);

// What this build's libssh2 has.
AlgorithmLists supportedAlgorithms(LIBSSH2_SESSION *session);
// Sets the session's preferences (the same for both directions); call before the handshake.
// False when libssh2 refused a list.
bool offerAlgorithms(LIBSSH2_SESSION *session, const AlgorithmLists &offered);

// What the handshake agreed on.
struct NegotiatedAlgorithms {
    QString kex;
    QString hostKey;
    QString cipher;
    QString mac;
};
NegotiatedAlgorithms negotiatedAlgorithms(LIBSSH2_SESSION *session);

} // namespace tarnwick
