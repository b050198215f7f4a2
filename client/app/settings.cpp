/*
 * Reads and writes settings in group "config" of a QSettings store opened afresh for each call.
 * The store is either the per-user one under the application title or the INI file set for tests.
 */
#include "app/settings.h"

#include "app/appglobals.h"

#include <QSettings>

#include <memory>

namespace {

QString &SettingsFile()
{
    static QString path;
    return path;
}

std::unique_ptr<QSettings> OpenStore()
{
    std::unique_ptr<QSettings> store;
    if (SettingsFile().isEmpty())
        store = std::make_unique<QSettings>(AppTitle(), AppTitle());
    else
        store = std::make_unique<QSettings>(SettingsFile(), QSettings::IniFormat);
    // The "config" group makes each key stored as config/key.
    store->beginGroup(QStringLiteral("config"));
    return store;
}

} // namespace

QVariant GetSetting(const QString &key, const QVariant &defaultValue)
{
    return OpenStore()->value(key, defaultValue);
}

void SaveSetting(const QString &key, const QVariant &value)
{
    // The store is written out when the QSettings is destroyed on return.
    OpenStore()->setValue(key, value);
}

void SetSettingsFile(const QString &path)
{
    SettingsFile() = path;
}
