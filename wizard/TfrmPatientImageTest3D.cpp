#include "wizard/TfrmPatientImageTest3D.h"

#include "foundation/core/Clock.h"
#include "foundation/core/TNewTools.h"
#include "foundation/core/TextHelpers.h"
#include "foundation/ui/Colors.h"
#include "foundation/ui/TLoadFromResourceDLLClass.h"
#include "foundation/ui/UiServices.h"
#include "imaging/dialogs/TfmBRQErrorHelp.h"
#include "imaging/dialogs/TfmBRQScreenShot.h"
#include "imaging/dicom/TDICOMToolsClass.h"
#include "imaging/view/ImageView.h"
#include "imaging/view/ThumbList.h"
#include "imaging/volume/TCheckDVTFileThread.h"
#include "model/TBRQIndikationClass.h"
#include "model/SidecarJson.h"
#include "model/TBRQTestPatientImageClass.h"
#include "model/TestEnums.h"
#include "wizard/PaintBox.h"
#include "wizard/Patient3DChecks.h"
#include "wizard/StoredFileRemoval.h"
#include "wizard/TestPageChecks.h"
#include "wizard/TfmDosisCalc.h"
#include "wizard/VolumeImportJob.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QRegularExpressionValidator>
#include <QTimer>

#include <algorithm>
#include <cmath>

using BRQClient::_BRQ_BUTTON;

namespace {

const QString kLoadingCaption = QStringLiteral("Daten werden geladen");

// A width at least as wide as the edit's text hint needs (QLineEdit keeps 2 px
// each side), so the hint is not cut off.
int WidthForHint(const QLineEdit* edit, int width)
{
    const QMargins margins = edit->textMargins();
    const int needed =
        edit->fontMetrics().horizontalAdvance(edit->placeholderText()) + 4 + margins.left() + margins.right() + 2;
    return std::max(width, needed);
}

// The indication each screenshot button stands for.
struct ScreenshotButton {
    const char* name;
    int kind;
    const char* box; // its check box; null: shown when edIndikation holds text
    const char* edit;
};
const ScreenshotButton kScreenshotButtons[] = {
    { "pbScrShotWachstum", ikWachstum, "cbWachstum", "edWachstum" },
    { "pbScrShotRaum", ikRaum, "cbRaum", "edRaum" },
    { "pbScrShotUnfall", ikUnfall, "cbUnfall", "edUnfall" },
    { "pbScrShotChiru", ikChiru, "cbChiru", "edChiruArt" },
    { "pbScrShotImpl", ikImplant, "cbImplant", "edImplantRegio" },
    { "pbScrShotIndikation", ikIndikation, nullptr, "edIndikation" },
};

QString SideText(int millimetres)
{
    // No extent known: the field stays empty and asks for it.
    return millimetres > 0 ? QString::number(millimetres) : QString();
}

} // namespace

