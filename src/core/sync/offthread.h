#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace tarnwick {

// Runs `work` on a pool thread and hands its result to `done(receiver, result)` on the window's
// thread, unless the receiver is gone by then.
template <typename Receiver, typename Work, typename Done>
void runOffThread(Receiver *receiver, Work work, Done done)
{
    QPointer<Receiver> guard(receiver);
    QThreadPool::globalInstance()->start([guard, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done = std::move(done), result = std::move(result)]() mutable {
                if (guard)
                    done(guard.data(), std::move(result));
            },
            Qt::QueuedConnection);
    });
}

} // namespace tarnwick
