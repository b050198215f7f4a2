// The shared container behind object and array values; only the value type
// and the reader see it.
#pragma once

#include "codec/jsonvalue.h"

#include <QAtomicInt>
#include <QHash>
#include <vector>

struct JsonValue::Container
{
    // Objects with more members than this get a hash index for look-up and
    // the duplicate check; rows are smaller and a linear scan is faster there.
    static constexpr size_t IndexThreshold = 24;

    QAtomicInt ref{1};
    std::vector<JsonValue> values;
    std::vector<QString> keys; // objects only, parallel to values
    QHash<QString, int> index; // objects above IndexThreshold only

    // Position of key in keys, or -1.
    int find(const QString &key) const
    {
        if (!index.isEmpty())
            return index.value(key, -1);
        const qsizetype length = key.size();
        const QChar *data = key.constData();
        for (size_t i = 0; i < keys.size(); ++i) {
            const QString &k = keys[i];
            if (k.size() == length
                && (k.constData() == data
                    || std::equal(data, data + length, k.constData())))
                return int(i);
        }
        return -1;
    }

    // Adds a member whose key is known not to be present yet.
    void addMember(QString key, JsonValue value)
    {
        keys.push_back(std::move(key));
        values.push_back(std::move(value));
        if (keys.size() > IndexThreshold) {
            if (index.isEmpty()) {
                index.reserve(qsizetype(keys.size()) * 2);
                for (size_t i = 0; i < keys.size(); ++i)
                    index.insert(keys[i], int(i));
            } else {
                index.insert(keys.back(), int(keys.size() - 1));
            }
        }
    }
};
