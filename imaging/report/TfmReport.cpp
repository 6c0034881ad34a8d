/*
 * Creates a device's transfer report, as a PDF file or, when the target is empty, as page images
 * for a preview. PrepareContent first gathers the names, values and files to show; Render then
 * works from that content, decoding pictures on several threads, drawing the pages and adding
 * further documents to the PDF. Preview images go to a presenter that all reports share.
 */
#include "imaging/report/TfmReport.h"

#include "foundation/core/Clock.h"
#include "foundation/core/UiThreadWork.h"
#include "imaging/io/DecoderClient.h"
#include "foundation/platform/AtomicFile.h"
#include "imaging/report/ReportRenderer.h"
#include "imaging/report/TransferReportBuilder.h"
#include "imaging/report/TransferReportContent.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TestCheckScope.h"

#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// The static inside the function is built on first use, so a presenter can be set at any time,
// even during static initialisation elsewhere.
TfmReport::PreviewPresenter& Presenter()
{
    static TfmReport::PreviewPresenter presenter;
    return presenter;
}

constexpr double PreviewDpi = 110.0;

// Pixels the picture gets on the page: the largest box showing that name.
QSize PictureBox(const ReportTemplate& layout, const QString& name)
{
    // Width and height are maximised separately: boxes of 40 x 30 and 30 x 50 mm give 40 x 50. A
    // name without a box gives an empty size.
    double width = 0;
    double height = 0;
    for (const ReportTemplate::Page& page : layout.Pages()) {
        for (const ReportTemplate::Object& object : page.objects) {
            if (object.kind == ReportTemplate::Object::Kind::Picture && object.text == name) {
                width = std::max(width, object.w);
                height = std::max(height, object.h);
            }
        }
    }
    const double pixelsPerMm = ReportRenderer::PictureDpi / 25.4;
    // Rounded up so that the decoded picture is not short of the box: 50 mm at 300 dpi is 590.55,
    // hence 591 pixels.
    return QSize(int(std::ceil(width * pixelsPerMm)), int(std::ceil(height * pixelsPerMm)));
}

} // namespace

TfmReport::TfmReport(QObject* owner) : QObject(owner)
{
    setObjectName(QStringLiteral("fmReport"));
}

TfmReport::~TfmReport() = default;

// The data is read through these pointers when a report is prepared, so both objects must still
// exist then.
void TfmReport::SetReportData(TBRQPraxisInfoClass* praxis, TBRQTestDeviceClass* device)
{
    m_praxis = praxis;
    m_device = device;
}

void TfmReport::SetPreviewPresenter(PreviewPresenter presenter)
{
    Presenter() = std::move(presenter);
}

bool TfmReport::CreateReport(const QString& target)
{
    // Without a device the 2D report is made; PrepareContent chooses in the same way.
    if (m_device && m_device->IsDVT())
        return CreateReport3D(target);
    return CreateReport2D(target);
}

bool TfmReport::CreateReport2D(const QString& target)
{
    return CreateFromTemplate(QStringLiteral("RES_REPORT_2D"), target);
}

bool TfmReport::CreateReport3D(const QString& target)
{
    return CreateFromTemplate(QStringLiteral("RES_REPORT_3D"), target);
}

bool TfmReport::LoadTemplate(const QString& resourceName)
{
    m_pictures.clear();
    m_appended.clear();
    QString error;
    if (!TransferReportBuilder::LoadTemplate(resourceName, &m_template, &error)) {
        qWarning().noquote() << "Transfer report:" << error;
        return false;
    }
    return true;
}

bool TfmReport::SetPicture(const QString& objectName, const QString& imageFile)
{
    if (!m_template.PictureNames().contains(objectName))
        return false;
    const QImage picture = TransferReportBuilder::LoadPicture(imageFile, PictureBox(m_template, objectName));
    if (picture.isNull())
        return false;
    m_pictures.insert(objectName, picture);
    return true;
}

void TfmReport::AppendPDF(const QString& pdfFile)
{
    m_appended.append(pdfFile);
}

TfmReport::Content TfmReport::PrepareContent()
{
    Content content;
    content.templateName = m_device && m_device->IsDVT() ? QStringLiteral("RES_REPORT_3D")
                                                         : QStringLiteral("RES_REPORT_2D");
    // One consistent reading of the stored files for the whole report.
    TestCheckScope scope;
    // Runs inside the scope and ahead of the three calls below that read the device, so that they
    // follow the recheck.
    if (m_device)
        m_device->RecheckAll();
    content.pictures = TransferReportContent::Pictures(m_device);
    content.values = TransferReportContent::Values(m_praxis, m_device, ::Today());
    content.appended = TransferReportContent::AppendedDocuments(m_device);
    return content;
}

