#pragma once

#include "foundation/core/HalfOpenRect.h"
#include "foundation/ui/drawing/TBRQGDIPlusWrapper.h"
#include "foundation/ui/drawing/_BRQ_BUTTON.h"
#include "foundation/ui/drawing/_BRQ_CHECKBOX_STRUCT.h"

#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QStringList>

#include <functional>

class QPainter;
class QScrollArea;
class QTextDocument;
class QWidget;

// The modal first-information dialog: how to prepare the files, the link to
// the example folder structure, the steps to take; printing, "Diesen Dialog
// nicht mehr zeigen" (kept in settings.ini) and "Schließen". The page is
// laid out and drawn once per width into a picture that every paint copies.
class TfmWelcomeScreen : public QDialog {
    Q_OBJECT
public:
    explicit TfmWelcomeScreen(QWidget* owner);
    ~TfmWelcomeScreen() override;

    bool ShowAtStart() const { return !DontShowCheckBox.Checked; }

    // Lays the page out for the width; draws it too when a painter is given.
    // Returns the page height.
    int RenderPage(QPainter* painter, int width);
    int DrawFolderBox(QPainter& painter, int top, bool measureOnly, const QStringList& entries, const QString& title,
                      int clipRight);
    int DrawBulletList(QPainter& painter, int top, bool measureOnly, const QStringList& entries, int clipRight);

    void SetDontShowAtStart();
    void PrintPage();
    void ShowFolderExample();

    // The page's text lines as printed, in order.
    static QStringList PrintLines();

    // Prints a document under a title; the program's default prints on the
    // default printer without a dialog, tests print to a PDF file.
    using PrintTarget = std::function<void(QTextDocument& document, const QString& title)>;
    static void SetPrintTarget(PrintTarget target);

    // Opens the example viewer; tests replace it.
    using ExampleOpener = std::function<void(QWidget* owner)>;
    static void SetExampleOpener(ExampleOpener opener);

    BRQClient::_BRQ_BUTTON CloseButton;
    BRQClient::_BRQ_BUTTON PrintButton;
    _BRQ_CHECKBOX_STRUCT DontShowCheckBox;
    HalfOpenRect FolderLinkRect = HalfOpenRect(0, 0, 0, 0);
    int LayoutCount() const { return m_layouts; }

    QWidget* pbClient() const { return m_page; }
    QWidget* pbBottom() const { return m_bottom; }
    QScrollArea* sbClient() const { return m_scroll; }

    static const QString Caption;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PaintPage(QPainter& painter);
    void PaintBottom(QPainter& painter);
    void PageMouseMove(const QPoint& p);
    void PageMouseUp(const QPoint& p);
    void BottomMouseMove(const QPoint& p);
    void BottomMouseUp(const QPoint& p);

    TBRQGDIPlusWrapper m_drawing;
    QImage m_logo;
    QImage m_folder;
    QPixmap m_pagePixmap;
    int m_pixmapWidth = -1;
    int m_layouts = 0;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_page = nullptr;
    QWidget* m_bottom = nullptr;
};