TfrmPatientImageTest3D::TfrmPatientImageTest3D(QWidget* owner)
    : TfrmPatientImageTest(owner)
{
    BirthdayRequired = true;
    edGebTag->setPlaceholderText(QStringLiteral("Geburtsdatum (*)"));
    FileFilter = QStringLiteral("Alle Dateien (*);;DICOM (*.dcm)");

    TLoadFromResourceDLLClass resources(TLoadFromResourceDLLClass::ApplicationModule);
    resources.LoadPngFromResource(&m_calcIcon, QStringLiteral("RES_PNG_CALC_32px"), true);
    resources.LoadPngFromResource(&m_screenshotIcon, QStringLiteral("RES_PNG_SCREENSHOT_32px"), true);

    // Image information: field of view and dose.
    auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), this);
    edVolumeX = MakeEdit(pnImageInfo, QStringLiteral("edVolumeX"), QStringLiteral("FOV (mm) (*)"));
    edVolumeX->setGeometry(284, 40, WidthForHint(edVolumeX, 73), edVolumeX->height());
    edVolumeX->setValidator(digits);
    edVolumeX->setToolTip(QStringLiteral("Breite des Field of View in Millimeter"));
    // The "x" and the calculator sit on the panel's paint box, so the panel's
    // rounded field frames (meant for edits) leave them alone.
    lbX = new QLabel(QStringLiteral("x"), pbImageInfo);
    lbX->setObjectName(QStringLiteral("lbX"));
    QFont xFont(QStringLiteral("Segoe UI Semibold"));
    xFont.setPixelSize(11);
    xFont.setBold(true);
    lbX->setFont(xFont);
    lbX->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(ColorFromCanvas(0xC0C0C0).name()));
    lbX->move(373, 43);
    edVolumeY = MakeEdit(pnImageInfo, QStringLiteral("edVolumeY"), QString());
    edVolumeY->setGeometry(396, 40, edVolumeX->width() + 1, edVolumeY->height());
    edVolumeY->setValidator(digits);
    edVolumeY->setToolTip(QStringLiteral("Höhe des Field of View in Millimeter"));
    edDosis = MakeEdit(pnImageInfo, QStringLiteral("edDosis"), QStringLiteral("mGycm² (*)"));
    edDosis->setGeometry(532, 40, 148, edDosis->height());
    edDosis->setToolTip(QStringLiteral(
        "Dosisflächenprodukt in mGycm² (Milligray).\nEs kann vorkommen, dass in einem Datensatz eine andere Einheit "
        "verwendet wird.\nSollten Sie hier zu hohe oder zu niedrige Werte vorfinden, können Sie auf den Taschenrechner "
        "klicken, um den Wert in eine andere Einheit umzurechnen."));
    pbCalc = new PaintBox(pbImageInfo);
    pbCalc->setObjectName(QStringLiteral("pbCalc"));
    pbCalc->setGeometry(686, 34, 24, 32);
    pbCalc->setCursor(Qt::PointingHandCursor);
    pbCalc->setToolTip(QStringLiteral("Umrechnen"));
    pbCalc->OnPaint = [this](QPainter& p) {
        // The icon is larger than the box: scaled down rather than cut off.
        if (!m_calcIcon.isNull()) {
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            const QSize size = m_calcIcon.size().scaled(pbCalc->size(), Qt::KeepAspectRatio);
            p.drawImage(QRect(QPoint(0, (pbCalc->height() - size.height()) / 2), size), m_calcIcon);
        }
    };
    pbCalc->OnMouseUp = [this](const QPoint& pos) {
        if (pbCalc->rect().contains(pos))
            pbCalcClick();
    };
    setTabOrder(edVolumeX, edVolumeY);
    setTabOrder(edVolumeY, edDosis);

    // Thumbnails of the slices; the preview keeps the middle slice for the checks.
    imgPreview3D = new ThumbList(pnImageHolder);
    imgPreview3D->setObjectName(QStringLiteral("imgPreview3D"));
    imgPreview3D->SetBackgroundColor(ColorFromCanvas(0x4D4D4D));
    imgPreview3D->installEventFilter(this);
    PlaceThumbnails();
    pnImageHolder->installEventFilter(this);
    // The single-image view only holds the middle slice: the image page shows it
    // again after its loads, so it is hidden whenever it shows.
    imgPreview->hide();
    imgPreview->installEventFilter(this);

    pbVolumeProgress = new QProgressBar(pnImageHolder);
    pbVolumeProgress->setObjectName(QStringLiteral("pbVolumeProgress"));
    pbVolumeProgress->setFormat(QStringLiteral("%v / %m"));
    pbVolumeProgress->setTextVisible(true);
    pbVolumeProgress->setRange(0, 0);
    pbVolumeProgress->hide();
    btCancelImport.Name = QStringLiteral("btCancelImport");
    btCancelImport.Caption = QStringLiteral("Abbrechen");
    btCancelImport.FontName = QStringLiteral("Segoe UI");
    btCancelImport.FontNameActive = QStringLiteral("Segoe UI");
    btCancelImport.OnClick = [this](QObject*) { CancelImport(); };
    pbCancelImport = new PaintBox(pnImageHolder);
    pbCancelImport->setObjectName(QStringLiteral("pbCancelImport"));
    pbCancelImport->setCursor(Qt::PointingHandCursor);
    pbCancelImport->OnPaint = [this](QPainter& p) {
        btCancelImport.Rect = HalfOpenRect(0, 0, pbCancelImport->width(), pbCancelImport->height());
        m_buttonPainter.DrawButton(&p, btCancelImport);
    };
    pbCancelImport->OnMouseUp = [this](const QPoint& pos) {
        if (pbCancelImport->rect().contains(pos) && btCancelImport.OnClick)
            btCancelImport.OnClick(pbCancelImport);
    };
    pbCancelImport->hide();

    // Indication panel.
    const auto indicationEdit = [this](const char* name, int x, int y, const QString& hint) {
        QLineEdit* edit = MakeEdit(pnIndikation, QLatin1String(name), hint);
        edit->setGeometry(x, y, 231, edit->height());
        connect(edit, &QLineEdit::textEdited, this, [this, edit] { edVolumeXKeyUp(edit); });
        return edit;
    };
    edWachstum = indicationEdit("edWachstum", 90, 27, QString());
    edUnfall = indicationEdit("edUnfall", 90, 54, QString());
    edRaum = indicationEdit("edRaum", 90, 81, QString());
    edChirRegio = indicationEdit("edChirRegio", 418, 22, QString());
    edChiruArt = indicationEdit("edChiruArt", 418, 49, QStringLiteral("Art des Eingriffs"));
    edImplantRegio = indicationEdit("edImplantRegio", 418, 76, QString());
    edBohrschablone = indicationEdit("edBohrschablone", 655, 49, QString());
    edIndikation = indicationEdit("edIndikation", 655, 22, QStringLiteral("andere Indikation"));
    const QList<QWidget*> tabOrder = { edWachstum, edUnfall, edRaum, edChirRegio, edChiruArt,
                                       edImplantRegio, edBohrschablone, edIndikation, edNotiz };
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        QWidget::setTabOrder(tabOrder.at(i - 1), tabOrder.at(i));
    connect(edVolumeX, &QLineEdit::textEdited, this, [this] { edVolumeXKeyUp(edVolumeX); });
    connect(edVolumeY, &QLineEdit::textEdited, this, [this] { edVolumeXKeyUp(edVolumeY); });
    connect(edDosis, &QLineEdit::textEdited, this, [this] { edDosisKeyUp(); });

    PaintBox** screenshotBoxes[] = { &pbScrShotWachstum, &pbScrShotRaum, &pbScrShotUnfall,
                                     &pbScrShotChiru, &pbScrShotImpl, &pbScrShotIndikation };
    for (std::size_t i = 0; i < std::size(kScreenshotButtons); ++i) {
        auto* box = new PaintBox(pnIndikation);
        box->setObjectName(QLatin1String(kScreenshotButtons[i].name));
        box->resize(28, 28);
        box->setCursor(Qt::PointingHandCursor);
        box->setToolTip(QStringLiteral("Eigene Screenshots der indizierten Region"));
        box->OnPaint = [this, box](QPainter& p) {
            if (!m_screenshotIcon.isNull())
                p.drawImage(box->rect(), m_screenshotIcon);
        };
        box->OnMouseUp = [this, box](const QPoint& pos) {
            if (box->rect().contains(pos))
                pbScrShotWachstumClick(box);
        };
        box->hide();
        *screenshotBoxes[i] = box;
    }
    ShowScreenShot = [](TfmBRQScreenShot& dialog) { dialog.exec(); };

    ThreadPaintTimer = new QTimer(this);
    ThreadPaintTimer->setInterval(500);
    connect(ThreadPaintTimer, &QTimer::timeout, this, [this] { ThreadPaintTimerTimer(); });

    m_job = new VolumeImportJob(this);
    m_job->SetSideFile([this](const TCheckDVTFileThread& check, QString* path, QByteArray* bytes) {
        return PrepareSideFile(check, path, bytes);
    });
    connect(m_job, &VolumeImportJob::Finished, this, [this](int result) { OnVolumeChecked(result); });
    connect(m_job, &VolumeImportJob::ProgressChanged, this, [this](int done, int total) {
        pbVolumeProgress->setRange(0, std::max(total, 1));
        pbVolumeProgress->setValue(std::min(done, std::max(total, 1)));
    });

    // The zoom buttons zoom the thumbnails.
    if (_BRQ_BUTTON* button = ButtonBar.FindButtonByName(QStringLiteral("btZoomIn")))
        button->OnClick = [this](QObject*) { imgPreview3D->SetZoom(imgPreview3D->Zoom() + 25); };
    if (_BRQ_BUTTON* button = ButtonBar.FindButtonByName(QStringLiteral("btZoomOut")))
        button->OnClick = [this](QObject*) { imgPreview3D->SetZoom(imgPreview3D->Zoom() - 25); };
    if (_BRQ_BUTTON* button = ButtonBar.FindButtonByName(QStringLiteral("btZoom100")))
        button->OnClick = [this](QObject*) { imgPreview3D->SetZoom(100); };

    // A switch to read-only disables the information panel: a running check stops then.
    pnImageInfo->installEventFilter(this);

    BuildCheckBoxes();
}

