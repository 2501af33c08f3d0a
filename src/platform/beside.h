#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>
#include <utility>

namespace platform {

// Runs `work` on a pooled thread and hands its result to `done` on `owner`'s
// thread. When the owner is gone before the work ends, `done` is never called:
// the watcher goes with its owner.
template <typename Work, typename Done>
void runBeside(QObject *owner, Work work, Done done) {
  using Result = std::invoke_result_t<Work>;
  auto *watcher = new QFutureWatcher<Result>(owner);
  QObject::connect(watcher, &QFutureWatcher<Result>::finished, owner,
                   [watcher, done = std::move(done)]() mutable {
                     watcher->deleteLater();
                     done(watcher->result());
                   });
  watcher->setFuture(QtConcurrent::run(std::move(work)));
}

} // namespace platform
