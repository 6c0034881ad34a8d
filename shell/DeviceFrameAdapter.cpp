/*
 * Passes the main window's calls on to one wizard frame and puts off building its pages until they
 * are needed. AssignDevice notes the device as pending, and EnsureBuilt turns that into the real
 * SetDevice. Calls that need pages run EnsureBuilt first, while queries about unsaved work answer
 * for an unbuilt frame without building it. The read-only wish is kept beside the frame and
 * applied again once the pages exist.
 */
#include "shell/DeviceFrameAdapter.h"

#include "model/TBRQTestClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "shell/TfmBRQClientMain.h"
#include "wizard/TfrmBRQDokumentationTest.h"
#include "wizard/TfrmBRQTestCollectionSub.h"
#include "wizard/TfrmBRQTestSub.h"
#include "wizard/TfrmDeviceTest.h"

#include <QShowEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

DeviceFrameAdapter::DeviceFrameAdapter(TfmBRQClientMain* owner)
    : QWidget(owner)
    , m_owner(owner)
    , m_frame(new TfrmDeviceTest(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);
    // A page saved in the background: the device's row shows its new state.
    connect(m_frame, &TfrmDeviceTest::DeviceStateChanged, this, [this] {
        // Looked up at each signal, since the owner may have no overview at that moment.
        IDevicesOverview* overview = m_owner ? m_owner->DevicesOverview() : nullptr;
        if (overview && m_frame->Device())
            overview->DeviceChanged(m_frame->Device()->DeviceNumber);
    });
}

void DeviceFrameAdapter::SetDevice(TBRQTestDeviceClass* device)
{
    // Cleared before the build, so an EnsureBuilt reached during it finds nothing waiting and does
    // not build twice.
    m_pending = nullptr;
    if (m_owner)
        m_frame->SetPraxisInfo(m_owner->PraxisInfo());
    // Tells whether this call is the one that creates the pages. Only then are the read-only state
    // and the copy sources handed out; a later call for a built frame ends after SetDevice.
    const bool wasBuilt = m_frame->IsBuilt();
    m_frame->SetDevice(device);
    if (!wasBuilt && m_frame->IsBuilt() && m_readOnly)
        m_frame->SetReadOnly(*m_readOnly);
    // Document pages offer the practice's other devices as copy sources.
    TBRQPraxisInfoClass* praxis = m_frame->PraxisInfo();
    if (wasBuilt || !praxis)
        return;
    for (TfrmBRQTestCollectionSub* container : {m_frame->Abnahme, m_frame->Konstanz, m_frame->Patient}) {
        if (!container)
            continue;
        for (TfrmBRQTestSub* page : container->Pages())
            if (auto* document = qobject_cast<TfrmBRQDokumentationTest*>(page))
                document->SetCopyPractice(praxis);
    }
}

void DeviceFrameAdapter::AssignDevice(TBRQTestDeviceClass* device)
{
    // A built frame keeps its device, and null does not clear a pending one.
    if (m_frame->IsBuilt() || !device)
        return;
    m_frame->RememberDevice(device);
    m_pending = device;
    // A frame already on screen (its device was being restored) is built at once.
    if (isVisible())
        EnsureBuilt();
}

void DeviceFrameAdapter::EnsureBuilt()
{
    // A device that was only remembered is not pending, so nothing is built for it here.
    if (TBRQTestDeviceClass* device = m_pending)
        SetDevice(device);
}

TfrmDeviceTest* DeviceFrameAdapter::Frame() const
{
    // Building on demand changes the adapter, hence the cast in a const getter. The caller gets a
    // frame with pages if a device was waiting.
    const_cast<DeviceFrameAdapter*>(this)->EnsureBuilt();
    return m_frame;
}

void DeviceFrameAdapter::showEvent(QShowEvent* event)
{
    EnsureBuilt();
    QWidget::showEvent(event);
}

void DeviceFrameAdapter::RememberDevice(TBRQTestDeviceClass* device)
{
    m_frame->RememberDevice(device);
}

TBRQTestDeviceClass* DeviceFrameAdapter::Device() const
{
    return m_frame->Device();
}

bool DeviceFrameAdapter::HasUnsavedChanges()
{
    // Asks without building: the check of IsBuilt comes first, so closing the window does not
    // create pages just to find them unchanged.
    return m_frame->IsBuilt() && m_frame->HasUnsavedChanges();
}

namespace {

QList<QStringList> Described(const QList<TfrmBRQTestSub*>& pages)
{
    QList<QStringList> described;
    for (TfrmBRQTestSub* page : pages) {
        const TBRQTestClass* item = page->Test();
        // Caption first, stored file second. A page without a test keeps its entry with an empty
        // caption, so no failed page gets lost.
        described.push_back({item ? item->GetCaption() : QString(), page->StoredFilePath()});
    }
    return described;
}

} // namespace

QList<QStringList> DeviceFrameAdapter::SaveAll()
{
    if (!m_frame->IsBuilt())
        return {};
    return Described(m_frame->SaveAll());
}

QList<QStringList> DeviceFrameAdapter::ModifiedPages() const
{
    if (!m_frame->IsBuilt())
        return {};
    return Described(m_frame->ModifiedPages());
}

void DeviceFrameAdapter::GotoTest(int testType)
{
    EnsureBuilt();
    m_frame->GotoTest(testType);
}

void DeviceFrameAdapter::SyncMissingImageState(int testType)
{
    // Pages built later read the state from the model.
    if (!m_frame->IsBuilt())
        return;
    m_frame->SyncMissingImageState(testType);
}

void DeviceFrameAdapter::SplitCombinedImage(const QString& fileName, int testType)
{
    EnsureBuilt();
    m_frame->SplitCombinedImage(fileName, testType);
}

void DeviceFrameAdapter::StartTutorialTimer()
{
    m_frame->StartTutorialTimer();
}

void DeviceFrameAdapter::ShowTutorial(bool onlyWhenNotSeen)
{
    EnsureBuilt();
    m_frame->ShowTutorial(onlyWhenNotSeen);
}

bool DeviceFrameAdapter::AcceptDroppedFiles(const QStringList& files)
{
    EnsureBuilt();
    return m_frame->AcceptDroppedFiles(files);
}

void DeviceFrameAdapter::PasteFromClipboard()
{
    EnsureBuilt();
    m_frame->PasteFromClipboard();
}

bool DeviceFrameAdapter::HandleWheel(QWheelEvent* event)
{
    EnsureBuilt();
    // A null event gives false; otherwise the frame gets the cursor in global pixels and the
    // vertical turn only.
    return event && m_frame->HandleWheel(event->globalPosition().toPoint(), event->angleDelta().y());
}

void DeviceFrameAdapter::PageSkipChanged(QObject* page)
{
    // Only this frame's own pages: another device may have a page of the same type.
    if (!m_frame->IsBuilt())
        return;
    auto* testPage = qobject_cast<TfrmBRQTestSub*>(page);
    // The page's container carries out the change; without one the call has no effect.
    if (TfrmBRQTestCollectionSub* container = m_frame->FindCollectionOfPage(testPage))
        container->PageSkipChanged(testPage);
}

void DeviceFrameAdapter::SetReadOnly(bool readOnly)
{
    // Remembered even when the pages exist, and passed on at once in both cases. SetDevice repeats
    // it only when it creates the pages.
    m_readOnly = readOnly;
    m_frame->SetReadOnly(readOnly);
}

bool DeviceFrameAdapter::WaitForPendingSaves()
{
    // Pages not built have no saves.
    return m_frame->WaitForPendingSaves();
}