TfrmPatientImageTest3D::~TfrmPatientImageTest3D()
{
    // Before anything of the page goes: no result may arrive at a half-destroyed page.
    if (m_job) {
        m_job->disconnect(this);
        m_job->Stop();
        delete m_job;
        m_job = nullptr;
    }
}

void TfrmPatientImageTest3D::BuildCheckBoxes()
{
    const struct {
        const char* name;
        const char* caption;
        QLineEdit* first;
        QLineEdit* second;
    } rows[] = {
        { "cbWachstum", "Wachstumsstörung in Regio:", edWachstum, nullptr },
        { "cbUnfall", "Unfallfolge in Regio:", edUnfall, nullptr },
        { "cbRaum", "raumfordernder Prozess\n(nicht auf Grund von Endo) in Regio:", edRaum, nullptr },
        { "cbChiru", "chirurgischer Eingriff in Regio:", edChirRegio, edChiruArt },
        { "cbImplant", "Implantation Regio:", edImplantRegio, nullptr },
        { "cbBohrschablone", "Bohrschablone (optional)", edBohrschablone, nullptr },
    };
    CheckBoxes.clear();
    for (const auto& row : rows) {
        _BRQ_CHECKBOX_STRUCT box;
        box.Name = QLatin1String(row.name);
        box.Caption = QString::fromUtf8(row.caption);
        box.AttachedControl = row.first;
        box.SecondAttachedControl = row.second;
        box.BoxSize = 20;
        box.CaptionSpacing = 6;
        box.ControlSpacing = 8;
        box.FontSize = 10;
        CheckBoxes.push_back(box);
    }
}

// ---------------------------------------------------------------- binding

void TfrmPatientImageTest3D::LoadStoredFile()
{
    // A check for the previous item must never land in this one's folder.
    CancelImport();
    imgPreview3D->Clear();
    TfrmBRQDeviceKonstanzTest::LoadStoredFile();
    TBRQTestPatientImageClass* item = PatientItem();
    if (item && item->MissingImage) {
        SetMissingImageMode(true, false);
        SetFieldText(edMissingImage, item->MissingReason);
        return;
    }
    // The page may come from an item in missing-image mode.
    SetMissingImageMode(false, false);
    LoadFromItem();
}

