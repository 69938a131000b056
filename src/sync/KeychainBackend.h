#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

// A store of small secrets keyed by service and key. The desktop keychain answers
// asynchronously, so every operation reports through a callback (which may be empty);
// callers never wait in a nested event loop.
class KeychainBackend
{
public:
    using ReadDone = std::function<void(std::optional<QByteArray>)>;
    using WriteDone = std::function<void(bool ok, const QString &error)>;
    // `ok` also when there was nothing to remove.
    using RemoveDone = std::function<void(bool ok, const QString &error)>;

    virtual ~KeychainBackend() = default;
    virtual void read(const QString &service, const QString &key, ReadDone done) = 0;
    virtual void write(const QString &service, const QString &key, const QByteArray &data, WriteDone done) = 0;
    virtual void remove(const QString &service, const QString &key, RemoveDone done) = 0;
};

// A keychain held in memory, answering at once. Used by tests and where no keychain
// service exists; `available` false makes every operation fail as a missing service would.
class MemoryKeychain final : public KeychainBackend
{
public:
    bool available = true;
    QHash<QString, QByteArray> items; // "service/key" -> data

    static QString slot(const QString &service, const QString &key) { return service + u'/' + key; }

    void read(const QString &service, const QString &key, ReadDone done) override
    {
        const QString k = slot(service, key);
        done(available && items.contains(k) ? std::optional<QByteArray>(items.value(k)) : std::nullopt);
    }
    void write(const QString &service, const QString &key, const QByteArray &data, WriteDone done) override
    {
        if (available)
            items.insert(slot(service, key), data);
        if (done)
            done(available, available ? QString() : QStringLiteral("no keychain service"));
    }
    void remove(const QString &service, const QString &key, RemoveDone done) override
    {
        // Without a service nothing can be stored there either: nothing to remove.
        if (available)
            items.remove(slot(service, key));
        if (done)
            done(true, QString());
    }
};