// Uses its arguments and none of the report's members. With an empty target it fills `pages` and
// leaves `skipped` empty; otherwise it writes the file and leaves `pages` alone.
bool TfmReport::Render(const Content& content, const QString& target, QStringList* skipped, QList<QImage>* pages)
{
    UiThreadWork::Note();
    if (skipped)
        skipped->clear();
    ReportTemplate layout;
    QString error;
    if (!TransferReportBuilder::LoadTemplate(content.templateName, &layout, &error)) {
        qWarning().noquote() << "Transfer report:" << error;
        return false;
    }

    // Decoding dominates a report (large lossless images): spread it over the cores.
    QList<QPair<QString, QString>> wanted;
    const QStringList names = layout.PictureNames();
    for (const auto& picture : content.pictures) {
        // A picture for which the template has no box would never be drawn, so it is not decoded.
        if (names.contains(picture.first))
            wanted.append(picture);
    }
    // Sized before the threads start: each one writes only the slots whose index it drew, so the
    // images need no lock and the vector never moves.
    std::vector<QImage> images(size_t(wanted.size()));
    std::atomic<int> next { 0 };
    // One device's stored pictures and documents are one import.
    const DecoderClient::Import import;
    auto work = [&]() {
        // Opened inside the work function, so every thread enters the import for itself, the
        // calling one included.
        const DecoderClient::Import::Scope scope(import);
        // The atomic increment hands each index to one thread, so a slow picture holds up one
        // worker while the others take the rest. A thread stops at its first index past the end.
        for (int i = next++; i < wanted.size(); i = next++)
            images[size_t(i)] = TransferReportBuilder::LoadPicture(wanted[i].second, PictureBox(layout, wanted[i].first));
    };
    // hardware_concurrency may return 0, which becomes 1. Eight cores and three pictures give 3
    // workers; the inner max keeps the upper bound at 1 when there are no pictures, as clamp needs
    // bounds in order.
    const int workers = std::clamp(int(std::thread::hardware_concurrency()), 1, std::max(1, int(wanted.size())));
    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread is a worker too.
    for (int i = 1; i < workers; ++i)
        threads.emplace_back(work);
    work();
    // All threads must have finished before the images are read, and before the locals they use by
    // reference go out of scope.
    for (std::thread& thread : threads)
        thread.join();
    QHash<QString, QImage> pictures;
    for (int i = 0; i < wanted.size(); ++i) {
        // A picture that could not be loaded leaves its box empty instead of failing the report.
        // If a name comes twice, the later picture replaces the earlier one.
        if (!images[size_t(i)].isNull())
            pictures.insert(wanted[i].first, images[size_t(i)]);
    }

    // The preview ends here: it shows the template's own pages, without the appended documents.
    if (target.isEmpty()) {
        const ReportRenderer renderer(layout, content.values, pictures);
        const QList<QImage> rendered = renderer.RenderPages(PreviewDpi);
        if (pages)
            *pages = rendered;
        return true;
    }

    // The PDF is built in memory, so a failure while rendering leaves the target file untouched.
    QByteArray report;
    if (!TransferReportBuilder::Render(layout, content.values, pictures, &report, &error)) {
        qWarning().noquote() << "Transfer report could not be rendered:" << error;
        return false;
    }
    QStringList left;
    QByteArray combined;
    {
        // Each document goes through a helper: the import's, not a new one each.
        const DecoderClient::Import::Scope scope(import);
        combined = TransferReportBuilder::AppendDocuments(report, content.appended, &left);
    }
    // A document left out does not fail the report; the caller learns of it through `skipped`.
    for (const QString& document : left)
        qWarning().noquote() << "Transfer report: document left out (locked or damaged):" << document;
    if (skipped)
        *skipped = left;

    if (!WriteFileAtomically(target, combined, &error, true)) {
        qWarning().noquote() << "Transfer report could not be written:" << error;
        return false;
    }
    return true;
}

void TfmReport::Present(const QList<QImage>& pages)
{
    if (Presenter())
        Presenter()(pages);
}

bool TfmReport::CreateFromTemplate(const QString& resourceName, const QString& target)
{
    m_skipped.clear();
    // Tried first, so a missing or invalid template ends the call before the device is rechecked
    // and its data gathered.
    if (!LoadTemplate(resourceName))
        return false;
    Content content = PrepareContent();
    // The requested template wins over the one PrepareContent chose, so CreateReport2D stays 2D
    // for a DVT device too.
    content.templateName = resourceName;
    // Documents queued by the caller come after the device's own ones, as before.
    content.appended += m_appended;
    QList<QImage> pages;
    if (!Render(content, target, &m_skipped, &pages))
        return false;
    // Rendering alone decides the result: a preview returns true even when no presenter is set to
    // show it.
    if (target.isEmpty())
        Present(pages);
    return true;
}