void TfrmPatientImageTest3D::LoadFromItem()
{
    // The fields come from the item even when no slice loads: otherwise the
    // next write would erase what is stored.
    TBRQTestPatientImageClass* item = PatientItem();
    if (!item)
        return;
    QString family;
    QString given;
    SplitDicomName(item->PatientName, family, given);
    SetFieldText(edPatientname, family);
    SetFieldText(edPatientVorname, given);
    SetFieldText(edDosis, item->Dosis);
    SetFieldText(edVolumeX, SideText(item->VolumeWidth));
    SetFieldText(edVolumeY, SideText(item->VolumeHeight));
    SetFieldText(edGebTag, item->Birthday > 0 ? TestPageChecks::FormatShortDate(item->Birthday) : QString());
    SetFieldText(edDateTime, item->Date > 0 ? TestPageChecks::FormatShortDate(item->Date) : QString());
    SetFieldText(edPatID, item->PatientId);
    SetFieldText(edNotiz, item->Note);
    const auto regio = [item](int kind) {
        const TBRQIndikationClass* indication = item->Indication(kind);
        return indication ? indication->regio : QString();
    };
    SetFieldText(edWachstum, regio(ikWachstum));
    SetFieldText(edUnfall, regio(ikUnfall));
    SetFieldText(edRaum, regio(ikRaum));
    SetFieldText(edChirRegio, regio(ikChiru));
    const TBRQIndikationClass* surgery = item->Indication(ikChiru);
    SetFieldText(edChiruArt, surgery ? surgery->art : QString());
    SetFieldText(edImplantRegio, regio(ikImplant));
    SetFieldText(edBohrschablone, item->Bohrschablone);
    const TBRQIndikationClass* other = item->Indication(ikIndikation);
    SetFieldText(edIndikation, other ? other->inditext : QString());
    SyncBoxesFromEdits();
    LayoutPatientPanels();
    pbIndikation->update();
}

void TfrmPatientImageTest3D::SyncBoxesFromEdits()
{
    for (_BRQ_CHECKBOX_STRUCT& box : CheckBoxes) {
        if (!box.AttachedControl)
            continue;
        const auto* first = qobject_cast<const QLineEdit*>(box.AttachedControl.data());
        const auto* second = qobject_cast<const QLineEdit*>(box.SecondAttachedControl.data());
        box.Checked = (first && !first->text().isEmpty()) || (second && !second->text().isEmpty());
    }
}

// ---------------------------------------------------------------- import

bool TfrmPatientImageTest3D::IsAcceptedVolumePath(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (info.isDir())
        return true;
    const QString name = info.fileName().toLower();
    if (name == QLatin1String("dicomdir"))
        return true;
    const QString extension = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix().toLower();
    return TNewTools::IsDicomFileName(extension) || extension == QLatin1String(".xtf")
        || extension == QLatin1String(".vtf");
}

void TfrmPatientImageTest3D::ShowHelpTopic(int topic, const QStringList& texts)
{
    TfmBRQErrorHelp* help = GetErrorHelp();
    help->SetTopic(topic, texts);
    help->ShowHelp(false);
}

bool TfrmPatientImageTest3D::ImportFile(const QString& path)
{
    if (!IsAcceptedVolumePath(path)) {
        ShowHelpTopic(5, { path });
        return false;
    }
    if (IsReadOnly() || !Test())
        return false;
    const QString stored = StoredFilePath();
    const QString volumeFolder = stored.isEmpty() ? QString() : TBRQTestClass::WithoutExtension(stored);
    // A running check stops first; only the new one reports.
    const bool wasChecking = m_checking;
    if (volumeFolder.isEmpty() || !m_job->Start(path, volumeFolder)) {
        if (wasChecking)
            EndChecking();
        ShowHelpTopic(9, { path, volumeFolder });
        return false;
    }
    if (!wasChecking)
        BeginChecking();
    pbVolumeProgress->setRange(0, 0);
    return true;
}

void TfrmPatientImageTest3D::AcceptFiles(const QStringList& paths)
{
    for (const QString& path : paths) {
        if (IsAcceptedVolumePath(path)) {
            ImportFile(path);
            return;
        }
    }
    if (!paths.isEmpty())
        UiServices::Current().Notify(this, QStringLiteral("Bitte importieren Sie ein gültiges Bildformat, oder DICOMDIR"),
                                     QMessageBox::Information);
}

void TfrmPatientImageTest3D::BeginChecking()
{
    m_checking = true;
    PlaceholderText = kLoadingCaption;
    ThreadPaintTimer->start();
    imgPreview3D->hide();
    m_savedButtons.clear();
    for (const _BRQ_BUTTON& button : ButtonBar.Buttons)
        m_savedButtons.push_back(button.Visible);
    ButtonBar.HideAllButtons();
    PlaceProgress();
    pbVolumeProgress->show();
    pbCancelImport->show();
    pbImage->update();
}

void TfrmPatientImageTest3D::EndChecking()
{
    if (!m_checking)
        return;
    m_checking = false;
    ThreadPaintTimer->stop();
    imgPreview3D->show();
    PlaceholderText.clear();
    pbVolumeProgress->hide();
    pbCancelImport->hide();
    // The bar as before the check; a switch to read-only during it applies again.
    ChangeBarAsUnlocked([this] {
        for (std::size_t i = 0; i < ButtonBar.Buttons.size() && i < m_savedButtons.size(); ++i)
            ButtonBar.Buttons[i].Visible = m_savedButtons[i];
    });
    m_savedButtons.clear();
    pbImage->update();
}

void TfrmPatientImageTest3D::CancelImport()
{
    if (m_job)
        m_job->Stop();
    EndChecking();
}

void TfrmPatientImageTest3D::PlaceThumbnails()
{
    // Margins 16, 16, 64, 16: the button bar stays free on the right.
    const QRect area = pnImageHolder->rect();
    imgPreview3D->setGeometry(16, 16, std::max(0, area.width() - 80), std::max(0, area.height() - 32));
}

void TfrmPatientImageTest3D::PlaceProgress()
{
    const QRect area = pnImageHolder->rect();
    const int width = std::min(300, std::max(120, area.width() - 64));
    const int left = (area.width() - width) / 2;
    const int top = area.height() / 2 + 32;
    pbVolumeProgress->setGeometry(left, top, width, 20);
    pbCancelImport->setGeometry((area.width() - 150) / 2, top + 32, 150, 40);
    pbVolumeProgress->raise();
    pbCancelImport->raise();
}

