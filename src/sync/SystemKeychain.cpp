/*
 * Runs each keychain operation as a QtKeychain job for the given service and key with the insecure
 * fallback switched off, and hands its outcome to the callback from the job's finished signal, so
 * every result arrives asynchronously. Reading yields the stored bytes, or nullopt on any error;
 * writing yields success and the error text; removing also counts a missing entry or a missing
 * backend as success.
 */
#include "sync/SystemKeychain.h"

#include <qt6keychain/keychain.h>

void SystemKeychain::read(const QString &service, const QString &key, ReadDone done)
{
    auto *job = new QKeychain::ReadPasswordJob(service);
    // The job deletes itself after finishing, so no caller holds or frees it.
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done)](QKeychain::Job *j) {
        auto *readJob = static_cast<QKeychain::ReadPasswordJob *>(j);
        if (readJob->error() == QKeychain::NoError)
            done(readJob->binaryData());
        else
            done(std::nullopt);
    });
    job->start();
}

void SystemKeychain::write(const QString &service, const QString &key, const QByteArray &data, WriteDone done)
{
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setBinaryData(data);
    QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done)](QKeychain::Job *j) {
        if (done)
            done(j->error() == QKeychain::NoError, j->errorString());
    });
    job->start();
}

void SystemKeychain::remove(const QString &service, const QString &key, RemoveDone done)
{
    auto *job = new QKeychain::DeletePasswordJob(service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done)](QKeychain::Job *j) {
        // No item, or no keychain service at all: nothing is left behind.
        const QKeychain::Error error = j->error();
        const bool ok = error == QKeychain::NoError || error == QKeychain::EntryNotFound
            || error == QKeychain::NoBackendAvailable;
        // A successful removal passes an empty error text rather than the job's; the callback is
        // only called when it is set.
        if (done)
            done(ok, ok ? QString() : j->errorString());
    });
    job->start();
}
