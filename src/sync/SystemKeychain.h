#pragma once

#include "sync/KeychainBackend.h"

// The desktop keychain (Secret Service or KWallet) through QtKeychain. Never falls back
// to storing secrets in plain text.
class SystemKeychain final : public KeychainBackend
{
public:
    void read(const QString &service, const QString &key, ReadDone done) override;
    void write(const QString &service, const QString &key, const QByteArray &data, WriteDone done) override;
    void remove(const QString &service, const QString &key, RemoveDone done) override;
};
