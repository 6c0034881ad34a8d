/*
 * Checks dictation from the settings file to the button, with a shell script in place of the
 * helper program. The script is installed under the helper's name in a temporary Tools folder
 * found through the test registry, and it notes its starts, arguments, key and orderly end in
 * files there. Tests write a scenario of report lines, start the wrapper or the button, and
 * compare state, status text and those files. StartSpeechHelper blocks until the helper reports
 * ready, fails, ends or times out, so results can be checked right after it returns.
 */
#include "foundation/ui/controls/TAppPathHelperTools.h"
#include "foundation/ui/controls/TAzureSpeechWrapperClass.h"
#include "foundation/ui/controls/TMorlatSpeechButton.h"
#include "foundation/settings/TCowCodeClass.h"
#include "foundation/settings/TSimpleXMLInterface.h"
#include "tests/support/TestDataFolders.h"

#include <QBuffer>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Stand-in for the dictation helper: records its arguments and the key it
// read from standard input, then plays scenario.txt ("sleep N", "exit" or a
// report line) and waits until it is ended.
const char kHelperScript[] = R"(#!/bin/sh
dir=$(dirname "$0")
echo $$ >> "$dir/starts.txt"
printf '%s\n' "$@" > "$dir/args.txt"
IFS= read -r key
printf '%s' "$key" > "$dir/key.txt"
trap 'echo closed >> "$dir/closed.txt"; exit 0' TERM
while IFS= read -r line; do
  case "$line" in
    sleep*) sleep ${line#sleep } ;;
    exit) exit 0 ;;
    *) echo "$line" ;;
  esac
done < "$dir/scenario.txt"
while :; do sleep 0.05; done
)";

// Replaces the process-wide settings loader for one test and puts the old one back when it leaves
// scope. It has to exist before InitSpeak is called, as the button takes its settings there.
class ScopedSpeechSettings {
public:
    explicit ScopedSpeechSettings(SpeechServiceSettings settings) : old_(TAzureSpeechWrapperClass::SettingsLoader())
    {
        // The settings are captured by value because the parameter is gone once the constructor
        // returns, while the loader is called later.
        TAzureSpeechWrapperClass::SettingsLoader() = [settings] { return settings; };
    }
    ~ScopedSpeechSettings() { TAzureSpeechWrapperClass::SettingsLoader() = old_; }

private:
    TAzureSpeechWrapperClass::SettingsLoaderFunction old_;
};

// Builds an empty installation whose InstallDir points into the temporary folder. The helper
// itself is missing until a test calls InstallHelper.
class SpeechTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folders.IsValid());
        install = folders.Root() + "/install";
        tools = install + "/Tools";
        ASSERT_TRUE(QDir().mkpath(tools));
        folders.WriteMachineRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\morlat]\n\"InstallDir\"=\"" + install + "\"\n");
        target.resize(200, 40);
    }

    // May be called again within a test to replace the scenario. A failed ASSERT in here leaves
    // only this function and not the calling test.
    void InstallHelper(const QStringList& scenario)
    {
        QFile script(tools + "/morSpeech.exe");
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(kHelperScript);
        script.close();
        // The file is a script despite its name, and the system starts it through its first line
        // only if it is executable.
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile file(tools + "/scenario.txt");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write((scenario.join('\n') + '\n').toUtf8());
    }

    QString Read(const QString& name) const
    {
        QFile f(tools + "/" + name);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(f.readAll());
    }

    // Signal 0 delivers nothing and only asks whether the process exists. The check for pid > 0
    // matters because 0 would address the test's own process group. An ended child that nobody has
    // waited for still counts as existing, so false means it was cleaned up as well.
    static bool Alive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

    TestDataFolders folders;
    QString install;
    QString tools;
    QLineEdit target;
};

TEST(SpeechErrorText, KnownAndUnknownCodes)
{
    // The codes have their top bit set and are therefore negative as qint32, hence the casts from
    // unsigned values.
    EXPECT_EQ(SpeechErrorText(qint32(0x8E210002u)), "Mikrofon nicht verfügbar");
    EXPECT_EQ(SpeechErrorText(qint32(0x80070057u)), "Ungültiges Argument");
    EXPECT_EQ(SpeechErrorText(qint32(0x8E20000Cu)), "Limit überschritten");
    EXPECT_EQ(SpeechErrorText(qint32(0x8E200006u)), "Ungülitger Service");
    EXPECT_EQ(SpeechErrorText(5), "Unknown");
    EXPECT_EQ(SpeechErrorText(0), "Unknown");
}