void TfrmPatientImageTest3D::ThreadPaintTimerTimer()
{
    if (PlaceholderText == kLoadingCaption)
        PlaceholderText = kLoadingCaption + QStringLiteral(".");
    else if (PlaceholderText == kLoadingCaption + QStringLiteral("."))
        PlaceholderText = kLoadingCaption + QStringLiteral("..");
    else if (PlaceholderText == kLoadingCaption + QStringLiteral(".."))
        PlaceholderText = kLoadingCaption + QStringLiteral("...");
    else if (PlaceholderText == kLoadingCaption + QStringLiteral("..."))
        PlaceholderText = kLoadingCaption;
    pbImage->update();
}

void TfrmPatientImageTest3D::ImportFailed(int result)
{
    const TCheckDVTFileThread* check = m_job->Thread();
    const QString source = m_job->Source();
    switch (result) {
    case -2: ShowHelpTopic(7, { source }); break;
    case -3: ShowHelpTopic(8, { source, check ? check->Modality() : QString() }); break;
    case -4: ShowHelpTopic(9, { source, m_job->VolumeFolder() }); break;
    case -5: ShowHelpTopic(10, { source }); break;
    case -6: ShowHelpTopic(11, { source }); break;
    default: ShowHelpTopic(6, { source }); break;
    }
}

void TfrmPatientImageTest3D::ApplyCheck(const TCheckDVTFileThread& check)
{
    SourceFileName = check.Source();
    // The preview keeps the middle slice and its tags, without the name.
    ImageParams params;
    params.isDicom = true;
    params.format = QStringLiteral("DICOM");
    params.width = check.Bitmap().Width();
    params.height = check.Bitmap().Height();
    params.tags = check.Tags();
    TDICOMToolsClass().AnonymizeTags(&params.tags);
    imgPreview->SetBitmap(check.Bitmap());
    imgPreview->SetParams(params);

    ReadDicomImageDate();
    ReadPatientFromDicom();
    SetFieldText(edDosis, check.GetDoseAreaProductText());
    SetFieldText(edVolumeX, SideText(check.ExtentInColumns()));
    SetFieldText(edVolumeY, SideText(check.ExtentInRows()));
    if (!check.ReasonText().isEmpty())
        SetFieldText(edIndikation, check.ReasonText());
    if (m_dosisCalc)
        m_dosisCalc->SetValue(TBRQTestClass::ParseDecimalText(edDosis->text(), 0));
    SyncBoxesFromEdits();
    LayoutPatientPanels();
}

TfrmPatientImageTest3D::FieldSnapshot TfrmPatientImageTest3D::TakeFieldSnapshot() const
{
    FieldSnapshot snapshot;
    snapshot.source = SourceFileName;
    snapshot.bitmap = imgPreview->SharedBitmap();
    if (const ImageParams* params = imgPreview->Params())
        snapshot.params = *params;
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        snapshot.edits.push_back({edit, {edit->text(), edit->placeholderText()}});
    snapshot.boxes = CheckBoxes;
    snapshot.date = Test() ? Test()->Date : 0;
    snapshot.dose = m_dosisCalc ? m_dosisCalc->Value() : 0;
    return snapshot;
}

void TfrmPatientImageTest3D::RestoreFields(const FieldSnapshot& snapshot)
{
    SourceFileName = snapshot.source;
    imgPreview->SetBitmap(snapshot.bitmap);
    if (snapshot.params)
        imgPreview->SetParams(*snapshot.params);
    else
        imgPreview->ClearParams();
    for (const auto& [edit, texts] : snapshot.edits) {
        if (!edit)
            continue;
        SetFieldText(edit, texts.first);
        edit->setPlaceholderText(texts.second);
    }
    CheckBoxes = snapshot.boxes;
    if (Test())
        Test()->SetDate(snapshot.date);
    if (m_dosisCalc)
        m_dosisCalc->SetValue(snapshot.dose);
    CopyIndicationsToItem();
    LayoutPatientPanels();
    NotifyChanged();
}

bool TfrmPatientImageTest3D::PrepareSideFile(const TCheckDVTFileThread& check, QString* path, QByteArray* bytes)
{
    const QString stored = StoredFilePath();
    if (stored.isEmpty())
        return false;
    m_fieldsBeforeImport = TakeFieldSnapshot();
    ApplyCheck(check);
    m_preparingSideFile = true;
    const bool made = SidecarBytes(bytes);
    m_preparingSideFile = false;
    if (!made) {
        RestoreFields(*m_fieldsBeforeImport);
        m_fieldsBeforeImport.reset();
        return false;
    }
    *path = SidecarJson::PathFor(stored);
    return true;
}

void TfrmPatientImageTest3D::OnVolumeChecked(int result)
{
    EndChecking();
    const TCheckDVTFileThread* check = m_job->Thread();
    // The side file landed with the volume when its fields were filled for it.
    std::optional<FieldSnapshot> before = std::exchange(m_fieldsBeforeImport, std::nullopt);
    // Only a volume in place counts; the page keeps everything else as it was.
    if (result != 1 || !check) {
        if (before)
            RestoreFields(*before);
        ImportFailed(result);
        return;
    }
    if (!before)
        ApplyCheck(*check);
    ImportSeries(m_job->StoredFiles());
    if (before) {
        SidecarLanded();
        ReportCorrectedDefect();
    } else {
        WriteSidecarJson();
    }
    SetModified(true);
    NotifyChanged();
    pbImage->update();
    imgPreview3D->viewport()->update();
    pbIndikation->update();
}

