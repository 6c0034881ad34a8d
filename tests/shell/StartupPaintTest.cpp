// The window is painted before the first blocking call at start, so a server that does not
// answer never leaves an empty window.
#include "tests/shell/ShellTestSupport.h"

#include "tests/support/RestTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QWindow>

using tervan::testserver::Endpoint;

namespace {

// Renders the window whenever it is painted, noting whether the server was asked yet.
class PaintWatcher : public QObject {
public:
    PaintWatcher(QWidget* window, tervan::testserver::TestServer& server) : m_window(window), m_server(server) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Paint && !m_inside
            && m_server.RequestCount(Endpoint::AuthTest) == 0) {
            m_inside = true;
            m_window->removeEventFilter(this);
            QCoreApplication::sendEvent(m_window, event); // paint as usual, then look at the result
            image = m_window->grab().toImage();
            m_inside = false;
            return true;
        }
        return false;
    }
    QImage image;

private:
    QWidget* m_window;
    tervan::testserver::TestServer& m_server;
    bool m_inside = false;
};

} // namespace

TEST(StartupPaintTest, BackgroundAndSignInTextsArePaintedBeforeTheSessionCheck)
{
    RestTestEnvironment env;
    ASSERT_TRUE(env.SignIn());
    RecordingUiServices ui;
    ui.answers = {QMessageBox::Cancel}; // no practice data on this server: no retry
    FakePartsLog parts;
    TfmBRQClientMain w(std::make_unique<FakeParts>(&parts));
    w.resize(1280, 800);
    w.show();
    // As the program's start does: the first check waits until the window can be seen.
    for (int i = 0; i < 100 && !(w.windowHandle() && w.windowHandle()->isExposed()); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(w.windowHandle() && w.windowHandle()->isExposed());
    PaintWatcher watcher(&w, env.Server());
    w.installEventFilter(&watcher);
    w.StartSession();
    EXPECT_EQ(env.Server().RequestCount(Endpoint::AuthTest), 1u);
    ASSERT_FALSE(watcher.image.isNull()) << "nothing was painted before the check";
    const QImage image = watcher.image.convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(QColor(image.pixel(5, image.height() - 5)), QColor(0x33, 0x33, 0x33));
    // The white title near the top, centred.
    bool white = false;
    for (int y = 28; y < 60 && !white; ++y)
        for (int x = 400; x < 880 && !white; ++x)
            white = QColor(image.pixel(x, y)) == QColor(Qt::white);
    EXPECT_TRUE(white);
}