TEST_F(SpeechTest, HelperLiesInTheToolsFolder)
{
    TAppPathHelperTools helperTools;
    // Only the path is built here. Neither file exists in this test, so a path is no proof that
    // the helper is installed.
    EXPECT_EQ(helperTools.GetSpeechExePath(), tools + "/morSpeech.exe");
    EXPECT_EQ(helperTools.GetToolsFolderFile("other.exe", true), tools + "/other.exe");
    folders.WriteMachineRegistry("");
    // With InstallDir gone from the registry the result is empty, not a relative path.
    EXPECT_EQ(TAppPathHelperTools().GetSpeechExePath(), "");
}

TEST_F(SpeechTest, StartHandsTheKeyOnStdinAndWaitsForReady)
{
    // Report 1 3 announces that the microphone is being set up, 1 1 that it is ready. The pause
    // between them proves that the start waits for the second and is not content with the first.
    InstallHelper({"1 3", "sleep 0.1", "1 1"});
    TAzureSpeechWrapperClass wrapper(&target);
    wrapper.TargetControl = &target;
    wrapper.SpeechActive = true;
    // Blanks and the leading dashes of the last word would be split or taken for options on a
    // command line. They must arrive unchanged on standard input.
    wrapper.AccessKey = "geheim 123 --key";
    wrapper.SpeechMode = 2;
    QStringList events;
    wrapper.OnMicInit = [&](QObject*) { events << "init"; };
    wrapper.OnMicReady = [&](QObject*) { events << "ready"; };

    ASSERT_TRUE(wrapper.StartSpeechHelper());
    EXPECT_EQ(wrapper.HelperState, 2);
    EXPECT_EQ(wrapper.StatusText, "Mic active and ready");
    EXPECT_EQ(events, (QStringList{"init", "ready"}));

    const QStringList args = Read("args.txt").split('\n', Qt::SkipEmptyParts);
    // Two numbers and then the speech mode, one per line. The key must not be among them, since
    // other processes can read a command line.
    ASSERT_EQ(args.size(), 3);
    bool ok1 = false, ok2 = false;
    args[0].toULongLong(&ok1);
    args[1].toULongLong(&ok2);
    EXPECT_TRUE(ok1 && ok2);
    EXPECT_EQ(args[2], "2");
    EXPECT_EQ(Read("key.txt"), "geheim 123 --key");
    EXPECT_FALSE(Read("args.txt").contains("geheim"));

    // Fetched before the stop, which resets the wrapper's own process id to 0.
    const qint64 pid = wrapper.HelperProcessId();
    EXPECT_TRUE(Alive(pid));
    wrapper.StopSpeechHelper();
    EXPECT_EQ(wrapper.HelperProcessId(), 0);
    EXPECT_FALSE(Alive(pid));
}

TEST_F(SpeechTest, NothingStartsWithoutServiceKeyTargetOrHelper)
{
    InstallHelper({"1 1"});
    TAzureSpeechWrapperClass wrapper(&target);
    wrapper.TargetControl = &target;
    // From here on one condition at a time is missing while the others hold, so each refusal has a
    // single cause.
    wrapper.SpeechActive = false;
    wrapper.AccessKey = "k";
    EXPECT_FALSE(wrapper.StartSpeechHelper());
    wrapper.SpeechActive = true;
    wrapper.AccessKey.clear();
    EXPECT_FALSE(wrapper.StartSpeechHelper());
    wrapper.AccessKey = "k";
    wrapper.TargetControl = nullptr;
    EXPECT_FALSE(wrapper.StartSpeechHelper());
    // The helper notes each start, so an empty file shows that no process was launched at all.
    EXPECT_EQ(Read("starts.txt"), "");

    wrapper.TargetControl = &target;
    QFile::remove(tools + "/morSpeech.exe");
    EXPECT_FALSE(wrapper.StartSpeechHelper());
    // The missing program has its own state, -1, apart from the states a started helper reports.
    EXPECT_EQ(wrapper.HelperState, -1);
}

TEST_F(SpeechTest, ClosedOrVanishedHelperEndsTheWait)
{
    InstallHelper({"1 3", "1 2"});
    TAzureSpeechWrapperClass wrapper(&target);
    wrapper.TargetControl = &target;
    wrapper.SpeechActive = true;
    wrapper.AccessKey = "k";
    EXPECT_FALSE(wrapper.StartSpeechHelper());
    // The report 1 2 says that the microphone was closed. It ends the wait as a failure with state
    // 1, and the helper is stopped as well.
    EXPECT_EQ(wrapper.HelperState, 1);
    EXPECT_EQ(wrapper.StatusText, "Mic closed");
    EXPECT_EQ(wrapper.HelperProcessId(), 0);

    // The same wrapper is used again, now with a helper that quits without a closing report. The
    // wait must notice the ended process, and the state falls back to 0.
    InstallHelper({"1 3", "exit"});
    EXPECT_FALSE(wrapper.StartSpeechHelper());
    EXPECT_EQ(wrapper.HelperState, 0);
}