void TfrmPatientImageTest3D::ImportSeries(const QStringList& slices)
{
    if (slices.size() == 1)
        imgPreview3D->SetFileFrames(slices.first());
    else
        imgPreview3D->SetFiles(slices);
}

// ---------------------------------------------------------------- change handling

void TfrmPatientImageTest3D::edVolumeXKeyUp(QLineEdit* sender)
{
    if (IsPatientBinding())
        return;
    for (_BRQ_CHECKBOX_STRUCT& box : CheckBoxes) {
        if (box.AttachedControl != sender && box.SecondAttachedControl != sender)
            continue;
        const auto* first = qobject_cast<const QLineEdit*>(box.AttachedControl.data());
        const auto* second = qobject_cast<const QLineEdit*>(box.SecondAttachedControl.data());
        box.Checked = (first && !first->text().isEmpty()) || (second && !second->text().isEmpty());
        break;
    }
    SetModified(true);
    LayoutPatientPanels();
    pbIndikation->update();
    NotifyChanged();
}

void TfrmPatientImageTest3D::edDosisKeyUp()
{
    if (IsPatientBinding())
        return;
    if (m_dosisCalc) {
        m_dosisCalc->SetValue(TBRQTestClass::ParseDecimalText(edDosis->text(), 0));
        m_dosisCalc->setWindowTitle(edDosis->text());
    }
    SetModified(true);
    NotifyChanged();
}

void TfrmPatientImageTest3D::pbCalcClick()
{
    if (IsReadOnly())
        return;
    if (!m_dosisCalc) {
        m_dosisCalc = new TfmDosisCalc(this);
        m_dosisCalc->SetTargetEdit(edDosis);
        // A tile writes the field as the program: the change handling runs here.
        m_dosisCalc->OnValueWritten = [this] { edDosisKeyUp(); };
    }
    m_dosisCalc->SetValue(TBRQTestClass::ParseDecimalText(edDosis->text(), 0));
    m_dosisCalc->setWindowTitle(edDosis->text());
    m_dosisCalc->Popup();
}

void TfrmPatientImageTest3D::pbScrShotWachstumClick(PaintBox* sender)
{
    TBRQTestPatientImageClass* item = PatientItem();
    const QString stored = StoredFilePath();
    if (!item || stored.isEmpty() || !sender)
        return;
    int kind = 0;
    for (const ScreenshotButton& button : kScreenshotButtons)
        if (sender->objectName() == QLatin1String(button.name))
            kind = button.kind;
    const TBRQIndikationClass* indication = item->Indication(kind);
    if (!indication)
        return;
    auto* dialog = new TfmBRQScreenShot(this);
    dialog->SetScreenshotTarget(stored, indication);
    ShowScreenShot(*dialog);
    delete dialog;
}

// ---------------------------------------------------------------- layout

int TfrmPatientImageTest3D::LayoutIndicationEdits(int boxesBottom)
{
    Q_UNUSED(boxesBottom);
    // "andere Indikation" below the last row, the note below it.
    const _BRQ_CHECKBOX_STRUCT* last = nullptr;
    for (const _BRQ_CHECKBOX_STRUCT& box : CheckBoxes)
        if (box.Visible)
            last = &box;
    int anchorBottom = boxesBottom;
    int left = 16;
    if (last) {
        left = last->Rect.left;
        anchorBottom = last->AttachedControl ? last->AttachedControl->geometry().bottom() + 1 : last->Rect.bottom;
    }
    edIndikation->move(left, anchorBottom + 56);
    edNotiz->setGeometry(left, edIndikation->geometry().bottom() + 1 + 56,
                         std::max(0, pnIndikation->width() - 2 * left), edNotiz->height());

    // The screenshot buttons stay inside the panel: on a narrow page the
    // surgery kind edit gives up the room.
    int x = edChiruArt->geometry().right() + 1 + 16;
    const int lastX = pnIndikation->width() - 16 - 30;
    if (x > lastX) {
        edChiruArt->resize(std::max(0, edChiruArt->width() - (x - lastX)), edChiruArt->height());
        x = lastX;
    }
    for (const ScreenshotButton& button : kScreenshotButtons) {
        auto* box = pnIndikation->findChild<PaintBox*>(QLatin1String(button.name));
        const auto* edit = pnIndikation->findChild<QLineEdit*>(QLatin1String(button.edit));
        if (!box || !edit)
            continue;
        box->setGeometry(x, edit->y() - 8, 30, 30);
        bool shown = false;
        if (button.box) {
            const _BRQ_CHECKBOX_STRUCT* check = FindCheckBox(QLatin1String(button.box));
            shown = check && check->Checked;
        } else {
            shown = !edIndikation->text().isEmpty();
        }
        box->setVisible(shown);
    }
    return edNotiz->geometry().bottom() + 1 + 28;
}

