/*
 * Wraps one INI-backed QSettings store, reads typed values with fallbacks, and emits changed after
 * each write or removal that alters a key.
 */
#include "foundation/AppSettings.h"

AppSettings &AppSettings::shared()
{
    // Allocated once and never deleted, so the instance is not destroyed at exit.
    static AppSettings *instance = new AppSettings();
    return *instance;
}

AppSettings::AppSettings()
    : m_settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Narvelo"),
                 QStringLiteral("Narvelo"))
{
}

AppSettings::AppSettings(const QString &iniPath, QObject *parent)
    : QObject(parent)
    , m_settings(iniPath, QSettings::IniFormat)
{
}

bool AppSettings::contains(const QString &key) const
{
    return m_settings.contains(key);
}

QVariant AppSettings::value(const QString &key, const QVariant &fallback) const
{
    return m_settings.value(key, fallback);
}

QString AppSettings::string(const QString &key, const QString &fallback) const
{
    const QVariant v = m_settings.value(key);
    // A stored empty string is still a valid value and is returned instead of `fallback`.
    return v.isValid() ? v.toString() : fallback;
}

bool AppSettings::boolean(const QString &key, bool fallback) const
{
    const QVariant v = m_settings.value(key);
    if (!v.isValid())
        return fallback;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // Values that are not bools are compared as trimmed lower-case text, so " TRUE " reads true
    // and "yes" gives `fallback`.
    const QString text = v.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
}

void AppSettings::setValue(const QString &key, const QVariant &value)
{
    // Equal values are skipped, so changed fires only on real changes. The contains check is
    // needed because a missing key reads as an invalid QVariant, which would equal an invalid
    // `value`.
    if (m_settings.contains(key) && m_settings.value(key) == value)
        return;
    m_settings.setValue(key, value);
    // sync writes the file before listeners hear of the change.
    m_settings.sync();
    emit changed(key);
}

void AppSettings::remove(const QString &key)
{
    if (!m_settings.contains(key))
        return;
    m_settings.remove(key);
    m_settings.sync();
    emit changed(key);
}

QString AppSettings::fileName() const
{
    return m_settings.fileName();
}