TEST_F(SpeechTest, SilentHelperTimesOutAndIsEnded)
{
    // Neither malformed nor unknown reports may end the wait or count as ready. After them the
    // script idles for ever, so only the timeout can end the start.
    InstallHelper({"1 3", "garbage line", "7 7 7"});
    TAzureSpeechWrapperClass wrapper(&target);
    wrapper.TargetControl = &target;
    wrapper.SpeechActive = true;
    wrapper.AccessKey = "k";
    // Shortened to keep the test quick.
    wrapper.StartTimeoutMs = 400;
    EXPECT_FALSE(wrapper.StartSpeechHelper());
    EXPECT_EQ(wrapper.HelperProcessId(), 0);
    // The wrapper has already forgotten the process id, so it is taken from the helper's own
    // notes.
    const qint64 pid = Read("starts.txt").trimmed().toLongLong();
    EXPECT_FALSE(Alive(pid));
}

TEST_F(SpeechTest, SecondStartDuringTheWaitIsRefused)
{
    InstallHelper({"1 3", "sleep 0.4", "1 1"});
    TAzureSpeechWrapperClass wrapper(&target);
    wrapper.TargetControl = &target;
    wrapper.SpeechActive = true;
    wrapper.AccessKey = "k";
    // Starts as true, so the check below fails if the timer never fires.
    bool inner = true;
    // The timer fires while the outer call is still waiting, which works because that wait keeps
    // the event loop running. A second click on a button would come in the same way. 100 ms lies
    // well inside the helper's pause of 400 ms.
    QTimer::singleShot(100, [&] {
        EXPECT_TRUE(wrapper.IsWaitingForHelper());
        inner = wrapper.StartSpeechHelper();
    });
    EXPECT_TRUE(wrapper.StartSpeechHelper());
    EXPECT_FALSE(inner);
    // One noted start: the refused call launched no second helper and did not disturb the first.
    EXPECT_EQ(Read("starts.txt").split('\n', Qt::SkipEmptyParts).size(), 1);
    wrapper.StopSpeechHelper();
}

TEST_F(SpeechTest, ButtonHiddenWhenTheServiceIsOff)
{
    ScopedSpeechSettings settings({false, "k"});
    QWidget form;
    auto* button = new TMorlatSpeechButton(&form);
    button->InitSpeak(&target, 1);
    EXPECT_TRUE(button->isHidden());
    ASSERT_NE(button->SpeechWrapper, nullptr);
    // The wrapper is a child of the target control and not of the button, so it is deleted
    // together with the control it writes to.
    EXPECT_EQ(button->SpeechWrapper->parentWidget(), &target);
    EXPECT_EQ(button->SpeechWrapper->SpeechMode, 1);
}

TEST_F(SpeechTest, ButtonWithEmptyKeyStaysVisibleAndStartsNothing)
{
    InstallHelper({"1 1"});
    // The service is on but has no key. Unlike a service that is off, this leaves the button
    // visible, and a click quietly does nothing.
    ScopedSpeechSettings settings({true, ""});
    QWidget form;
    auto* button = new TMorlatSpeechButton(&form);
    int boxes = 0;
    // Replaces the modal box, which would block the test, and counts the calls.
    button->ShowMessage = [&](QWidget*, const QString&, const QString&) { ++boxes; };
    button->InitSpeak(&target, 0);
    EXPECT_FALSE(button->isHidden());
    button->StartSpeaking();
    EXPECT_FALSE(button->IsSpeaking);
    EXPECT_EQ(button->SpeakHintWindow, nullptr);
    EXPECT_EQ(boxes, 0);
    EXPECT_EQ(Read("starts.txt"), "");
}