void TfrmPatientImageTest3D::LayoutImageInfo()
{
    TfrmPatientImageTest::LayoutImageInfo();
    const QRect date = edDateTime->geometry();
    const int dateRight = date.x() + date.width();
    if (pbPatInfo->width() - 2 * edPatID->width() - 58 < dateRight + 124)
        edVolumeX->move(16, date.y() + date.height() + 56);
    else
        edVolumeX->move(dateRight + 66, date.y());
    const QRect x = edVolumeX->geometry();
    lbX->adjustSize();
    lbX->move(x.x() + x.width() + 28, x.y() + (x.height() - lbX->height()) / 2);
    edVolumeY->setGeometry(lbX->x() + lbX->width() + 28, x.y(), x.width(), x.height());
    const QRect y = edVolumeY->geometry();
    edDosis->move(y.x() + y.width() + 28, y.y());
    const QRect dose = edDosis->geometry();
    pbCalc->move(dose.x() + dose.width() + 6, dose.y() - 6);
    // The reason field stands alone in missing-image mode.
    pbCalc->setHidden(IsMissingImageMode());
    lbX->setHidden(IsMissingImageMode());

    // A narrow page puts the volume fields on a second row: the image area
    // grows so they stay inside, and the panels below follow in a second pass.
    const int needed = dose.y() + dose.height() + 28;
    if (!IsMissingImageMode() && pnImageInfo->height() < needed) {
        const int grow = needed - pnImageInfo->height();
        pnImageInfo->resize(pnImageInfo->width(), needed);
        pbImageInfo->resize(pbImageInfo->width(), needed);
        pnImage->resize(pnImage->width(), pnImage->height() + grow);
        QTimer::singleShot(0, this, [this] { LayoutPatientPanels(); });
    }
}

bool TfrmPatientImageTest3D::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == imgPreview && event->type() == QEvent::ShowToParent) {
        imgPreview->hide();
    } else if (watched == imgPreview3D && event->type() == QEvent::Resize) {
        const int height = std::max(8, imgPreview3D->viewport()->height() - 8);
        imgPreview3D->SetThumbnailSize(QSize(int(std::lround(height * 4.0 / 3.0)), height));
    } else if (watched == pnImageHolder && event->type() == QEvent::Resize) {
        PlaceThumbnails();
        PlaceProgress();
    } else if (watched == pnImageInfo && event->type() == QEvent::EnabledChange) {
        if (IsReadOnly() && m_checking)
            QTimer::singleShot(0, this, [this] {
                if (IsReadOnly())
                    CancelImport();
            });
    }
    return TfrmPatientImageTest::eventFilter(watched, event);
}

void TfrmPatientImageTest3D::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && m_checking) {
        CancelImport();
        event->accept();
        return;
    }
    TfrmPatientImageTest::keyPressEvent(event);
}


// ---------------------------------------------------------------- side file and deletion

void TfrmPatientImageTest3D::CopyIndicationsToItem()
{
    TBRQTestPatientImageClass* item = PatientItem();
    if (!item)
        return;
    if (TBRQIndikationClass* other = item->Indication(ikIndikation)) {
        other->inditext = edIndikation->text();
        other->isset = !other->inditext.isEmpty();
    }
    const struct {
        int kind;
        QLineEdit* edit;
    } regios[] = { { ikWachstum, edWachstum }, { ikUnfall, edUnfall }, { ikRaum, edRaum },
                   { ikChiru, edChirRegio }, { ikImplant, edImplantRegio } };
    for (const auto& regio : regios)
        if (TBRQIndikationClass* indication = item->Indication(regio.kind))
            indication->SetRegio(regio.edit->text());
    if (TBRQIndikationClass* surgery = item->Indication(ikChiru))
        surgery->art = edChiruArt->text();
}

int TfrmPatientImageTest3D::WriteSidecarJson()
{
    TBRQTestPatientImageClass* item = PatientItem();
    if (!item)
        return 0;
    CopyIndicationsToItem();
    const int result = WriteSidecarStep([this, item](SidecarJson::Content& content) {
        content.page = SidecarJson::Page::Patient3D;
        content.missing = IsMissingImageMode();
        content.reason = edMissingImage->text();
        content.gebdate = GetBirthDate();
        content.vorname = edPatientVorname->text();
        content.nachname = edPatientname->text();
        content.patientid = edPatID->text();
        content.indications.clear();
        for (const TBRQIndikationClass* indication : item->Indications)
            content.indications.push_back(indication->ToSidecar());
        content.note = edNotiz->text();
        content.dosis = edDosis->text();
        content.bohrschablone = edBohrschablone->text();
        content.volumeX = edVolumeX->text();
        content.volumeY = edVolumeY->text();
    });
    // A side file made to land with a volume reports once it has landed.
    if (result == 1 && !m_preparingSideFile)
        ReportCorrectedDefect();
    return result;
}

QStringList TfrmPatientImageTest3D::ScreenshotFiles() const
{
    QStringList files;
    const QString stored = StoredFilePath();
    if (stored.isEmpty())
        return files;
    for (int kind = ikIndikation; kind <= ikImplant; ++kind)
        files << TfmBRQScreenShot::ScreenshotTargetPath(stored, TBRQIndikationClass(kind).GetExampleImageFile());
    return files;
}

bool TfrmPatientImageTest3D::DeleteItem()
{
    // A running import writes into the volume folder: it ends first.
    CancelImport();
    const QString stored = StoredFilePath();
    // An empty stored path deletes nothing; nothing outside the data folder is ever moved.
    // The volume, its side file and the screenshots with theirs go as one: what
    // cannot go keeps all of them, and the page as it was. A fresh side file follows below.
    if (!stored.isEmpty()) {
        QStringList paths {TBRQTestClass::WithoutExtension(stored), SidecarJson::PathFor(stored)};
        for (const QString& file : ScreenshotFiles())
            paths << file << TBRQTestClass::SidecarPath(file);
        QString reason;
        QString failed;
        if (!RemoveStoredAsOne(paths, &reason, &failed)) {
            ShowStoredFileFailure(failed, reason);
            return false;
        }
    }
    imgPreview3D->Clear();
    SourceFileName.clear();
    ClearPage();
    // The image page empties the preview, the date and the side file, then
    // writes a fresh side file from the emptied fields.
    const bool deleted = TfrmBRQDeviceKonstanzTest::DeleteItem();
    SyncBoxesFromEdits();
    LayoutPatientPanels();
    pbIndikation->update();
    return deleted;
}

