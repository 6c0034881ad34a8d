#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;
class QWidget;
class PdfDocumentView;
class PdfThumbnailList;

// "Beispiel Ordnerstruktur": the built-in PDF with the recommended folder
// structure, page thumbnails on the left and a search box above. A resource
// that cannot be loaded leaves the window empty.
class TfmShowOrdnerScreenshotPDF : public QDialog {
    Q_OBJECT
public:
    explicit TfmShowOrdnerScreenshotPDF(QWidget* owner = nullptr);

    // Searches the edit box's text (Enter in the box does the same).
    void btSearchClick();
    bool Search(const QString& term);

    PdfDocumentView* imgMain() const { return m_main; }
    PdfThumbnailList* imgPages() const { return m_pages; }
    QLineEdit* edSearch() const { return m_search; }
    QPushButton* btSearch() const { return m_searchButton; }

private:
    QWidget* m_top = nullptr;
    QLineEdit* m_search = nullptr;
    QPushButton* m_searchButton = nullptr;
    PdfThumbnailList* m_pages = nullptr;
    PdfDocumentView* m_main = nullptr;
};