TEST_F(SpeechTest, ButtonTogglesDictationWithImageAndHint)
{
    InstallHelper({"1 3", "1 1"});
    ScopedSpeechSettings settings({true, "k"});
    QWidget form;
    form.resize(300, 200);
    auto* button = new TMorlatSpeechButton(&form);
    button->setGeometry(20, 100, 80, 30);
    // While dictating the button shows image 1 and keeps 0 in SavedImageIndex. After the stop the
    // saved image returns and SavedImageIndex goes back to -1, meaning nothing is saved.
    button->ImageIndex = 0;
    button->SpeakingImageIndex = 1;
    button->InitSpeak(&target, 0);

    button->StartSpeaking();
    ASSERT_TRUE(button->IsSpeaking);
    EXPECT_EQ(button->ImageIndex, 1);
    EXPECT_EQ(button->SavedImageIndex, 0);
    ASSERT_NE(button->SpeakHintWindow, nullptr);
    EXPECT_EQ(button->SpeakHintWindow->text(), "Sie können jetzt sprechen");
    const QPoint p = button->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(button->SpeakHintWindow->geometry().left(), p.x());
    // The hint ends 16 pixels above the button. QRect::bottom() is the last row inside the
    // rectangle, so 1 is added to get the edge.
    EXPECT_EQ(button->SpeakHintWindow->geometry().bottom() + 1, p.y() - 16);
    const qint64 pid = button->SpeechWrapper->HelperProcessId();
    EXPECT_TRUE(Alive(pid));

    // Again: stops (auto toggle).
    button->StartSpeaking();
    EXPECT_FALSE(button->IsSpeaking);
    EXPECT_EQ(button->ImageIndex, 0);
    EXPECT_EQ(button->SavedImageIndex, -1);
    EXPECT_EQ(button->SpeakHintWindow, nullptr);
    EXPECT_FALSE(Alive(pid));
    // The script writes this only from its TERM handler, so the helper was asked to end and not
    // killed outright.
    EXPECT_TRUE(Read("closed.txt").contains("closed"));
}

TEST_F(SpeechTest, SpeakingImageMinusOneKeepsTheImage)
{
    InstallHelper({"1 1"});
    ScopedSpeechSettings settings({true, "k"});
    QWidget form;
    auto* button = new TMorlatSpeechButton(&form);
    // SpeakingImageIndex is left at its default, so starting must not switch the image and
    // stopping must not restore a wrong one.
    button->ImageIndex = 3;
    button->InitSpeak(&target, 0);
    button->StartSpeaking();
    ASSERT_TRUE(button->IsSpeaking);
    EXPECT_EQ(button->ImageIndex, 3);
    button->StopSpeaking();
    EXPECT_EQ(button->ImageIndex, 3);
}

TEST_F(SpeechTest, HelperErrorShowsTheBoxThenClosesTheHelper)
{
    // Report 4 carries an error code, here in hexadecimal. The script then idles, so the helper is
    // still there unless the program ends it.
    InstallHelper({"1 3", "4 0x8E210002"});
    ScopedSpeechSettings settings({true, "k"});
    QWidget form;
    auto* button = new TMorlatSpeechButton(&form);
    QString caption, text;
    bool helperAliveDuringBox = false;
    button->ShowMessage = [&](QWidget* owner, const QString& c, const QString& t) {
        EXPECT_EQ(owner, button);
        caption = c;
        text = t;
        // Recorded inside the callback to pin the order: the message appears first, and the helper
        // is closed only after the user has dismissed it.
        helperAliveDuringBox = Alive(Read("starts.txt").trimmed().toLongLong());
    };
    button->InitSpeak(&target, 0);
    button->StartSpeaking();
    EXPECT_FALSE(button->IsSpeaking);
    EXPECT_EQ(caption, "morlat Speech");
    EXPECT_EQ(text, "Es ist ein Fehler aufgetreten.\nMikrofon nicht verfügbar");
    EXPECT_EQ(button->LastSpeechError, "Mikrofon nicht verfügbar");
    EXPECT_TRUE(helperAliveDuringBox);
    EXPECT_EQ(button->SpeechWrapper->StatusText, "Error: Mikrofon nicht verfügbar");
    // The error state 3 and its status text remain after the helper is closed, so the cause can
    // still be read.
    EXPECT_EQ(button->SpeechWrapper->HelperState, 3);
    EXPECT_FALSE(Alive(Read("starts.txt").trimmed().toLongLong()));
    EXPECT_TRUE(Read("closed.txt").contains("closed"));
}

TEST_F(SpeechTest, UnknownErrorCodeReadsUnknown)
{
    // The code may also be decimal. 5 is not in the table of texts, yet it still ends the wait as
    // an error.
    InstallHelper({"4 5"});
    TAzureSpeechWrapperClass wrapper(&target);
    wrapper.TargetControl = &target;
    wrapper.SpeechActive = true;
    wrapper.AccessKey = "k";
    QString reported;
    wrapper.OnErrorOccured = [&](const QString& t) { reported = t; };
    EXPECT_FALSE(wrapper.StartSpeechHelper());
    EXPECT_EQ(reported, "Unknown");
    EXPECT_EQ(wrapper.StatusText, "Error: Unknown");
}

