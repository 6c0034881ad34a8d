#pragma once

// Shared by the scan tests: the SANE "test" backend set up in a private
// configuration folder (before the first sane_init of the process), settings
// that put every varying test-backend option back to a known value, and a
// recorder for the dialog's questions.

#include "foundation/ui/UiServices.h"
#include "imaging/scan/SaneScanSettings.h"

#include <QString>

#include <deque>
#include <functional>
#include <vector>

namespace ScanTest {

// The first test device of the private configuration.
inline const QString kDevice = QStringLiteral("test:0");
inline const QString kFlatbed = QStringLiteral("Flatbed");
inline const QString kFeeder = QStringLiteral("Automatic Document Feeder");

// The test backend keeps option values per device for the whole process, so
// every acquisition sets all it relies on. 40 x 50 mm at 25 dpi: 39 x 49 pixels.
SaneScanSettings Settings(const QString& source = kFlatbed, const QString& mode = QStringLiteral("Gray"),
    std::vector<std::pair<QString, QString>> extra = {});

// A page that takes seconds to read (one byte per read), so that a cancel
// lands inside it.
SaneScanSettings SlowSettings();

// Spins the event loop until done() holds or the time is up.
bool WaitUntil(const std::function<bool()>& done, int milliseconds = 20000);

class RecordingUi : public UiServices {
public:
    RecordingUi() { UiServices::SetCurrent(this); }
    ~RecordingUi() override { UiServices::SetCurrent(nullptr); }

    struct Question {
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
        QMessageBox::Icon icon;
    };
    QMessageBox::StandardButton Ask(QWidget*, const QString& text, QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton defaultButton, QMessageBox::Icon icon) override
    {
        questions.push_back({text, buttons, defaultButton, icon});
        if (onAsk)
            onAsk();
        if (answers.empty())
            return defaultButton;
        const auto answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::vector<Question> questions;
    std::deque<QMessageBox::StandardButton> answers;
    std::function<void()> onAsk;
};

} // namespace ScanTest
