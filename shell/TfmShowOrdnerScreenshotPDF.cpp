/*
 * Shows a PDF from the application's resources in a modal window, with a thumbnail list beside the
 * document view and a search box above. The constructor builds the window, connects the two views
 * and loads the document; after that, the button and the Enter key both lead through btSearchClick
 * to the document view's own search.
 */
#include "shell/TfmShowOrdnerScreenshotPDF.h"

#include "foundation/ui/Colors.h"
#include "foundation/ui/TLoadFromResourceDLLClass.h"
#include "imaging/view/PdfDocumentView.h"
#include "imaging/view/PdfThumbnailList.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfmShowOrdnerScreenshotPDF::TfmShowOrdnerScreenshotPDF(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("fmShowOrdnerScreenshotPDF"));
    setWindowTitle(QStringLiteral("Beispiel Ordnerstruktur"));
    setModal(true);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(12);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ColorFromCanvas(0x404040));
    setPalette(pal);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_top = new QWidget(this);
    m_top->setObjectName(QStringLiteral("pnTop"));
    m_top->setFixedHeight(41);
    m_search = new QLineEdit(m_top);
    m_search->setObjectName(QStringLiteral("edSearch"));
    m_search->setPlaceholderText(QStringLiteral("Suchen..."));
    m_search->setGeometry(16, 9, 417, 23);
    m_searchButton = new QPushButton(QStringLiteral("Suchen..."), m_top);
    m_searchButton->setObjectName(QStringLiteral("btSearch"));
    m_searchButton->setGeometry(439, 9, 114, 25);
    // A push button in a QDialog is an auto-default button by default, so Enter in the search box
    // would also click it and the search would run twice, once for each signal connected below.
    m_searchButton->setAutoDefault(false);
    layout->addWidget(m_top);

    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    m_pages = new PdfThumbnailList(this);
    m_pages->setObjectName(QStringLiteral("imgPages"));
    m_pages->setFixedWidth(125);
    m_main = new PdfDocumentView(this);
    m_main->setObjectName(QStringLiteral("imgMain"));
    m_main->setFrameShape(QFrame::NoFrame);
    body->addWidget(m_pages);
    body->addWidget(m_main, 1);
    layout->addLayout(body, 1);
    resize(972, 628);

    m_pages->Attach(m_main);
    connect(m_search, &QLineEdit::returnPressed, this, &TfmShowOrdnerScreenshotPDF::btSearchClick);
    connect(m_searchButton, &QPushButton::clicked, this, &TfmShowOrdnerScreenshotPDF::btSearchClick);

    TLoadFromResourceDLLClass resources(TLoadFromResourceDLLClass::ApplicationModule);
    QBuffer buffer;
    if (resources.LoadResourceStream(&buffer, QStringLiteral("RES_PDF_ORDNER_STRUKTUR")))
        m_main->LoadFromData(buffer.data());
}

void TfmShowOrdnerScreenshotPDF::btSearchClick()
{
    Search(m_search->text());
}

// Passes on the document view's result; btSearchClick ignores it, so only direct callers learn the
// outcome.
bool TfmShowOrdnerScreenshotPDF::Search(const QString& term)
{
    return m_main->Search(term);
}
