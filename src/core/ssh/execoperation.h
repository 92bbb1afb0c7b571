#pragma once

#include "ssh/operation.h"
#include "ssh/sshhandles.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace tarnwick {

// How a command on the server ended.
struct CommandOutcome {
    enum class Start { Started, NoChannel, ExecRefused };
    Start start = Start::NoChannel;
    bool exited = false;        // the command's exit status came
    int exitStatus = -1;
    QString exitSignal;         // "TERM" where a signal ended it
    QByteArray errors;          // standard error, when kept (up to errorLimit bytes)
    bool connectionLost = false;
    bool cancelled = false;
    bool outputCut = false;     // more output came than the limit: the command was ended
};

// One command on the server over an exec channel of its own, without waiting: the channel is
// opened, the command started, its output read as it comes (handed to `output` piece by piece,
// or kept whole up to outputLimit bytes), its end awaited and the channel closed, each a step.
// A cancel sends the command's processes TERM (OpenSSH's "signal" request: the server waits for
// a command to end before it closes its channel) and closes the channel; the operation is
// finished once the channel is closed.
class ExecOperation : public Operation
{
public:
    struct Settings {
        QByteArray command;           // the server's bytes
        bool keepErrors = false;      // read standard error (else libssh2 drops it as it comes)
        qsizetype errorLimit = 4096;
        qsizetype outputLimit = 64 * 1024 * 1024;  // kept output beyond this ends the command
        // Called with each piece of standard output as it arrives; unset: kept in output().
        std::function<void(const char *data, qsizetype size)> output;
        // With keepErrors, called with each piece of standard error; unset: kept in the outcome.
        std::function<void(const char *data, qsizetype size)> errors;
        // The command may say nothing for long (a digest of a large file): its silence is no
        // stall of the session (the step says Parked, not Waiting).
        bool mayBeSilent = false;
    };

    ExecOperation(LIBSSH2_SESSION *session, Settings settings);
    ~ExecOperation() override;

    OperationStep step() override;
    void endLost() override;

    const CommandOutcome &outcome() const { return m_outcome; }
    const QByteArray &output() const { return m_output; }
    bool started() const { return m_stage > Stage::Starting; }

private:
    enum class Stage { Opening, Starting, Reading, Signalling, Closing, Done };

    OperationStep open();
    OperationStep startCommand();
    OperationStep read();
    OperationStep signal();
    OperationStep close();
    OperationStep finish(OperationStep step);
    bool readStream(int stream, bool &moved);

    LIBSSH2_SESSION *m_session;
    Settings m_settings;
    ChannelPtr m_channel;
    Stage m_stage = Stage::Opening;
    CommandOutcome m_outcome;
    QByteArray m_output;
};

} // namespace tarnwick
