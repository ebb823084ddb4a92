/*
 * Turns each store operation into one keychain job that is awaited and then checked for errors.
 * Every job gets the same service name and its own key, and failures other than a missing entry in
 * a read or removal are thrown as AppError.
 */
#include "platform/keychain_store.h"

#include "common/errors.h"

#include <QCoroSignal>

#include <qt6keychain/keychain.h>

#include <memory>

namespace {

// Runs a started job to its end. The job deletes itself later (auto-delete is on).
QCoro::Task<> finished(QKeychain::Job* job) {
    // Makes the job fail when no secure backend is available, where it could otherwise store the
    // text unencrypted.
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

AppError storeFailure(const QKeychain::Job& job) {
    return AppError::plain(QStringLiteral("secure store: ") + job.errorString());
}

} // namespace

KeychainStore::KeychainStore(QString service) : _service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainStore::read(QString key) {
    auto* job = new QKeychain::ReadPasswordJob(_service);
    job->setKey(key);
    // The job is due for deletion once finished, so its error and text must be read before any
    // further suspension.
    co_await finished(job);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw storeFailure(*job);
    co_return job->textData();
}

QCoro::Task<> KeychainStore::write(QString key, QString value) {
    auto* job = new QKeychain::WritePasswordJob(_service);
    job->setKey(key);
    job->setTextData(value);
    co_await finished(job);
    if (job->error() != QKeychain::NoError)
        throw storeFailure(*job);
}

QCoro::Task<> KeychainStore::remove(QString key) {
    auto* job = new QKeychain::DeletePasswordJob(_service);
    job->setKey(key);
    co_await finished(job);
    // A missing entry counts as removed, so removing a key twice succeeds.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw storeFailure(*job);
}
