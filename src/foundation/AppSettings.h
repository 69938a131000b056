#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

// The user's preferences under dotted keys ("appearance.theme", "backup.enabled", ...),
// kept in an INI file in the standard configuration folder. Every writer goes through the
// one shared instance so that `changed` reaches every reader at once.
class AppSettings : public QObject
{
    Q_OBJECT
public:
    // The application-wide instance (created on first use).
    static AppSettings &shared();

    // An instance over a given INI file; for tests and tools.
    explicit AppSettings(const QString &iniPath, QObject *parent = nullptr);

    bool contains(const QString &key) const;
    QVariant value(const QString &key, const QVariant &fallback = QVariant()) const;
    QString string(const QString &key, const QString &fallback = QString()) const;
    // The INI backend stores text, so booleans are read explicitly: "true"/"1" and
    // "false"/"0" (any case); anything else, or a missing key, gives `fallback`.
    bool boolean(const QString &key, bool fallback) const;

    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    QString fileName() const;

signals:
    void changed(const QString &key);

private:
    AppSettings();
    QSettings m_settings;
};
