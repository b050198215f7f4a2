// Per-user settings: section "config" under the application title.
#pragma once

#include <QString>
#include <QVariant>

QVariant GetSetting(const QString &key, const QVariant &defaultValue = QVariant());
void SaveSetting(const QString &key, const QVariant &value);

// Tests keep their settings in a file of their own (INI format); an empty path
// restores the per-user store.
void SetSettingsFile(const QString &path);
