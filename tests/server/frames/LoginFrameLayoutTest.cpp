// A failure text of any length never runs into the fields: they move down and the frame grows.
#include "server/frames/TfrmLogin.h"
#include "server/rest/TBRQRestConnectionClass.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

TEST(LoginFrameLayoutTest, FailureTextStaysAboveTheUserNameAtAnyLength)
{
    const QString messages[] = {
        QString(),
        QStringLiteral("Fehler bei der Anmeldung. Code: 401"),
        TBRQRestConnectionClass::ServerUnreachableText,
        QStringLiteral("Eine sehr lange Fehlermeldung des Servers, die über viele Zeilen umbricht. ").repeated(6),
    };
    TfrmLogin frame(nullptr);
    for (const QString& message : messages) {
        frame.SetMessage(message);
        const int labelTop = frame.UserLabel()->y();
        EXPECT_LE(frame.MessageBottom() + 8, labelTop) << message.toStdString();
        EXPECT_LE(labelTop + frame.UserLabel()->height() + 8, frame.UserEdit()->y() + 1);
        EXPECT_GT(frame.PasswordEdit()->y(), frame.UserEdit()->y() + frame.UserEdit()->height());
        EXPECT_LE(frame.ButtonRect().bottom, frame.height()) << message.toStdString();
        EXPECT_EQ(frame.width(), 305);
        if (message.isEmpty()) {
            // Without a message the frame keeps its designed layout.
            EXPECT_EQ(frame.height(), 321);
            EXPECT_EQ(frame.UserEdit()->y(), 147);
        }
    }
}