// ---------------------------------------------------------------- checks and commit

int TfrmPatientImageTest3D::CheckVolumeAndDose() const
{
    return Patient3DChecks::CheckVolumeAndDose(
        { edVolumeX->text(), edVolumeY->text(), edDosis->text(), edNotiz->text() });
}

int TfrmPatientImageTest3D::CheckIndications(bool silent)
{
    const Patient3DChecks::IndicationRule* failing = Patient3DChecks::FirstIndicationFailure(
        [this](const QString& name) {
            const _BRQ_CHECKBOX_STRUCT* box = FindCheckBox(name);
            return box && box->Checked;
        },
        [this](const QString& name) {
            const auto* edit = pnIndikation->findChild<QLineEdit*>(name);
            return edit ? edit->text() : QString();
        });
    if (!failing)
        return 1;
    if (silent)
        return -1;
    const QMessageBox::StandardButton answer = UiServices::Current().Ask(
        this, failing->message, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Warning);
    if (answer == QMessageBox::Cancel)
        return -2;
    if (auto* edit = pnIndikation->findChild<QLineEdit*>(failing->edit); edit && edit->isEnabled())
        edit->setFocus();
    return -1;
}

int TfrmPatientImageTest3D::Validate()
{
    Patient3DChecks::PageState state;
    state.missingMode = IsMissingImageMode();
    state.reason = edMissingImage->text();
    if (!state.missingMode)
        state.imageState = TfrmBRQDeviceKonstanzTest::Validate();
    state.volume = { edVolumeX->text(), edVolumeY->text(), edDosis->text(), edNotiz->text() };
    state.patientId = edPatID->text();
    state.hasBirthday = GetBirthDate() != 0;
    return Patient3DChecks::Validate(
        state,
        [this](const QString& name) {
            const _BRQ_CHECKBOX_STRUCT* box = const_cast<TfrmPatientImageTest3D*>(this)->FindCheckBox(name);
            return box && box->Checked;
        },
        [this](const QString& name) {
            const auto* edit = pnIndikation->findChild<QLineEdit*>(name);
            return edit ? edit->text() : QString();
        });
}

int TfrmPatientImageTest3D::WriteAfterCancel()
{
    // The user goes on without correcting: the content is stored as it is.
    const int written = WriteSidecarJson();
    if (written != 1)
        return crFailed;
    SetModified(false);
    return crNothing;
}

int TfrmPatientImageTest3D::Commit(bool force)
{
    if (!IsModified())
        return crNothing;
    const bool missing = IsMissingImageMode();
    if (force || (missing && !edMissingImage->text().isEmpty())) {
        const int written = WriteSidecarJson();
        if (written == 1)
            SetModified(false);
        return written;
    }
    UiServices& ui = UiServices::Current();
    if (missing) {
        const QMessageBox::StandardButton answer =
            ui.Ask(this, QStringLiteral("Bitte geben Sie eine Begründung für das Fehlen der Patientenbilder ein."),
                   QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Warning);
        if (answer == QMessageBox::Cancel)
            return WriteAfterCancel();
        ShowResultHint(tsMissingReason, true);
        return crStay;
    }

    const QString modality = GetDicomTag(0x0008, 0x0060, QString());
    if (!modality.isEmpty() && Test()) {
        QStringList expected;
        if (!Test()->CheckModality(modality, expected)) {
            QString question = QStringLiteral("Die Art des Bildes - ") + ModalityDescription(modality)
                + QStringLiteral(" - passt nicht zum Gerät.\nErwartete Modalitäten wären:\n");
            for (const QString& each : std::as_const(expected))
                question += QStringLiteral("\n- ") + ModalityDescription(each);
            question += QStringLiteral("\n\nWollen Sie das Bild trotzdem verwenden?");
            if (ui.Ask(this, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::Warning)
                == QMessageBox::No)
                return crStay;
        }
    }

    Patient3DChecks::PageState state;
    state.volume = { edVolumeX->text(), edVolumeY->text(), edDosis->text(), edNotiz->text() };
    state.patientId = edPatID->text();
    state.hasBirthday = GetBirthDate() != 0;
    const TDateTime date = GetEnteredDate();
    const bool tooOld = date == 0 || DaysBetween(date, Today()) > 180;
    const Patient3DChecks::CommitFailure failure = Patient3DChecks::FirstCommitFailure(state, tooOld);
    if (failure.state != 1) {
        const QMessageBox::StandardButton answer =
            ui.Ask(this, failure.message, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Warning);
        if (answer == QMessageBox::Cancel)
            return WriteAfterCancel();
        ShowResultHint(failure.state, true);
        return crStay;
    }

    switch (CheckIndications(false)) {
    case 1: {
        const int written = WriteSidecarJson();
        if (written == 1)
            SetModified(false);
        return written;
    }
    case -2:
        return WriteAfterCancel();
    default:
        return crStay;
    }
}
