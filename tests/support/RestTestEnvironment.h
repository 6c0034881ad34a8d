/*
 * Redirects process-wide state to a private test setup in the constructor and resets it in the
 * destructor: environment variables, the executable path and the certificate authority of the REST
 * client. Folders are redirected first, then the server starts, and its certificate and address
 * are passed on to the client side. Tests either sign in through the server with the demo user, or
 * call SignIn to begin with a stored session. As the state is shared by the whole process, only
 * one instance should live at a time.
 */
#pragma once

// A private data folder, a fake program folder and a running REST test server
// on 127.0.0.1, for tests of everything that talks to the server. Include only
// from suites that link the server library.

#include "foundation/core/TNewTools.h"
#include "foundation/platform/ProgramLocation.h"
#include "foundation/settings/MorlatXMLDefine.h"
#include "foundation/settings/TmorlatCloudXMLClass.h"
#include "server/rest/RestAccountSettings.h"
#include "server/rest/RestHttpClient.h"
#include "tools/testserver/TestServer.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <stdexcept>
#include <string>

class RestTestEnvironment {
public:
    static constexpr int kUserId = 42;
    static inline const QString kUserGuid = QStringLiteral("7a1c0e2d-55b4-4d0b-9a77-2f3e1c9d8b60");
    static inline const QString kUserName = QStringLiteral("praxis.test");
    // The quotes, the space and the umlauts mean that this value arrives intact only if it is
    // escaped and encoded correctly along the way.
    static inline const QString kPassword = QStringLiteral("Gehe1m \"Pass\" äö");
    static inline const QString kToken = QStringLiteral("tok-3f9a2c7d81e4b605");

    explicit RestTestEnvironment(tervan::testserver::TestServer::Options options = {}, bool writeServerConfig = true)
        : m_server(WithShortLifetime(options))
    {
        if (!m_dir.isValid())
            throw std::runtime_error("no temporary folder");
        // Both variables are set before the server and the settings code run, so that later folder
        // lookups land in the temporary folder.
        Remember("TERVAN_COMMON_APPDATA", m_dir.filePath(QStringLiteral("common")));
        Remember("TERVAN_USER_APPDATA", m_dir.filePath(QStringLiteral("user")));
        QDir().mkpath(ProgramFolder());
        // Makes the program believe it runs from the temporary folder, the place where
        // WriteServerConfig puts its file.
        SetExecutablePathForTesting(ProgramFolder() + QStringLiteral("/tervan"));
        std::string error;
        if (!m_server.Start(&error))
            throw std::runtime_error("test server did not start: " + error);
        // The certificate is fetched once the server has started, and lets the REST client accept
        // this server's TLS connections.
        RestHttpClient::SetTestCertificateAuthority(QByteArray::fromStdString(m_server.CaCertificatePem()));

        tervan::testserver::DemoUser user;
        user.username = kUserName.toStdString();
        user.password = kPassword.toStdString();
        user.userId = kUserId;
        user.guid = kUserGuid.toStdString();
        user.email = "praxis@example.org";
        user.validated = 1;
        user.firstName = "Paula";
        user.lastName = "Praxis";
        m_server.AddUser(user);
        if (writeServerConfig)
            WriteServerConfig(BaseUrl());
    }

    ~RestTestEnvironment()
    {
        m_server.Stop();
        RestHttpClient::SetTestCertificateAuthority({});
        SetExecutablePathForTesting({});
        // A null value marks a variable that didn't exist before; it is removed again rather than
        // left behind empty.
        for (const auto& [name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name.constData());
            else
                qputenv(name.constData(), value);
        }
    }

    RestTestEnvironment(const RestTestEnvironment&) = delete;
    RestTestEnvironment& operator=(const RestTestEnvironment&) = delete;

    tervan::testserver::TestServer& Server() { return m_server; }
    QString BaseUrl() const { return QString::fromStdString(m_server.BaseUrl()); }
    QString Root() const { return m_dir.path(); }
    QString ProgramFolder() const { return m_dir.filePath(QStringLiteral("bin")); }
    // The client data folder as the program finds it (created).
    QString DataDir() const { return TNewTools().GetClientDataDir(true); }
    QString TokenFile() const { return DataDir() + QStringLiteral("/token.xml"); }
    QString IndexFile() const { return DataDir() + QStringLiteral("/index.json"); }

    // "cnfgsvr.xml" beside the program, naming the server's base URL.
    bool WriteServerConfig(const QString& baseUrl)
    {
        TmorlatCloudXMLClass document;
        if (document.OpenCloudSettings(ProgramFolder() + QStringLiteral("/cnfgsvr.xml"), true, false)
            != MorlatXMLDefine::XML_OK)
            return false;
        // Only the base URL is filled in; the other account fields keep their defaults.
        _MORLAT_CLOUD_AI_SETTINGS_STRUCT account;
        account.BaseURL = baseUrl;
        return document.WriteServiceAccountSettings(account) == 1
            && document.SaveXMLFile() == MorlatXMLDefine::XML_OK;
    }

    // A stored session ("token.xml") that the server accepts.
    bool SignIn(const QString& token = kToken, const QString& userGuid = kUserGuid)
    {
        // The server learns the token before it is written to disk, so both sides agree on it. It
        // belongs to kUserId whatever GUID the caller passes.
        m_server.AddToken(token.toStdString(), kUserId);
        return WriteRestSession(TokenFile(), nullptr, token, std::nullopt, userGuid, QString::number(kUserId));
    }

private:
    static tervan::testserver::TestServer::Options WithShortLifetime(tervan::testserver::TestServer::Options options)
    {
        // Lifetimes of zero, below zero or above 120 seconds become 120, and shorter ones stay: 60
        // remains 60, 300 becomes 120.
        if (options.lifetimeSeconds <= 0 || options.lifetimeSeconds > 120)
            options.lifetimeSeconds = 120;
        return options;
    }

    void Remember(const char* name, const QString& value)
    {
        // The old value has to be read before the next line overwrites it.
        m_saved.emplace_back(QByteArray(name), qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
        qputenv(name, value.toLocal8Bit());
    }

    // Members are destroyed in reverse order, so the folder is declared first and outlasts the
    // server.
    QTemporaryDir m_dir;
    std::vector<std::pair<QByteArray, QByteArray>> m_saved;
    tervan::testserver::TestServer m_server;
};
