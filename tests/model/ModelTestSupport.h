/*
 * Helpers shared by the model tests: parsing JSON, loading fixtures, reading and writing whole
 * files, and redirecting the application-data folder. ParseOrFail and LoadFixture record a test
 * failure and carry on with a usable value, while ReadAll and WriteAll leave it to the caller to
 * notice a failure.
 */
#pragma once

#include "foundation/core/JsonReader.h"
#include "foundation/core/JsonValue.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace modeltest {

// EXPECT does not stop the test, so a default value is returned when parsing fails.
inline JsonValue ParseOrFail(const QByteArray& json)
{
    QString error;
    const std::optional<JsonValue> value = ParseJson(json, &error);
    EXPECT_TRUE(value.has_value()) << error.toStdString();
    return value ? *value : JsonValue();
}

inline JsonValue LoadFixture(const QString& name)
{
    QFile file(QStringLiteral(TERVAN_TEST_DATA_DIR "/model/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return ParseOrFail(file.readAll());
}

// An unreadable file gives a null array, which compares equal to the content of an empty file.
inline QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Existing content is truncated, and a short write counts as failure.
inline bool WriteAll(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Points the common application-data folder at a temporary folder for the
// test's lifetime, so the client data folder lies inside it.
class ScopedDataFolder {
public:
    // The initializers save the old value before the body overwrites it.
    ScopedDataFolder()
        : m_had(qEnvironmentVariableIsSet("TERVAN_COMMON_APPDATA")),
          m_old(qgetenv("TERVAN_COMMON_APPDATA"))
    {
        qputenv("TERVAN_COMMON_APPDATA", m_dir.path().toUtf8());
    }
    ~ScopedDataFolder()
    {
        // A variable that was set but empty is restored as empty, not removed.
        if (m_had)
            qputenv("TERVAN_COMMON_APPDATA", m_old);
        else
            qunsetenv("TERVAN_COMMON_APPDATA");
    }
    // A copy would restore the environment a second time.
    ScopedDataFolder(const ScopedDataFolder&) = delete;
    ScopedDataFolder& operator=(const ScopedDataFolder&) = delete;

    QString Root() const { return m_dir.path(); }
    QString ClientDataDir() const { return m_dir.path() + QStringLiteral("/vedavizavudi"); }

private:
    QTemporaryDir m_dir;
    bool m_had;
    QByteArray m_old;
};

} // namespace modeltest