TEST_F(SpeechTest, StopEndsOnlyOurOwnHelper)
{
    InstallHelper({"1 1"});
    // Another program of the same name, not started by the wrapper.
    QProcess other;
    other.start(tools + "/morSpeech.exe", {"0", "0", "0"});
    ASSERT_TRUE(other.waitForStarted(3000));
    // The script waits for a key line before it goes on, so it gets one here just as the wrapper
    // would send it.
    other.write("x\n");
    other.closeWriteChannel();

    ScopedSpeechSettings settings({true, "k"});
    QWidget form;
    auto* button = new TMorlatSpeechButton(&form);
    button->InitSpeak(&target, 0);
    button->StartSpeaking();
    ASSERT_TRUE(button->IsSpeaking);
    const qint64 ours = button->SpeechWrapper->HelperProcessId();
    button->StopSpeaking();
    EXPECT_FALSE(Alive(ours));
    // The wrapper must end the process it started by its id. Searching by program name would take
    // this one down too.
    EXPECT_EQ(other.state(), QProcess::Running);
    other.terminate();
    other.waitForFinished(3000);
}

// The speech settings come from the scrambled "cloudsettings.xml" in the
// "config" folder below the maker's data folder.
class CloudSpeechSettingsTest : public SpeechTest {
protected:
    void WriteCloudSettings(const QByteArray& body)
    {
        const QString data = folders.Root() + "/makerdata";
        // Each call replaces the whole registry content, so InstallDir is written again beside the
        // new DBDir.
        folders.WriteMachineRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\morlat]\n\"InstallDir\"=\"" + install
            + "\"\n\"DBDir\"=\"" + data + "\"\n");
        ASSERT_TRUE(QDir().mkpath(data + "/config"));
        QByteArray plain = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                           "<MorLat_CloudService_Projectfile Version=\"1.0\">" + body + "</MorLat_CloudService_Projectfile>\n";
        // The buffer works directly on plain, so after EncodeStream the same array holds the
        // encoded bytes that go into the file. The default key of TSimpleXMLInterface is used, as
        // for the program's other settings files read that way.
        QBuffer buffer(&plain);
        buffer.open(QIODevice::ReadWrite);
        ASSERT_TRUE(TCowCodeClass().EncodeStream(&buffer, TSimpleXMLInterface::DefaultKey()));
        buffer.close();
        QFile file(data + "/config/cloudsettings.xml");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(plain);
    }
};

TEST_F(CloudSpeechSettingsTest, ActiveSectionGivesKeyAndMissingSectionHidesTheButton)
{
    WriteCloudSettings("<AzureSpeech><Settings><IsCloudServiceActive>1</IsCloudServiceActive>"
                       "<AccessKey>cloud-key</AccessKey></Settings></AzureSpeech>");
    TAzureSpeechWrapperClass wrapper(&target);
    EXPECT_EQ(wrapper.LoadSpeechSettings(), 0);
    EXPECT_TRUE(wrapper.SpeechActive);
    EXPECT_EQ(wrapper.AccessKey, "cloud-key");

    // The file is valid but has no speech section. That counts as switched off, with an empty key,
    // and hides the button.
    WriteCloudSettings("<brq/>");
    QWidget form;
    auto* button = new TMorlatSpeechButton(&form);
    button->InitSpeak(&target, 0);
    EXPECT_TRUE(button->isHidden());
    EXPECT_FALSE(button->SpeechWrapper->SpeechActive);
    EXPECT_EQ(button->SpeechWrapper->AccessKey, "");
}

TEST_F(CloudSpeechSettingsTest, MissingFileLeavesTheServiceOff)
{
    folders.WriteMachineRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\morlat]\n\"DBDir\"=\"" + folders.Root() + "/nodata\"\n");
    TAzureSpeechWrapperClass wrapper(&target);
    // Set to old values on purpose: loading must reset them when there is no file, or a removed
    // configuration would stay in force.
    wrapper.SpeechActive = true;
    wrapper.AccessKey = "old";
    wrapper.LoadSpeechSettings();
    EXPECT_FALSE(wrapper.SpeechActive);
    EXPECT_EQ(wrapper.AccessKey, "");
}

} // namespace
