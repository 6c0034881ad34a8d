#pragma once

#include <QByteArray>
#include <QString>

namespace tervan::testserver {
class TestServer;
}

// The earlier submissions the server holds for a practice's devices with an
// open defect: each such device as the practice sent it before the defect was
// found (every file seeded by DemoDeviceSeeder, dated up to the day before the
// defect was registered, side files stamped with the upload date), packed into
// the device archive with the practice id as password. The server then
// reports the device as submitted and hands out its archive, so a practice
// that signs in restores the reference picture and the side files by
// download, as a real one does. The demo server and the end-to-end test share it.
class DemoSubmission {
public:
    static bool AddTo(tervan::testserver::TestServer& server, const QByteArray& indexJson, QString* error = nullptr);
};
